// Import of one file: decide from size, time and stored versions what is due, read the
// metadata, write the row's facts and say whether a thumbnail must be made.
#include <sys/stat.h>

#include <iterator>
#include <unordered_map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/failure_text.h"
#include "catalogue/catalogue.h"
#include "catalogue_data/catalogue_data.h"
#include "import/catalogue_reads.h"
#include "import/import.h"
#include "import/import_steps.h"
#include "media_tools/media_tools.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

// Each file travels as one PreparedImport: prepare_file_facts compares the disk with the stored
// row, read_file_metadata fills in tags and sizes, look_up_place_name adds the place, and
// write_file_import turns it all into SQL. A stage that settles the matter early sets the outcome
// of PrepareResult, and the later stages must then be skipped. read_file_metadata takes no
// connection, the other stages do. A batch may call insert_new_rows first; write_file_import then
// finds the new ids by the address of the PreparedImport, so those objects must not move between
// the two calls. Nothing here begins a transaction itself, so the caller decides whether partial
// writes survive.
constexpr std::string_view kImportFileUnnamed = "Unbenannt";

std::string not_utf8_text(std::string_view path) {
    return fmt::format("Dateipfad ist kein gültiger UTF-8-Text und wird nicht katalogisiert: {}", utf8_lossy(path));
}

// Follows links, so a dangling link counts as missing, and so does a path that may not be reached.
// A false answer for a cached thumbnail makes it due again.
bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Runs a statement kept across calls: prepared the first time, reset after each run.
SqlResult<std::int64_t> run_kept(SqlConnection& db, Statement* kept, std::string_view sql, const SqlParams& params) {
    // Without a kept statement the SQL simply runs once on the connection.
    if (!kept) return db.execute(sql, params);
    // An empty handle marks the first use. Later calls ignore the sql argument, so a kept
    // statement must be given the same text every time.
    if (!kept->handle()) {
        auto st = db.prepare(sql);
        if (!st) return std::unexpected(std::move(st).error());
        *kept = std::move(*st);
    }
    auto bound = kept->bind(params);
    if (!bound) {
        // Every way out resets the statement, failures included; otherwise the next file could not
        // bind its own values to it.
        kept->reset();
        return std::unexpected(std::move(bound).error());
    }
    while (true) {
        auto row = kept->step();
        if (!row) {
            kept->reset();
            return std::unexpected(std::move(row).error());
        }
        if (!*row) break;
    }
    kept->reset();
    return db.changes();
}

// A new file's row. A picture's EXIF columns come with it, as the metadata update of a known
// file writes them; other files leave them empty, as they are before any metadata read.
constexpr std::size_t kNewRowValues = 22;

// Builds one group of 22 placeholders per row, so two rows give 44. The column list, kNewRowValues
// and the value order in add_new_row have to change together, because the values are matched by
// position alone.
std::string new_rows_statement(std::size_t rows) {
    std::string sql =
        "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, imported_at, "
        "captured_at, camera_make, camera_model, lens, iso, aperture, shutter, focal_length, gps_latitude, "
        "gps_longitude, gps_area, location_name, metadata_indexed_at, metadata_version) VALUES";
    std::string row = "(?";
    for (std::size_t i = 1; i < kNewRowValues; ++i) row += ", ?";
    row += ")";
    for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + row;
    return sql;
}

// Appends one row's values to those already in the list, so several calls in a row fill a
// statement for several rows. The same time serves as import time and, when picture metadata was
// read, as metadata time.
void add_new_row(SqlParams& out, const std::string& uuid, std::int64_t root_id, const PreparedImport& p,
                 std::int64_t now) {
    const ImageMetadata none;
    const bool read = p.image_metadata.has_value();
    const ImageMetadata& m = read ? *p.image_metadata : none;
    // A place name is kept only with both coordinates. Without a picture read, the metadata time
    // stays NULL and the version 0, which leaves the metadata due until a later write marks it as
    // read.
    SqlParams row = sql_params(uuid, root_id, p.key.text(), p.filename, p.extension, p.file_size, p.modified_at, now,
                               m.captured_at, m.camera_make, m.camera_model, m.lens, m.iso, m.aperture, m.shutter,
                               m.focal_length, m.gps_latitude, m.gps_longitude, m.gps_area,
                               m.gps_latitude && m.gps_longitude ? p.location_name : std::nullopt,
                               read ? std::optional<std::int64_t>(now) : std::nullopt,
                               read ? kCurrentMetadataVersion : std::int64_t{0});
    out.insert(out.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
}

// Two levels of result: the outer one is a database error as text, the inner one is empty when the
// path has no row yet.
std::expected<std::optional<ExistingAsset>, std::string> look_up(SqlConnection& db, const PathKey& key,
                                                                 AssetImportStateRead* kept) {
    auto found = kept ? (*kept)(db, key) : query_asset_import_state(db, key);
    if (!found) return std::unexpected(sql_error_text(found.error()));
    return std::move(*found);
}

}  // namespace

