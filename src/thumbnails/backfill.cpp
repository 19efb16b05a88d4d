// The thumbnail backfill: a check of the whole catalogue for missing or outdated thumbnails
// followed by one thumbnail pass, repeated once when a start arrived meanwhile.
#include "catalogue/catalogue.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {


// A NULL uuid arrives as an empty string and a NULL version as 0. Since 0 is below every number
// thumbnail_version_for_path gives, such a row is due for a new thumbnail.
struct BackfillRow {
    std::int64_t id = 0;
    std::string uuid;
    std::string path;
    std::optional<std::string> thumb_path;
    std::int64_t version = 0;
};

// Looks at the file's status only and does not open it. A missing file and one whose status cannot
// be had both give false, and both lead to a new thumbnail.
bool metadata_readable(const std::string& p) {
    std::error_code ec;
    (void)fs::status(p, ec);
    return !ec && fs::exists(p, ec);
}

}  // namespace

// Reads all rows first and then judges them one by one, so the updates and lookups in the loop do
// not run inside the open SELECT. With a folder only the assets in it are looked at, otherwise the
// whole catalogue.
std::expected<std::vector<ThumbnailJob>, std::string> thumbnail_backfill_jobs(SqlConnection& db, const CatalogPaths& paths,
                                                                              const std::optional<std::string>& folder) {
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    std::string sql = "SELECT id, COALESCE(asset_uuid, ''), path, thumb_path, thumbnail_version FROM assets";
    SqlParams params;
    if (folder) {
        sql += " WHERE " + sql_path_in_folder("path", 1);
        params = sql_params(*folder);
    }
    auto rows = db.query_rows(sql + " ORDER BY id", params, [](const Row& r) -> SqlResult<BackfillRow> {
        return BackfillRow{LK_TRY(r.integer(0)), LK_TRY(r.text(1)), LK_TRY(r.text(2)), LK_TRY(r.opt_text(3)),
                           LK_TRY(r.opt_integer(4)).value_or(0)};
    });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));

    std::vector<ThumbnailJob> jobs;
    for (BackfillRow& row : *rows) {
        // A uuid that is no plain file name would name a file outside the thumbnails folder.
        if (!is_safe_cache_key(row.uuid)) {
            // Noted before the uuid is overwritten, because it picks the statement: an empty uuid
            // is filled only if it is still empty in the table, an unusable one is replaced
            // whatever is stored.
            const bool was_empty = row.uuid.empty();
            row.uuid = new_uuid_v4();
            (void)db.execute(was_empty ? "UPDATE assets SET asset_uuid=?1 WHERE id=?2 AND (asset_uuid IS NULL OR asset_uuid='')"
                                       : "UPDATE assets SET asset_uuid=?1 WHERE id=?2",
                             sql_params(row.uuid, row.id));
        }
        const fs::path target = dirs->first / (row.uuid + ".jpg");
        const bool has_thumb = row.thumb_path && !row.thumb_path->empty();
        bool needs_work = false;
        bool decided = false;
        // A PSD needs its viewer preview besides the thumbnail, so a missing preview alone makes a
        // job even when the thumbnail is current. Trashed ones are passed over. If the preview's
        // path cannot be worked out, the ordinary check below decides.
        if (is_psd_path(row.path)) {
            auto trashed = db.query_int("SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", sql_params(row.id));
            if (!trashed || *trashed != 0) continue;
            auto preview = viewer_preview_path(db, paths, row.id);
            std::error_code ec;
            if (preview && !fs::exists(*preview, ec)) needs_work = decided = true;
        }
        if (!decided) {
            // A stored version above the required one counts as current too. An AVIF needs 9:
            // stored 8 means new work, stored 9 leaves only the question whether the file is still
            // there.
            if (row.version >= static_cast<std::int64_t>(thumbnail_version_for_path(row.path)) && has_thumb)
                needs_work = !metadata_readable(*row.thumb_path);
            else
                needs_work = true;
        }
        // Asked last because it examines the source file and queries the failures table, which
        // rows with a good thumbnail can be spared.
        if (needs_work && thumbnail_attempt_due(db, row.id, row.path))
            jobs.push_back(ThumbnailJob{row.path, target.string(), row.id, false});
    }
    return jobs;
}

// Opens its own connection and checks the whole catalogue. An empty job list is handed on as well,
// along with the closing message.
std::expected<void, std::string> run_thumbnail_backfill(JobContext& context, const CatalogPaths& paths, ProgressSlot& progress,
                                                        const std::atomic<bool>& cancel,
                                                        const ThumbnailPassLimits& limits) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return std::unexpected(db.error());
    auto jobs = thumbnail_backfill_jobs(*db, paths, std::nullopt);
    if (!jobs) return std::unexpected(jobs.error());
    return generate_thumbnails_with(context, *db, paths, progress, cancel, *jobs, "Erzeuge fehlende Vorschaubilder",
                                    "Vorschauprüfung abgeschlossen", limits);
}

}  // namespace lumarko
