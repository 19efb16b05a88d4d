// The thumbnail backfill: a check of the whole catalogue for missing or outdated thumbnails
// followed by one thumbnail pass, repeated once when a start arrived meanwhile.
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/progress.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStatusUnavailable = "Thumbnailstatus nicht verfügbar";
constexpr std::string_view kCheckingText = "Suche fehlende Vorschaubilder …";

struct BackfillRow {
    std::int64_t id = 0;
    std::string uuid;
    std::string path;
    std::optional<std::string> thumb_path;
    std::int64_t version = 0;
};

bool metadata_readable(const std::string& p) {
    std::error_code ec;
    (void)fs::status(p, ec);
    return !ec && fs::exists(p, ec);
}

}  // namespace

std::expected<void, std::string> run_thumbnail_backfill(App& app, const CatalogPaths& paths, ProgressSlot& progress,
                                                        const std::atomic<bool>& cancel,
                                                        const ThumbnailPassLimits& limits) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto dirs = ensure_catalog_cache_dirs(paths, *db);
    if (!dirs) return std::unexpected(dirs.error());
    auto rows = db->query_rows("SELECT id, COALESCE(asset_uuid, ''), path, thumb_path, thumbnail_version FROM assets ORDER BY id",
                               {}, [](const Row& r) -> SqlResult<BackfillRow> {
                                   return BackfillRow{LK_SQL(r.integer(0)), LK_SQL(r.text(1)), LK_SQL(r.text(2)),
                                                      LK_SQL(r.opt_text(3)), LK_SQL(r.opt_integer(4)).value_or(0)};
                               });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));

    std::vector<ThumbnailJob> jobs;
    for (BackfillRow& row : *rows) {
        // A uuid that is no plain file name would name a file outside the thumbnails folder.
        if (!is_safe_cache_key(row.uuid)) {
            const bool was_empty = row.uuid.empty();
            row.uuid = new_uuid_v4();
            (void)db->execute(was_empty ? "UPDATE assets SET asset_uuid=?1 WHERE id=?2 AND (asset_uuid IS NULL OR asset_uuid='')"
                                        : "UPDATE assets SET asset_uuid=?1 WHERE id=?2",
                              sql_params(row.uuid, row.id));
        }
        const fs::path target = dirs->first / (row.uuid + ".jpg");
        const bool has_thumb = row.thumb_path && !row.thumb_path->empty();
        bool needs_work = false;
        bool decided = false;
        if (is_psd_path(row.path)) {
            auto trashed = db->query_int("SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", sql_params(row.id));
            if (!trashed || *trashed != 0) continue;
            auto preview = viewer_preview_path(*db, paths, row.id);
            std::error_code ec;
            if (preview && !fs::exists(*preview, ec)) needs_work = decided = true;
        }
        if (!decided) {
            if (row.version >= static_cast<std::int64_t>(thumbnail_version_for_path(row.path)) && has_thumb)
                needs_work = !metadata_readable(*row.thumb_path);
            else
                needs_work = true;
        }
        if (needs_work && thumbnail_attempt_due(*db, row.id, row.path))
            jobs.push_back(ThumbnailJob{row.path, target.string(), row.id, false});
    }
    return generate_thumbnails_with(app, *db, paths, progress, cancel, jobs, "Erzeuge fehlende Vorschaubilder",
                                    "Vorschauprüfung abgeschlossen", limits);
}

std::expected<void, std::string> begin_thumbnail_backfill(App& app, AppState& state, const ThumbnailPassLimits& limits) {
    bool already = false;
    auto reset = state.thumbnail_status.with([&](JobProgress& p) {
        if (p.running) {
            already = true;
            return;
        }
        p = new_job_progress();
        p.running = true;
        p.message = kCheckingText;
    });
    if (!reset) return std::unexpected(std::string(kStatusUnavailable));
    if (already) {
        state.thumbnail_rescan.store(true);
        return {};
    }
    state.thumbnail_cancel.store(false);
    auto copy = snapshot_progress(state.thumbnail_status);
    if (!copy) return std::unexpected(std::string(kStatusUnavailable));
    emit_progress(app, JobKind::thumbnail, *copy);

    const CatalogPaths paths = catalog_paths_of(state);
    auto busy = std::make_shared<App::BackgroundWork>(app);
    (void)app.runtime().blocking([&app, &state, paths, limits, busy] {
        for (;;) {
            auto r = run_thumbnail_backfill(app, paths, state.thumbnail_status, state.thumbnail_cancel, limits);
            if (!r) (void)report_thumbnail_error(app, state.thumbnail_status, r.error(), true);
            if (state.thumbnail_cancel.load() || !state.thumbnail_rescan.exchange(false)) break;
            if (!restart_thumbnail_progress(app, state.thumbnail_status, true)) break;
            state.thumbnail_cancel.store(false);
        }
    });
    return {};
}

}  // namespace lumarko