std::expected<void, std::string> store_asset_metadata(SqlConnection& db, std::int64_t asset_id,
                                                      const ImageMetadata& m,
                                                      const std::optional<std::string>& location_name) {
    // In an UPDATE the column names on the right still mean the old values, so the CASE compares
    // stored with new coordinates. IS NOT treats NULL as an ordinary value: NULL to NULL keeps the
    // address, NULL to 48.1 clears it, and a re-read with the same position leaves it alone.
    auto r = db.execute(
        "UPDATE assets SET captured_at=?1, camera_make=?2, camera_model=?3, lens=?4, iso=?5, aperture=?6, "
        "shutter=?7, focal_length=?8, gps_latitude=?9, gps_longitude=?10, gps_area=?11, location_name=?12, "
        "location_address=CASE WHEN gps_latitude IS NOT ?9 OR gps_longitude IS NOT ?10 THEN NULL "
        "ELSE location_address END, metadata_indexed_at=?13, metadata_version=?14 WHERE id=?15",
        sql_params(m.captured_at, m.camera_make, m.camera_model, m.lens, m.iso, m.aperture, m.shutter, m.focal_length,
                   m.gps_latitude, m.gps_longitude, m.gps_area,
                   m.gps_latitude && m.gps_longitude ? location_name : std::nullopt, now_unix_seconds(),
                   kCurrentMetadataVersion, asset_id));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// The cheap refusals come before the database lookup. An empty outcome on return means there is
// work to do and the flags in the prepared record say which.
PrepareResult prepare_file_facts(SqlConnection& db, const std::string& path, const CatalogPaths* paths,
                                 AssetImportStateRead* kept_lookup) {
    PrepareResult result;
    PreparedImport& p = result.prepared;
    p.path = path;
    if (paths) p.remote = read_remote_catalogue_entry(paths->cache_root, path);

    auto name = path_final_name(path);
    // Hidden files answer unchanged, not failed, so they pass without an error and without a row.
    if (name && utf8_lossy(*name).starts_with('.')) {
        result.outcome = ImportOutcome::unchanged();
        return result;
    }
    // A path that is not UTF-8 could not be stored and found again unchanged.
    if (!is_valid_utf8(path)) {
        result.outcome = ImportOutcome::failed(not_utf8_text(path));
        return result;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // errno must be read straight after the failed stat, before another call can overwrite it.
        result.outcome = ImportOutcome::failed(system_cause_text(errno));
        return result;
    }
    p.file_size = static_cast<std::int64_t>(st.st_size);
    // Times before 1970 become 0. The same clamped value is stored and compared later, so such a
    // file does not look changed on every import.
    p.modified_at = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
    p.key = PathKey(path);
    p.filename = name ? std::string(*name) : std::string(kImportFileUnnamed);
    auto ext = path_extension(path);
    p.extension = ext ? ascii_lower(*ext) : std::string();

    auto existing = look_up(db, p.key, kept_lookup);
    if (!existing) {
        result.outcome = ImportOutcome::failed(existing.error());
        return result;
    }
    p.existing = std::move(*existing);
    p.is_audio = ext && is_audio_extension(*ext);
    p.is_video = is_video_path(path);

    if (!p.existing) {
        p.needs_thumbnail = p.needs_metadata = true;
        p.needs_video_size = p.is_video;
    } else {
        const ExistingAsset& a = *p.existing;
        // Tests for difference, not for newer: an older copy put back in place also counts as
        // changed.
        bool changed = a.file_size != p.file_size || a.modified_at != p.modified_at;
        // The order matters: the last test reads thumb_path, which the first one has shown to be
        // present. Testing the file on disk comes last, so it is skipped when something else
        // already makes the thumbnail due.
        p.needs_thumbnail = !a.thumb_path || changed || a.thumbnail_version < static_cast<std::int64_t>(thumbnail_version_for_path(path)) ||
                            !file_exists(*a.thumb_path);
        p.needs_metadata = changed || !a.metadata_indexed_at || a.metadata_version < kCurrentMetadataVersion;
        // A changed file may have got its size only now (a copy that was still being written).
        p.needs_video_size = p.is_video && (changed || a.video_dimensions_version < kCurrentVideoDimensionsVersion);
    }
    // The size alone can keep a video going, for example when only its video_dimensions_version is
    // behind.
    if (!p.needs_thumbnail && !p.needs_metadata && !p.needs_video_size) {
        result.outcome = ImportOutcome::unchanged();
    }
    return result;
}

// Reads only what the flags ask for and leaves the rest absent, which write_file_import takes as
// nothing to write. A prepared server record comes first, then the caller's probe document, and
// the file itself last.
void read_file_metadata(PreparedImport& p, const nlohmann::json* probe) {
    const std::string& path = p.path;
    // A record prepared by the file server stands in for reading the file over the network.
    const nlohmann::json* remote_probe = p.remote ? &p.remote->probe.get() : nullptr;
    // With a caller's probe document no EXIF is read and image_metadata stays absent, so the EXIF
    // columns of a known row are not overwritten with empty values.
    if (p.needs_metadata && !p.is_audio && !probe) {
        if (p.remote) {
            // A missing or undecodable block gives an empty record, not an absent one. The file
            // then counts as read, and earlier EXIF values are cleared.
            auto block = decode_base64(p.remote->exif);
            p.image_metadata = block && !block->empty()
                                   ? read_exif_block_metadata(std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(block->data()), block->size()))
                                   : ImageMetadata{};
        } else {
            p.image_metadata = read_file_image_metadata(path);
        }
    }
    if (p.needs_metadata && (p.is_audio || p.is_video))
        p.audio_tags = remote_probe ? probe_json_audio_tags(*remote_probe)
                       : probe      ? probe_json_audio_tags(*probe)
                                    : probe_audio_tags(path);
    // The document is also wanted when only the size is due, so codec and container are refreshed
    // along with it.
    if (p.is_video && (p.needs_metadata || p.needs_video_size))
        p.codec_document = remote_probe ? std::optional<nlohmann::json>(*remote_probe)
                           : probe      ? std::optional<nlohmann::json>(*probe)
                                        : run_video_codec_probe(path);
    // Each source is tried only while no size has been found.
    if (p.needs_video_size) {
        if (p.remote) p.video_size = catalogue_result_dimensions(*p.remote);
        if (!p.video_size && probe) p.video_size = probe_json_dimensions(*probe);
        if (!p.video_size) {
            // Only a probe that read the file counts; a stopped or missing FFprobe leaves it due.
            auto read = read_video_dimensions(path);
            // Three results are kept apart: a size, a successful read without a size
            // (video_size_unknown), and a failed read, which sets neither and so leaves the stored
            // version behind for the next import.
            if (read) {
                p.video_size = *read;
                p.video_size_unknown = !*read;
            }
        }
    }
}

