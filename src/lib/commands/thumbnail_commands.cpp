// Command functions of the thumbnails and previews.
#include "import/import.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

// Answers calls for the preview and the thumbnail of one asset, and for renewing its preview. Each
// command takes the id and the state and derives the catalogue paths. The two preview commands do
// their work through run_blocking, while the thumbnail is loaded by a direct call.
CommandOutcome cmd_preview_data(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    // Paths and id are captured by value, so the job holds no reference to this frame.
    auto preview = inv.app().runtime().run_blocking([paths, id] { return load_viewer_preview(paths, id); });
    if (!preview) return std::unexpected(preview.error());
    if (!*preview) return reply_null();
    return reply_record(**preview);
}

CommandOutcome cmd_refresh_asset_preview(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    auto done = inv.app().runtime().run_blocking([paths, id] { return refresh_asset_preview(paths, id); });
    if (!done) return std::unexpected(done.error());
    return reply_null();
}

CommandOutcome cmd_thumbnail_data(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    auto data = load_thumbnail_data(catalog_paths_of(*state), id);
    if (!data) return std::unexpected(data.error());
    // Two layers: the outer one holds an error, the inner one may be empty, which is answered with
    // null.
    if (!*data) return reply_null();
    return reply_record(**data);
}

}  // namespace lumarko
