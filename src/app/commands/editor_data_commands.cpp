// Command functions of the editor-data cache.
// GCC 12 takes the packaged task's result below, which lives on the heap, for an object that does
// not; the warning points into the standard headers, so it is switched off where they come in.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "editor_data/editor_data.h"
#pragma GCC diagnostic pop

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