void look_up_place_name(SqlConnection& db, PreparedImport& p, PlaceNameRun* run, const std::atomic<bool>* cancel) {
    // Tests whether the coordinates are present, not their value, so a latitude of 0 is still
    // looked up.
    if (!p.image_metadata || !p.image_metadata->gps_latitude || !p.image_metadata->gps_longitude) return;
    p.location_name =
        coarse_place_name(db, *p.image_metadata->gps_latitude, *p.image_metadata->gps_longitude, run, cancel);
}

PrepareResult prepare_file_import(SqlConnection& db, const CatalogPaths& paths, const std::string& path,
                                  const nlohmann::json* probe) {
    PrepareResult result = prepare_file_facts(db, path, &paths);
    if (!result.outcome) {
        read_file_metadata(result.prepared, probe);
        look_up_place_name(db, result.prepared, nullptr, nullptr);
    }
    return result;
}

// Meant for files without a stored row, since write_file_import consults these ids only for those.
// Errors are not reported: a file without an entry in the writer is inserted singly later.
void insert_new_rows(SqlConnection& db, std::int64_t root_id, const std::vector<const PreparedImport*>& files,
                     ImportBatchWriter& writer) {
    // Rows per statement: the search index's trigger costs one flush of the index per statement.
    constexpr std::size_t kRowsPerStatement = 100;
    const std::int64_t now = now_unix_seconds();
    // A single leftover file is not worth a statement here and is left to write_file_import. With
    // 250 files the groups are 100, 100 and 50; with 201 they are 100 and 100, and the last file
    // goes alone.
    for (std::size_t start = 0; start + 1 < files.size(); start += kRowsPerStatement) {
        const std::size_t n = std::min(kRowsPerStatement, files.size() - start);
        SqlParams params;
        params.reserve(n * kNewRowValues);
        std::vector<std::string> uuids;
        for (std::size_t i = 0; i < n; ++i) {
            uuids.push_back(new_uuid_v4());
            add_new_row(params, uuids.back(), root_id, *files[start + i], now);
        }
        // A failing row fails the whole statement, which then leaves nothing behind: those files
        // go their own way, each with its own outcome.
        auto st = db.prepare(new_rows_statement(n) + " RETURNING id, path");
        if (!st || !st->bind(params)) continue;
        // The order of rows from RETURNING is not guaranteed, so ids are matched to files by path
        // and not by position.
        std::unordered_map<std::string, std::int64_t> ids;
        bool ok = true;
        while (true) {
            auto more = st->step();
            if (!more) {
                ok = false;
                break;
            }
            if (!*more) break;
            auto id = st->integer(0);
            auto path = st->text(1);
            if (!id || !path) {
                ok = false;
                break;
            }
            ids.emplace(std::move(*path), *id);
        }
        // Ids are handed on only when the whole group came back, so a group is recorded completely
        // or not at all.
        if (!ok || ids.size() != n) continue;
        for (std::size_t i = 0; i < n; ++i)
            writer.inserted.emplace(files[start + i], std::pair{ids.at(files[start + i]->key.text()), std::move(uuids[i])});
    }
}

