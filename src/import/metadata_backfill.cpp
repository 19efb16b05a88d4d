// The metadata backfill: reads outdated metadata again and completes missing video facts in
// the background, reporting on the import's progress record.
#include <sys/stat.h>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "import/import_steps.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

constexpr std::uint64_t kEmitEvery = 20;

bool metadata_backfill_is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<void, std::string> sql(SqlConnection& db, std::string_view text, const SqlParams& params) {
    if (auto r = db.execute(text, params); !r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// One candidate's work; the first failing store ends the run.
std::expected<void, std::string> refresh_candidate(SqlConnection& db, const MetadataBackfillCandidate& c,
                                                   PlaceNameRun& places, const std::atomic<bool>& cancel) {
    const bool audio = is_audio_path(c.path);
    const bool video = is_video_path(c.path);
    // Tags are read before anything marks the metadata as read.
    std::optional<AudioTags> tags;
    if (audio ? c.metadata_outdated : video && (c.metadata_outdated || c.duration_missing))
        tags = probe_audio_tags(c.path);
    if (c.metadata_outdated) {
        if (audio) return store_audio_tags(db, c.asset_id, *tags);
        ImageMetadata m = read_file_image_metadata(c.path);
        std::optional<std::string> place;
        if (m.gps_latitude && m.gps_longitude)
            place = coarse_place_name(db, *m.gps_latitude, *m.gps_longitude, &places, &cancel);
        if (auto r = store_asset_metadata(db, c.asset_id, m, place); !r) return r;
        if (video && tags)
            if (auto r = store_video_creation_time(db, c.asset_id, *tags); !r) return r;
    }
    if (!video) return {};
    if (c.codec_missing)
        if (auto r = probe_video_codec(db, c.asset_id, c.path); !r) return r;
    if (tags && tags->duration)
        if (auto r = store_audio_tags(db, c.asset_id, *tags); !r) return r;
    if (c.dimensions_outdated) {
        // A file FFprobe read without finding a size keeps none, remembered as looked for.
        if (auto read = read_video_dimensions(c.path)) {
            auto r = *read ? sql(db, "UPDATE assets SET width=?1, height=?2, video_dimensions_version=?3 WHERE id=?4",
                                 sql_params((*read)->first, (*read)->second, kCurrentVideoDimensionsVersion, c.asset_id))
                           : sql(db, "UPDATE assets SET width=NULL, height=NULL, video_dimensions_version=?1 WHERE id=?2",
                                 sql_params(kCurrentVideoDimensionsVersion, c.asset_id));
            if (!r) return r;
        }
    }
    return sql(db, "UPDATE assets SET video_metadata_checked_at=?1 WHERE id=?2",
               sql_params(now_unix_seconds(), c.asset_id));
}

}  // namespace

std::expected<std::vector<MetadataBackfillCandidate>, std::string> metadata_backfill_candidates(SqlConnection& db) {
    auto st = db.prepare(
        "SELECT a.id, a.path, (a.metadata_indexed_at IS NULL OR a.metadata_version < ?1), am.duration IS NULL, "
        "a.video_dimensions_version < ?2, a.video_codec_indexed_at IS NULL FROM assets a "
        "LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.metadata_indexed_at IS NULL OR "
        "a.metadata_version < ?1 OR (lower(a.extension) IN ('mp4', 'm4v', 'mov', 'avi', 'mkv', 'webm', 'mpg', "
        "'mpeg', 'mts', 'm2ts') AND a.video_metadata_checked_at IS NULL AND (am.duration IS NULL OR "
        "a.video_dimensions_version < ?2 OR a.video_codec_indexed_at IS NULL)) ORDER BY a.id");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    if (auto b = st->bind(sql_params(kCurrentMetadataVersion, kCurrentVideoDimensionsVersion)); !b)
        return std::unexpected(sql_error_text(b.error()));
    std::vector<MetadataBackfillCandidate> out;
    while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(sql_error_text(more.error()));
        if (!*more) break;
        MetadataBackfillCandidate c;
        auto id = st->integer(0);
        auto path = st->text(1);
        auto f2 = st->flag(2), f3 = st->flag(3), f4 = st->flag(4), f5 = st->flag(5);
        for (const SqlError* e : {id ? nullptr : &id.error(), path ? nullptr : &path.error(),
                                  f2 ? nullptr : &f2.error(), f3 ? nullptr : &f3.error(), f4 ? nullptr : &f4.error(),
                                  f5 ? nullptr : &f5.error()})
            if (e) return std::unexpected(sql_error_text(*e));
        out.push_back({*id, std::move(*path), *f2, *f3, *f4, *f5});
    }
    return out;
}

void run_metadata_backfill(JobContext& context, const std::filesystem::path& catalog_file, ProgressSlot& progress,
                           const std::atomic<bool>& cancel, const std::vector<MetadataBackfillCandidate>& candidates,
                           std::string label) {
    std::optional<std::string> error;
    bool cancelled = false;
    if (auto db = open_catalog_connection(catalog_file); !db) {
        error = db.error();
    } else {
        const std::uint64_t total = candidates.size();
        PlaceNameRun places;
        for (std::uint64_t n = 1; n <= total; ++n) {
            // A cancel of the import stops the backfill too; what was written stays.
            if (cancel.load()) {
                cancelled = true;
                break;
            }
            const auto& c = candidates[n - 1];
            if (!metadata_backfill_is_regular_file(c.path)) continue;
            if (auto r = refresh_candidate(*db, c, places, cancel); !r) {
                error = r.error();
                break;
            }
            if (c.codec_missing && (n % kEmitEvery == 0 || n == total)) context.emit("search-metadata-changed", "null");
            if (!report_media_check_item(context, progress, n, c.path, label, n % kEmitEvery == 0)) return;
        }
    }
    if (cancelled)
        (void)update_progress(context, progress, false, [](JobProgress& p) { p.cancelled = true; });
    (void)report_media_check_finished(context, progress, error ? std::optional<std::string_view>(*error) : std::nullopt,
                                      true);
    context.emit("catalog-changed", "null");
}

}  // namespace lumarko
