// Command functions of the source folders and the import.
#include "import/import.h"
#include "lib/app.h"
#include "lib/command_args.h"

namespace lumarko {

// Starts the import and the metadata backfill for a call: arguments and state are obtained first,
// then the start function runs. A null reply says only that this function returned no error.
CommandOutcome cmd_start_import(Invocation& inv) {
    auto path = LK_TRY(arg<std::string>(inv, "path"));
    // A missing or null refresh counts as false.
    auto refresh = LK_TRY(opt_arg<bool>(inv, "refresh"));
    AppState* state = LK_TRY(inv.state());
    if (auto started = start_import(inv.app(), *state, path, refresh.value_or(false)); !started)
        return std::unexpected(started.error());
    return reply_null();
}

CommandOutcome cmd_start_metadata_backfill(Invocation& inv) {
    AppState* state = LK_TRY(inv.state());
    if (auto started = start_metadata_backfill(inv.app(), *state); !started) return std::unexpected(started.error());
    return reply_null();
}

}  // namespace lumarko
