// Command functions of the collection export and import, and of showing and opening files
// with the desktop's programs.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "collections/collections.h"

namespace lumarko {

CommandOutcome cmd_export_collection(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "nodeId"));
    auto name = LK_TRY(opt_arg<std::string>(inv, "exportName"));
    AppState* st = LK_TRY(inv.state());
    auto result = export_collection(inv.app().shell(), st->catalog_path, st->data_dir, id, name);
    if (!result) return std::unexpected(result.error());
    return reply_record(*result);
}

CommandOutcome cmd_import_collection(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    auto result = import_collection(inv.app().shell(), st->catalog_path);
    if (!result) return std::unexpected(result.error());
    return reply_record(*result);
}

}  // namespace lumarko
