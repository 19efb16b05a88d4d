// Command functions of the asset queries.
#include "lib/command_args.h"

namespace lumarko {

CommandOutcome cmd_asset_data(Invocation& inv) {
    [[maybe_unused]] auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    [[maybe_unused]] auto* state = LK_TRY(inv.state());
    return std::unexpected(not_built_text(inv.command()));
}

}  // namespace lumarko
