// Command functions of the thumbnails and previews.
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "catalogue/asset_records.h"
#include "app/jobs.h"
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

// Serves previews and thumbnails, starts the two backfills and searches for similar assets. The
// catalogue's paths are taken from the state and handed on by value, so the work in run_blocking
// does not read the shared state. Loading has three outcomes: an error, null when there is no
// picture to show, or the record.
CommandOutcome cmd_preview_data(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    auto preview = inv.app().runtime().run_blocking([paths, id] { return load_viewer_preview(paths, id); });
    if (!preview) return std::unexpected(preview.error());
    if (!*preview) return reply_null();
    return reply_record(**preview);
}

// Answers only that the refresh is done. The new picture has to be fetched with a further call,
// such as cmd_preview_data.
CommandOutcome cmd_refresh_asset_preview(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    CatalogPaths paths = catalog_paths_of(*state);
    auto done = inv.app().runtime().run_blocking([paths, id] { return refresh_asset_preview(paths, id); });
    if (!done) return std::unexpected(done.error());
    return reply_null();
}

// The reply says only whether the start succeeded. The page follows the pass through
// cmd_thumbnail_progress and ends it through cmd_cancel_thumbnail_backfill.
CommandOutcome cmd_start_thumbnail_backfill(Invocation& inv) {
    AppState* state = LK_TRY(inv.state());
    auto started = begin_thumbnail_backfill(inv.app(), *state);
    if (!started) return std::unexpected(started.error());
    return reply_null();
}

// Like the thumbnail start, with cmd_analysis_progress and cmd_cancel_analysis_backfill as its
// counterparts.
CommandOutcome cmd_start_analysis_backfill(Invocation& inv) {
    AppState* state = LK_TRY(inv.state());
    auto started = begin_analysis_backfill(inv.app(), *state);
    if (!started) return std::unexpected(started.error());
    return reply_null();
}

// maxDistance and limit are handed on as optionals, so no default is chosen here and the search
// can tell a missing value from a zero. The caches come from the app, not from the catalogue's
// state.
CommandOutcome cmd_find_similar_assets(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    auto max_distance = LK_TRY(opt_arg<std::uint32_t>(inv, "maxDistance"));
    auto limit = LK_TRY(opt_arg<std::uint64_t>(inv, "limit"));
    AppState* state = LK_TRY(inv.state());
    auto found = search_similar_assets(inv.app().media_caches(), state->catalog_path, id, max_distance, limit);
    if (!found) return std::unexpected(found.error());
    return reply_record(*found);
}

// Loads directly, without run_blocking, and answers null for an asset without thumbnail data.
CommandOutcome cmd_thumbnail_data(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "id"));
    AppState* state = LK_TRY(inv.state());
    auto data = load_thumbnail_data(catalog_paths_of(*state), id);
    if (!data) return std::unexpected(data.error());
    if (!*data) return reply_null();
    return reply_record(**data);
}

}  // namespace lumarko