// Writes the row first, because the later steps need its id, then only those facts that were read.
// The first error ends the work, and earlier writes stay unless the caller rolls back.
ImportOutcome write_file_import(SqlConnection& db, const CatalogPaths& paths, std::int64_t root_id,
                                const PreparedImport& p, ImportBatchWriter* batch) {
    auto fail = [](const SqlError& e) { return ImportOutcome::failed(sql_error_text(e)); };
    std::int64_t asset_id = 0;
    std::string uuid;
    bool inserted = false;
    if (!p.existing) {
        const std::pair<std::int64_t, std::string>* early = nullptr;
        if (batch)
            if (auto it = batch->inserted.find(&p); it != batch->inserted.end()) early = &it->second;
        // insert_new_rows has already written this row, so only its id and uuid are taken over.
        if (early) {
            asset_id = early->first;
            uuid = early->second;
        } else {
            uuid = new_uuid_v4();
            SqlParams params;
            add_new_row(params, uuid, root_id, p, now_unix_seconds());
            // Built once and shared by all calls, which also gives the batch's kept statement the
            // unchanging text it relies on.
            static const std::string one_row = new_rows_statement(1);
            auto r = run_kept(db, batch ? &batch->insert_file : nullptr, one_row, params);
            if (!r) return fail(r.error());
            // Has to be read before another insert runs on this connection.
            asset_id = db.last_insert_rowid();
        }
        // Also set for rows from insert_new_rows: both ways of inserting have already stored the
        // EXIF columns, so the separate metadata update below is skipped.
        inserted = true;
    } else {
        asset_id = p.existing->id;
        uuid = p.existing->asset_uuid;
        // The thumbnail's file name is made from the uuid, so a row without one gets it here,
        // before the job is built.
        if (uuid.empty()) {
            uuid = new_uuid_v4();
            if (auto r = db.execute("UPDATE assets SET asset_uuid=?1 WHERE id=?2", sql_params(uuid, asset_id)); !r)
                return fail(r.error());
        }
        // The root is written again too, so a known file moves to the root of the current import.
        // Its path stays as it is, being what the row was found by.
        if (auto r = db.execute("UPDATE assets SET root_id=?1, filename=?2, extension=?3, file_size=?4, modified_at=?5 "
                                "WHERE id=?6",
                                sql_params(root_id, p.filename, p.extension, p.file_size, p.modified_at, asset_id));
            !r)
            return fail(r.error());
    }
    if (p.image_metadata && !inserted) {
        if (auto r = store_asset_metadata(db, asset_id, *p.image_metadata, p.location_name); !r)
            return ImportOutcome::failed(r.error());
    }
    if (p.audio_tags) {
        if (auto r = store_audio_tags(db, asset_id, *p.audio_tags); !r) return ImportOutcome::failed(r.error());
        if (p.is_video)
            if (auto r = store_video_creation_time(db, asset_id, *p.audio_tags); !r)
                return ImportOutcome::failed(r.error());
    }
    if (p.codec_document) {
        if (auto r = store_video_probe_facts(db, asset_id, *p.codec_document); !r)
            return ImportOutcome::failed(r.error());
    }
    // Storing the version with the size is what stops the next import from probing an unchanged
    // video again.
    if (p.video_size) {
        if (auto r = db.execute("UPDATE assets SET width=?1, height=?2, video_dimensions_version=?3 WHERE id=?4",
                                sql_params(p.video_size->first, p.video_size->second,
                                           kCurrentVideoDimensionsVersion, asset_id));
            !r)
            return fail(r.error());
    } else if (p.video_size_unknown) {
        // Remembered, so the size reads as unknown instead of still being looked for.
        if (auto r = db.execute("UPDATE assets SET width=NULL, height=NULL, video_dimensions_version=?1 WHERE id=?2",
                                sql_params(kCurrentVideoDimensionsVersion, asset_id));
            !r)
            return fail(r.error());
    }
    // Unchanged here means only that no thumbnail is due; metadata or size may just have been
    // written.
    if (!p.needs_thumbnail) return ImportOutcome::unchanged();
    std::optional<CacheDirs> own_dirs;
    // A batch keeps the directories after the first file that needs them, so they are prepared
    // once; a single import uses its own local value.
    std::optional<CacheDirs>& dirs = batch ? batch->cache_dirs : own_dirs;
    if (!dirs) {
        auto made = ensure_catalog_cache_dirs(paths, db);
        if (!made) return ImportOutcome::failed(made.error());
        dirs = std::move(*made);
    }
    // The target name depends only on the uuid, so a refreshed file gets the same thumbnail path
    // as before. The last value tells a new row from a known one.
    ThumbnailJob job{p.path, (dirs->first / (uuid + ".jpg")).string(), asset_id, inserted};
    return ImportOutcome::imported(std::move(job));
}

