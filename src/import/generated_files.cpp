// Files the program writes itself (edits, exports, conversions, AI results): catalogued at once
// with thumbnail and hashes, given their source's metadata and a place right after the source.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/messages.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "import/catalogue_reads.h"
#include "import/import.h"
#include "base/job_context.h"
#include "platform/asset_scope.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

// The import stores and finds rows by path key, so the look-ups here use the same key.
SqlResult<std::optional<std::int64_t>> asset_id_for_key(SqlConnection& db, const PathKey& key) {
    // A path without a row comes back as an empty optional, so callers can tell "not catalogued"
    // from a failed query, which stays an error.
    return absent_when_missing(query_asset_id_by_path(db, key));
}

// An undated asset sorts by its modification time as this zone's wall clock. A capture time
// copied from the source's local time would stay fixed while the source's moves with the zone,
// so the derived file takes the source file's modification time instead (the stored one when
// the file cannot be read). Where the derived file's time cannot be set, it keeps the source's
// local time of now as its capture time, which at least sorts beside the source in this zone.
std::expected<void, std::string> take_undated_source_time(SqlConnection& db, std::int64_t source_id,
                                                          std::int64_t derived_id) {
    struct Times {
        std::string source_path;
        std::int64_t source_modified;
        std::string derived_path;
        std::int64_t derived_modified;
    };
    // The query yields a row when both ids exist and the source has no captured_at. A dated source
    // therefore ends the function here with success and leaves the derived file alone.
    auto times = absent_when_missing(db.query_row(
        "SELECT source.path, source.modified_at, generated.path, generated.modified_at FROM assets AS source, "
        "assets AS generated WHERE source.id=?1 AND generated.id=?2 AND source.captured_at IS NULL",
        sql_params(source_id, derived_id), [](const Row& r) -> SqlResult<Times> {
            return Times{LK_TRY(r.text(0)), LK_TRY(r.integer(1)), LK_TRY(r.text(2)), LK_TRY(r.integer(3))};
        }));
    if (!times) return std::unexpected(sql_error_text(times.error()));
    if (!*times) return {};
    const Times& t = **times;
    // The catalogued time is the fallback; it holds whole seconds, so the nanoseconds start at 0.
    timespec source_time{static_cast<time_t>(t.source_modified), 0};
    // The time on disk wins over the stored one if stat succeeds and the seconds are not negative.
    // It also brings the nanoseconds, which the derived file then receives.
    if (struct stat st {}; ::stat(t.source_path.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) source_time = st.st_mtim;
    const std::int64_t seconds = source_time.tv_sec;
    // The comparison uses whole seconds, as the column does. With the source at 1700000000.25 and
    // a stored 1700000000 for the derived file, neither file nor row is touched.
    if (t.derived_modified == seconds) return {};
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the new
    // modification time.
    const timespec stamps[2] = {{0, UTIME_OMIT}, source_time};
    const bool set = ::utimensat(AT_FDCWD, t.derived_path.c_str(), stamps, 0) == 0;
    // The row follows what happened on disk: modified_at changes once the file really carries the
    // new time. If utimensat fails, modified_at keeps matching the file and captured_at takes over
    // the sorting.
    auto done = set ? db.execute("UPDATE assets SET modified_at=?1 WHERE id=?2", sql_params(seconds, derived_id))
                    : db.execute("UPDATE assets SET captured_at=(SELECT local_modified_at FROM assets WHERE id=?1) "
                                 "WHERE id=?2",
                                 sql_params(source_id, derived_id));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

}  // namespace

std::expected<std::int64_t, std::string> register_generated_file(JobContext& context, SqlConnection& db,
                                                                 const CatalogPaths& paths,
                                                                 const std::filesystem::path& file) {
    (void)context;
    // Importing needs a root id, so the root is found or created before anything else is done with
    // the file.
    auto root_id = ensure_root_for_file(db, file.string());
    if (!root_id) return std::unexpected(root_id.error());
    // The root may be new and lie outside the fixed folders; the page must still load the file. A failed
    // look-up only leaves the scope as it was.
    if (auto root = query_root_path_by_id(db, *root_id)) platform::allow_scope_folder(PathKey(*root));

    const PathKey key = PathKey::of(file);
    // The look-up runs before the import, so that an unchanged outcome can be answered with the id
    // the file already had.
    auto earlier = asset_id_for_key(db, key);
    if (!earlier) return std::unexpected(sql_error_text(earlier.error()));

    ImportOutcome outcome = import_file(db, paths, *root_id, file.string(), nullptr);
    if (outcome.kind == ImportOutcome::Kind::failed) return std::unexpected(outcome.error);
    // Nothing new was imported, so the thumbnail and hashes are not made again. The id is the one
    // found earlier or, if there was none before the import, one from a second look-up. A failed
    // second query and a missing row give the same error.
    if (outcome.kind == ImportOutcome::Kind::unchanged) {
        if (*earlier) return **earlier;
        auto again = asset_id_for_key(db, key);
        if (!again || !*again) return std::unexpected(image_not_imported_error());
        return **again;
    }

    const ThumbnailJob& job = outcome.job;
    // The preview is written to the job's thumb_path first and registered with install_thumbnail
    // afterwards, so a failed rendering never gets recorded as a thumbnail.
    auto size = render_preview_jpeg(job.source_path, job.thumb_path, kThumbnailEdge, kThumbnailQuality, nullptr);
    if (!size) return std::unexpected(size.error());
    if (auto stored = install_thumbnail(db, job.asset_id, size->first, size->second, job.thumb_path, file); !stored)
        return std::unexpected(sql_error_text(stored.error()));

    // A hashing failure is recorded in the analysis row; the file is catalogued all the same.
    (void)save_asset_analysis(db, job.asset_id, compute_visual_hashes(job.thumb_path));
    return job.asset_id;
}

std::expected<void, std::string> copy_source_metadata(SqlConnection& db, std::int64_t source_id,
                                                      std::int64_t derived_id) {
    // The listed columns are overwritten even where the source holds NULL, so values the import
    // read from the derived file do not survive beside the source's. The parameters are bound as
    // derived, then source, the reverse of the function's own order. If either id has no row, the
    // statement changes nothing and still succeeds.
    auto done = db.execute(
        "UPDATE assets AS generated SET gps_latitude=source.gps_latitude, gps_longitude=source.gps_longitude, "
        "gps_area=source.gps_area, location_name=source.location_name, location_address=source.location_address, "
        "manual_location_name=source.manual_location_name, "
        "captured_at=source.captured_at, "
        "manual_captured_date=source.manual_captured_date, rating=source.rating, camera_make=source.camera_make, "
        "camera_model=source.camera_model, lens=source.lens, iso=source.iso, aperture=source.aperture, "
        "shutter=source.shutter, focal_length=source.focal_length, ai_model=source.ai_model, "
        "ai_prompt=source.ai_prompt, panorama_sources=source.panorama_sources, keywords=source.keywords "
        "FROM assets AS source WHERE generated.id=?1 AND source.id=?2",
        sql_params(derived_id, source_id));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    // This must follow the copy: for an undated source the copy sets captured_at to NULL, which
    // would wipe the fallback capture time that this step may write.
    return take_undated_source_time(db, source_id, derived_id);
}

std::expected<void, std::string> link_derived_to_source(SqlConnection& db, std::int64_t source_id,
                                                        std::int64_t derived_id) {
    // Metadata comes first; if it fails, no membership is added.
    if (auto copied = copy_source_metadata(db, source_id, derived_id); !copied) return copied;

    struct Membership {
        std::int64_t node_id;
        std::int64_t position;
    };
    // The memberships are read in full before the loop changes the same table. The stored
    // positions stay valid, because a shift moves entries behind the source and leaves the source
    // where it is.
    auto memberships = db.query_rows("SELECT node_id, position FROM node_assets WHERE asset_id=?1 ORDER BY node_id",
                                     sql_params(source_id), [](const Row& r) -> SqlResult<Membership> {
                                         return Membership{LK_TRY(r.integer(0)), LK_TRY(r.integer(1))};
                                     });
    if (!memberships) return std::unexpected(sql_error_text(memberships.error()));

    for (const Membership& m : *memberships) {
        auto present = db.query_int("SELECT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1 AND asset_id=?2)",
                                    sql_params(m.node_id, derived_id));
        if (!present) return std::unexpected(sql_error_text(present.error()));
        // A derived file that is already in the node is left at its place, and its slideshow entry
        // is not looked at either. Linking the same pair again therefore does not shift positions
        // a second time.
        if (*present != 0) continue;
        // Room is made before the insert. With the source at 4 and others at 5 and 6, those move
        // to 6 and 7 and the derived file takes 5.
        if (auto moved = db.execute("UPDATE node_assets SET position=position+1 WHERE node_id=?1 AND position>?2",
                                    sql_params(m.node_id, m.position));
            !moved)
            return std::unexpected(sql_error_text(moved.error()));
        if (auto added = db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)",
                                    sql_params(m.node_id, derived_id, now_unix_seconds(), m.position + 1));
            !added)
            return std::unexpected(sql_error_text(added.error()));

        // The slideshow keeps an order of its own, so the source's position there is looked up
        // separately. No row means that the source is not part of that slideshow, and the derived
        // file stays out too.
        auto shown = absent_when_missing(
            db.query_int("SELECT position FROM slideshow_project_assets WHERE collection_id=?1 AND asset_id=?2",
                         sql_params(m.node_id, source_id)));
        if (!shown) return std::unexpected(sql_error_text(shown.error()));
        if (!*shown) continue;
        const std::int64_t q = **shown;
        // Same shift as above, with the slideshow's position: a source at 2 puts the derived file
        // at 3 and moves the former 3 to 4.
        if (auto moved = db.execute(
                "UPDATE slideshow_project_assets SET position=position+1 WHERE collection_id=?1 AND position>?2",
                sql_params(m.node_id, q));
            !moved)
            return std::unexpected(sql_error_text(moved.error()));
        // OR IGNORE lets an entry that conflicts with the new one stand instead of failing the
        // whole link.
        if (auto added = db.execute(
                "INSERT OR IGNORE INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)",
                sql_params(m.node_id, derived_id, q + 1));
            !added)
            return std::unexpected(sql_error_text(added.error()));
    }
    return {};
}

std::expected<std::pair<std::int64_t, std::int64_t>, std::string> asset_dimensions(SqlConnection& db,
                                                                                    std::int64_t asset_id,
                                                                                    const std::filesystem::path& file) {
    struct Size {
        std::optional<std::int64_t> width, height;
    };
    auto stored = absent_when_missing(db.query_row("SELECT width, height FROM assets WHERE id=?1", sql_params(asset_id),
                                                   [](const Row& r) -> SqlResult<Size> {
                                                       return Size{LK_TRY(r.opt_integer(0)), LK_TRY(r.opt_integer(1))};
                                                   }));
    if (!stored) return std::unexpected(sql_error_text(stored.error()));
    // Stored values count when both are present and above 0. A missing row, a NULL or a 0 in
    // either column leads to the image header instead, and the result of that read is not written
    // back.
    if (*stored && (*stored)->width.value_or(0) > 0 && (*stored)->height.value_or(0) > 0)
        return std::pair{*(*stored)->width, *(*stored)->height};
    auto read = read_image_dimensions(file.string());
    if (!read) return std::unexpected(read.error());
    return std::pair{static_cast<std::int64_t>(read->first), static_cast<std::int64_t>(read->second)};
}

}  // namespace lumarko
