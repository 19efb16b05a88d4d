// Command functions of the editor-data cache.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "editor_data/editor_data.h"

namespace lumarko {

CommandOutcome cmd_editor_data_availability(Invocation& inv) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    auto catalog = st->catalog_path;
    auto caches = st->catalog_caches_dir;
    auto found = LK_TRY(inv.app().runtime().run_blocking(
        [&] { return editor_data_availability(catalog, caches, ids); }));
    return reply_record(found);
}

}  // namespace lumarko