// Both exits move or build a complete outcome: either preparation settled the file, and nothing is
// written, or the write decides.
ImportOutcome import_file(SqlConnection& db, const CatalogPaths& paths, std::int64_t root_id,
                          const std::string& path, const nlohmann::json* probe) {
    PrepareResult r = prepare_file_import(db, paths, path, probe);
    if (r.outcome) return std::move(*r.outcome);
    return write_file_import(db, paths, root_id, r.prepared);
}

// Any read error discards the whole map, so a caller never mistakes a partial list for the full
// one and takes known files for new.
std::expected<std::unordered_map<std::string, KnownFileState>, std::string> load_known_asset_files(SqlConnection& db) {
    auto st = db.prepare("SELECT path, file_size, modified_at FROM assets");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    std::unordered_map<std::string, KnownFileState> out;
    while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(sql_error_text(more.error()));
        if (!*more) break;
        auto p = st->text(0);
        if (!p) return std::unexpected(sql_error_text(p.error()));
        auto size = st->integer(1);
        if (!size) return std::unexpected(sql_error_text(size.error()));
        auto time = st->integer(2);
        if (!time) return std::unexpected(sql_error_text(time.error()));
        out.insert_or_assign(std::move(*p), KnownFileState{*size, *time});
    }
    return out;
}

}  // namespace lumarko
