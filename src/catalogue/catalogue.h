// The catalogue store: connections to catalogue files, the natural file-name order, the
// metadata keys, the migration run and the reads other areas share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <algorithm>

#include <nlohmann/json_fwd.hpp>

#include "base/text.h"
#include "base/uuid.h"
#include "catalogue/sqlite.h"
#include "base/json/record.h"
#include "base/records/audio_analysis_records.h"
#include "base/records/cleanup_records.h"
#include "base/records/file_move_records.h"
#include "base/records/slideshow_records.h"

namespace lumarko {

class Shell;
class ProgressSlot;

inline constexpr std::string_view kDefaultCatalogName = "Hauptkatalog";

// ---- Path keys and media kinds ------------------------------------------------------------------

bool is_valid_utf8(std::string_view text);

// The path key: backslashes become "/", trailing "/" removed unless the text is one character.
std::string normalize_path_slashes(std::string_view path);
// Byte-exact containment on keys (".." resolved first): equal, or the folder key followed by
// "/" begins the path key.
bool path_is_within(std::string_view path, std::string_view folder);
// Lexically resolves "." and ".." components, so that "F/../x" never passes as lying in F;
// texts without ".." are returned unchanged.
std::string resolve_dot_dot(std::string_view key);
// Containment of two keys as they are (the root "/" holds every absolute key).
bool key_is_within(std::string_view key, std::string_view folder_key);
// "\" "%" "_" each preceded by a backslash, for LIKE patterns written with ESCAPE '\'.
std::string escape_like_chars(std::string_view text);

// The final component of a path (after the last "/"); none for "", "/", "..".
std::optional<std::string_view> path_final_name(std::string_view path);
// The text after the last "." of the final name; none when there is no "." or the only one
// leads the name (".mp3"); empty for a name ending in ".".
std::optional<std::string_view> path_extension(std::string_view path);

// One of the 37 extensions (given without the dot, leading dots not removed).
bool is_supported_media_extension(std::string_view extension);
// One of the 12 audio extensions, after leading dots are removed.
bool is_audio_extension(std::string_view extension);
bool is_audio_path(std::string_view path);
bool is_video_path(std::string_view path);
bool is_heic_path(std::string_view path);
bool is_psd_path(std::string_view path);
// The three paths of the active catalogue, copied whenever a command or job needs them.
struct CatalogPaths {
    std::filesystem::path catalog_file;
    std::filesystem::path cache_root;  // "catalog-caches"
    std::filesystem::path backups;
};

// One open connection to one catalogue file, used on one thread at a time. Every open
// connection is counted per file so a catalogue switch can tell whether others still use it.
class CatalogConnection : public SqlConnection {
public:
    CatalogConnection() = default;
    CatalogConnection(CatalogConnection&&) noexcept;
    CatalogConnection& operator=(CatalogConnection&&) noexcept;
    ~CatalogConnection();
    const std::string& counted_file() const { return counted_; }

private:
    friend std::expected<CatalogConnection, std::string> open_catalog_connection_as(const std::filesystem::path&, bool);
    void release_count();
    std::string counted_;
};

// Opens (creating when missing) with the collation NATURAL_FILENAME, foreign keys on,
// synchronous NORMAL and a busy timeout of 5000 ms, in SQLite's defensive mode.
std::expected<CatalogConnection, std::string> open_catalog_connection(const std::filesystem::path& path);
// The same for a file the user picked (opened, replaced, merged, compared): it is not created
// when missing, and its own triggers and views may use only harmless functions.
std::expected<CatalogConnection, std::string> open_foreign_catalog_connection(const std::filesystem::path& path);
// The name SQLite gets for a catalogue file (open, ATTACH, VACUUM INTO): the absolute path's
// bytes as they are; a path that cannot be passed whole is refused with a German message.
std::expected<std::string, std::string> sqlite_file_name(const std::filesystem::path& path);
// A "file:" URI of such a name that opens the file only when it exists (mode "rw" or "ro").
std::string sqlite_existing_file_uri(const std::string& file_name, std::string_view mode);

// Brings any catalogue file, new or old, to the current schema with its one-off repairs.
std::expected<void, std::string> open_and_migrate_catalog(const std::filesystem::path& path);

// <0, 0, >0: names ordered as people read them (IMG_2 before IMG_10).
int compare_natural_filenames(std::string_view a, std::string_view b);

std::expected<std::optional<std::string>, std::string> get_catalog_meta(SqlConnection& db, std::string_view key);
// Without a value the key is deleted.
std::expected<void, std::string> set_catalog_meta(SqlConnection& db, std::string_view key,
                                                  std::optional<std::string_view> value);
std::expected<std::string, std::string> read_catalog_name(SqlConnection& db);
std::expected<std::string, std::string> catalog_cache_id(SqlConnection& db);

std::int64_t now_unix_seconds();
// "catalog-" and a new random UUID.
std::string new_cache_id();

// Steps of the migration run, also used on their own.
bool table_has_column(SqlConnection& db, std::string_view table, std::string_view column);
std::expected<void, std::string> ensure_search_index(SqlConnection& db);
std::expected<void, std::string> check_search_index(SqlConnection& db);
std::expected<void, std::string> repair_generated_image_info(SqlConnection& db);
// Drops the stored failures of audio files that had no cover, so they are tried again.
std::expected<void, std::string> retry_audio_cover_failures(SqlConnection& db);
// The failure text of an audio file without an embedded picture, as thumbnail_failures keeps it.
inline constexpr std::string_view kNoAlbumCoverText = "Kein eingebettetes Albumcover vorhanden";
std::expected<void, std::string> delete_hidden_file_assets(SqlConnection& db);

// Derived images (crops, retouches, maps …) take their source's empty descriptive fields.
struct ImageRow {
    std::int64_t id = 0;
    std::string path;
};
using ImageSourceIndex = std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, std::string>>>;
std::expected<void, std::string> inherit_generated_image_info(const std::vector<ImageRow>& rows,
                                                              const ImageSourceIndex& index, SqlConnection& db);

// SQL condition "column is the folder or lies below it", byte-exact (Linux paths are
// case-sensitive; LIKE would fold ASCII case and treat _ and % as wildcards). `param` is the
// number of the bound folder parameter, e.g. sql_path_in_folder("a.path", 1).
std::string sql_path_in_folder(std::string_view column, int param);

// Single-row reads of the slideshow export, moves, roots and folders.
SqlResult<std::optional<SlideshowSettings>> query_slideshow_export_settings(SqlConnection& db, std::int64_t collection_id);
SqlResult<std::optional<std::int64_t>> query_slideshow_export_2400(SqlConnection& db, std::int64_t collection_id);
SqlResult<bool> query_move_target_cataloged(SqlConnection& db, std::string_view path);
SqlResult<bool> query_keep_both_target_cataloged(SqlConnection& db, std::string_view path);
SqlResult<std::int64_t> query_root_id_by_path(SqlConnection& db, std::string_view path);
SqlResult<std::string> query_root_path_by_id(SqlConnection& db, std::int64_t id);
SqlResult<bool> query_root_is_nested(SqlConnection& db, std::string_view folder);
SqlResult<std::int64_t> query_next_slideshow_position(SqlConnection& db, std::int64_t collection_id);
// The folder itself and every catalogue folder below it.
SqlResult<std::int64_t> count_catalog_folders_under(SqlConnection& db, std::string_view folder);

// ---- Reads of one row (asset fields, lookups by path, catalogue, collections, caches). ----
// SqlResult reads pass every failure on (no_row included: "Query returned no rows"); reads
// returning an optional turn the no-row outcome into absent; reads returning a text error
// carry the caller's own message for a missing row.

inline constexpr std::string_view kAssetListColumns =
    "a.id, a.filename, a.path, a.extension, a.width, a.height, a.file_size, a.modified_at, a.captured_at, a.rating, "
    "a.camera_make, a.camera_model, a.lens, a.iso, a.aperture, a.shutter, a.focal_length, a.gps_latitude, "
    "a.gps_longitude, a.gps_area, a.location_name, a.location_address, a.manual_location_name, a.keywords, "
    "a.manual_captured_date, a.crop_zoom, a.crop_offset_x, a.crop_offset_y, a.crop_rotation, am.artist, am.album, "
    "am.title, am.album_artist, am.track, am.disc, am.date, am.genre, am.composer, am.comment, am.duration, "
    "EXISTS(SELECT 1 FROM party_silence ps WHERE ps.asset_id=a.id AND ps.file_size=a.file_size AND "
    "ps.modified_at=a.modified_at AND ps.analyzer_version=2), "
    "EXISTS(SELECT 1 FROM audio_loudness al WHERE al.asset_id=a.id AND al.file_size=a.file_size AND "
    "al.modified_at=a.modified_at AND al.analyzer_version=1), "
    "a.trash_original_path IS NOT NULL, a.ai_prompt, a.ai_model, a.panorama_sources";
inline constexpr std::string_view kAssetSnapshotColumns =
    "id, asset_uuid, root_id, path, filename, extension, file_size, modified_at, width, height, thumb_path, "
    "imported_at, captured_at, rating, camera_make, camera_model, lens, iso, aperture, shutter, focal_length, "
    "gps_latitude, gps_longitude, gps_area, location_name, location_address, manual_location_name, keywords, "
    "metadata_indexed_at, metadata_version, ai_prompt, ai_model, panorama_sources";

// The asset list row of one id, mapped by the query area's row mapper; absent when missing.
template <class F>
auto query_asset_list_row(SqlConnection& db, std::int64_t id, F&& mapper) {
    return absent_when_missing(db.query_row(
        std::string("SELECT ") + std::string(kAssetListColumns) +
            " FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id=?1",
        sql_params(id), std::forward<F>(mapper)));
}
// The full catalogue row of one id (undo data); every failure is an error.
template <class F>
auto query_asset_snapshot_row(SqlConnection& db, std::int64_t id, F&& mapper) {
    return db.query_row(std::string("SELECT ") + std::string(kAssetSnapshotColumns) + " FROM assets WHERE id=?1",
                        sql_params(id), std::forward<F>(mapper));
}

SqlResult<std::string> query_asset_path_row(SqlConnection& db, std::int64_t id);
// "Datei nicht im Katalog gefunden" for a missing id.
std::expected<std::string, std::string> query_asset_path_for_video(SqlConnection& db, std::int64_t id);
// An identity stored as "" reads as absent.
SqlResult<std::optional<std::string>> query_panorama_source_uuid(SqlConnection& db, std::int64_t id);
// "" when the asset has no identity yet; no_row passed on.
SqlResult<std::string> query_asset_uuid_for_thumbnail(SqlConnection& db, std::int64_t id);
SqlResult<std::pair<std::string, std::int64_t>> query_asset_uuid_and_mtime(SqlConnection& db, std::int64_t id);
struct AssetPreviewIdentity {
    std::string path;
    std::string asset_uuid;
    std::int64_t modified_at = 0;
};
SqlResult<std::optional<AssetPreviewIdentity>> query_asset_preview_identity(SqlConnection& db, std::int64_t id);
// Path and thumbnail path; "Bild nicht im Katalog gefunden" for a missing id.
std::expected<std::pair<std::string, std::optional<std::string>>, std::string> query_asset_paths_for_rotate(
    SqlConnection& db, std::int64_t id);
inline auto query_asset_paths_for_thumbnail_refresh(SqlConnection& db, std::int64_t id) {
    return query_asset_paths_for_rotate(db, id);
}
SqlResult<std::optional<std::string>> query_asset_thumb_path(SqlConnection& db, std::int64_t id);
SqlResult<std::optional<std::string>> query_asset_keywords(SqlConnection& db, std::int64_t id);
// NULL and a missing id both read as "".
std::expected<std::string, std::string> query_keywords_for_modify(SqlConnection& db, std::int64_t id);
SqlResult<std::optional<std::string>> query_panorama_sources(SqlConnection& db, std::int64_t id);
SqlResult<std::string> query_asset_extension(SqlConnection& db, std::int64_t id);
SqlResult<std::pair<std::int64_t, std::int64_t>> query_asset_dimensions_or_zero(SqlConnection& db, std::int64_t id);
// Current path and the path before trashing; "Die Datei liegt nicht im Papierkorb." otherwise.
std::expected<std::pair<std::string, std::string>, std::string> query_trashed_asset_paths(SqlConnection& db, std::int64_t id);
struct VideoCodecRow {
    std::string extension;
    std::optional<std::string> container;
    std::optional<std::string> codec;
    std::optional<std::string> duration;  // the stored duration text
};
// Absent when the video facts were never probed.
SqlResult<std::optional<VideoCodecRow>> query_video_codec_info(SqlConnection& db, std::int64_t id);

struct AssetImportState {
    std::int64_t id = 0;
    std::string asset_uuid;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
    std::optional<std::string> thumb_path;
    std::int64_t thumbnail_version = 0;
    std::optional<std::int64_t> metadata_indexed_at;
    std::int64_t metadata_version = 0;
    std::int64_t video_dimensions_version = 0;
};
// By slash-normalised path; absent for a new file.
SqlResult<std::optional<AssetImportState>> query_asset_import_state(SqlConnection& db, std::string_view slash_path);
// The same read with its statement prepared at the first path and kept for the next ones, so
// a batch looks up all its files through one statement. Always used on the same connection.
class AssetImportStateRead {
public:
    SqlResult<std::optional<AssetImportState>> operator()(SqlConnection& db, std::string_view slash_path);

private:
    Statement statement_;
};
struct LiveAssetThumb {
    std::int64_t id = 0;
    std::string asset_uuid;
    std::optional<std::string> thumb_path;
};
// One row (id, UUID text, thumbnail path) of `sql` with the path text bound as ?1.
SqlResult<std::optional<LiveAssetThumb>> query_thumb_row_by_path(SqlConnection& db, std::string_view path,
                                                                 std::string_view sql);
// A live (not trashed) asset by exact path, else by the slash form of its stored path.
SqlResult<std::optional<LiveAssetThumb>> query_live_asset_thumb_by_path(SqlConnection& db, std::string_view slash_path);

// Recording a just-created folder failed: the folder goes if it is still empty, and the
// answer is the database error's text.
std::string remove_created_folder_error(const std::filesystem::path& folder, const SqlError& error);

// Asset ids by path, name or identity.
SqlResult<std::int64_t> query_asset_id_by_path(SqlConnection& db, std::string_view path);
// Any failure: "Datei gespeichert, Katalogaufnahme fehlgeschlagen: <text>".
std::expected<std::int64_t, std::string> query_asset_id_for_audio_export(SqlConnection& db, std::string_view path);
// Only when exactly one asset has that file name (ASCII case ignored).
SqlResult<std::int64_t> query_unique_filename_asset_id(SqlConnection& db, std::string_view filename);
// Audio files only (extension compared in lower case).
SqlResult<std::int64_t> query_audio_asset_id_by_path(SqlConnection& db, std::string_view path);

// Existence checks and trash flags.
SqlResult<bool> query_asset_path_exists(SqlConnection& db, std::string_view path);
SqlResult<bool> query_asset_trashed(SqlConnection& db, std::int64_t id);

// Catalogue-wide facts.
struct CatalogTotals {
    std::int64_t asset_count = 0;
    std::int64_t total_bytes = 0;
    std::int64_t collection_count = 0;
    std::int64_t total_duration_seconds = 0;
};
SqlResult<CatalogTotals> query_catalog_totals(SqlConnection& db);
// The filtered statistics of every live asset (no search, no scope), durations included.
SqlResult<CatalogTotals> query_live_catalog_stats(SqlConnection& db);
// `from_where` is the query builder's "FROM … WHERE …" tail of the filtered asset statement
// (aliases a and am), `params` its values.
SqlResult<CatalogTotals> query_filtered_stats(SqlConnection& db, std::string_view from_where, const SqlParams& params);
// The same with every asset counted once (collections may hold it several times).
SqlResult<CatalogTotals> query_filtered_stats_distinct(SqlConnection& db, std::string_view from_where,
                                                       const SqlParams& params);
SqlResult<std::int64_t> query_filtered_asset_count(SqlConnection& db, std::string_view from_where,
                                                   const SqlParams& params, bool distinct);

// Collections.
SqlResult<std::string> query_collection_name(SqlConnection& db, std::int64_t id);
SqlResult<bool> query_collection_exists(SqlConnection& db, std::int64_t id);
SqlResult<bool> query_collection_contains_asset(SqlConnection& db, std::int64_t collection_id, std::int64_t asset_id);

// Slideshow projects.
SqlResult<bool> query_slideshow_project_exists(SqlConnection& db, std::int64_t collection_id);
SqlResult<SlideshowSettings> query_slideshow_settings_row(SqlConnection& db, std::int64_t collection_id);
// "Diese Show wurde noch nicht exportiert" when never exported.
std::expected<std::string, std::string> query_slideshow_export_path(SqlConnection& db, std::int64_t collection_id);

// Analysis caches: a row counts only while size, modification time and analyser version match.
inline constexpr std::int64_t kPartySilenceAnalyzerVersion = 2;
inline constexpr std::int64_t kLoudnessAnalyzerVersion = 1;
struct AnalysisCacheKey {
    std::int64_t asset_id = 0;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
};
struct CachedPartySilence {
    double leading_seconds = 0;
    double trailing_seconds = 0;
};
struct CachedLoudness {
    double integrated_lufs = 0;
    double true_peak_db = 0;
    double gain_db = 0;
};
SqlResult<std::optional<CachedPartySilence>> query_party_silence_cache(SqlConnection& db, const AnalysisCacheKey& key);
SqlResult<std::optional<CachedLoudness>> query_loudness_cache(SqlConnection& db, const AnalysisCacheKey& key);
SqlResult<std::optional<double>> query_cached_loudness_gain(SqlConnection& db, const AnalysisCacheKey& key);
SqlResult<std::optional<AudioAnalysis>> query_audio_analysis_row(SqlConnection& db, std::int64_t asset_id);
SqlResult<std::optional<std::string>> query_audio_markers_json(SqlConnection& db, std::int64_t asset_id);
SqlResult<std::optional<std::int64_t>> query_audio_export_number(SqlConnection& db, std::int64_t asset_id);
// Any failure counts as nothing cached.
std::optional<std::string> query_cached_location_name(SqlConnection& db, std::int64_t lat_key, std::int64_t lon_key);
SqlResult<std::optional<std::int64_t>> query_manual_location_pinned(SqlConnection& db, std::string_view name);
// Any failure counts as nothing recorded.
std::optional<std::string> query_thumbnail_failure(SqlConnection& db, std::int64_t asset_id, std::string_view fingerprint);
struct VisualSignature {
    std::string visual_hash;
    std::optional<std::string> perceptual_hash;
    std::optional<std::string> color_signature;
};
// "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden" when missing or stale.
std::expected<VisualSignature, std::string> query_visual_signature(SqlConnection& db, std::int64_t asset_id,
                                                                   std::int64_t version);

// ---- Row selections collected leniently or filtered after reading. ----

struct SimilarityCandidate {
    std::int64_t id = 0;
    std::string filename;
    std::string thumb_path;
};
struct SimilarityHit {
    std::int64_t asset_id = 0;
    std::uint32_t distance = 0;
};
struct AudioAnalysisCandidate {
    std::int64_t id = 0;
    std::string filename;
    std::string extension;
};
struct AssetPathRow {
    std::int64_t id = 0;
    std::string path;
};
struct ExcludedFolderEntry {
    std::string path;
    std::string relative_path;
    std::int64_t asset_count = 0;
    bool is_missing = false;
};
struct SourceRootRow {
    std::int64_t id = 0;
    std::string path;
};
// The similarity scorer of the thumbnail area: (row's visual, perceptual, colour hashes) ->
// distance when the row passes.
using SimilarityScorer = std::function<std::optional<std::uint32_t>(
    const std::string& visual_hash, const std::optional<std::string>& perceptual_hash,
    const std::optional<std::string>& color_signature)>;

inline constexpr std::int64_t kVisualHashVersion = 2;
inline constexpr std::int64_t kMetadataVersion = 3;
inline constexpr std::int64_t kVideoDimensionsVersion = 1;

SqlResult<std::vector<SimilarityCandidate>> collect_similarity_candidates(SqlConnection& db, std::int64_t current_version);
SqlResult<std::vector<SimilarityHit>> collect_similarity_hits(SqlConnection& db, std::int64_t reference_asset_id,
                                                              std::int64_t current_version, const SimilarityScorer& score);
// The requested assets that are audio files, in table order, each once.
SqlResult<std::vector<AudioAnalysisCandidate>> collect_loudness_candidates(SqlConnection& db,
                                                                           const std::vector<std::int64_t>& requested_ids);
inline auto collect_party_silence_candidates(SqlConnection& db, const std::vector<std::int64_t>& requested_ids) {
    return collect_loudness_candidates(db, requested_ids);
}
// (id, path) of the requested ids in request order, each once; ids without a row left out.
SqlResult<std::vector<AssetPathRow>> query_asset_paths(SqlConnection& db, const std::vector<std::int64_t>& requested_ids);
std::vector<AssetPathRow> collect_asset_path_rows(const std::vector<std::int64_t>& requested_ids,
                                                  std::map<std::int64_t, std::string>& id_to_path);
// Ids of the rows that are the folder or lie below it (trailing "/" of a path ignored).
std::vector<std::int64_t> collect_asset_ids_under_folder(const std::vector<AssetPathRow>& rows, std::string_view folder);
std::vector<ExcludedFolderEntry> make_excluded_folder_records(
    const std::vector<std::pair<std::string, std::int64_t>>& rows, std::string_view parent_path);
// Roots ordered longest path first; the first that holds the destination.
std::optional<SourceRootRow> find_root_containing(const std::vector<SourceRootRow>& roots, std::string_view destination);

// ---- Small list steps. ----

// The folder fields of a navigation folder entry.
struct FolderEntry {
    std::string path;
    std::optional<std::string> parent_path;
    std::string name;
    std::int64_t depth = 0;
    std::int64_t asset_count = 0;
    bool is_missing = false;
    bool is_trash = false;
};
std::vector<FolderEntry> collect_folder_tree_entries(const std::map<std::string, std::int64_t>& folder_counts,
                                                     const std::set<std::string>& known_folders,
                                                     const std::vector<std::string>& roots);
std::vector<FolderEntry> collect_stats_folder_entries(const std::set<std::string>& folders,
                                                      const std::vector<std::string>& roots);
std::vector<std::string> reverse_location_parts(const std::vector<std::string>& parts);
// The parts between the separators, empty ones included: in reading order, or from the last
// part to the first (the "splitn" form keeps the first n of those, counted from the end).
std::vector<std::string_view> collect_text_split_parts(std::string_view text, std::string_view separator);
std::vector<std::string_view> collect_char_split_parts(std::string_view text, char separator);
std::vector<std::string_view> collect_char_splitn_parts(std::string_view text, char separator, std::size_t n);
// Each part trimmed of Unicode white space; parts left empty are dropped.
std::vector<std::string> collect_trimmed_parts(const std::vector<std::string_view>& parts);
// Quote, *, /, :, <, >, ?, \, | and control characters become "_".
std::string replace_forbidden_name_chars(std::string_view text);
// Everything but ASCII letters, digits, blank, "-" and "_" becomes "_" (one per character).
std::string replace_unsafe_name_chars(std::string_view text);

// Keywords compared by their Unicode lower-case form.
std::vector<std::string> apply_keyword_replacements(const std::vector<std::string>& keywords,
                                                    const std::map<std::string, std::string>& replacements);
std::vector<std::string> filter_new_keywords(const std::vector<std::string>& keywords, const std::set<std::string>& existing);
// Export entries (package path, source path) whose package path lies in "pic/" or "mp3/".
std::vector<SlideshowPackageEntry> collect_show_slide_entries(const std::vector<std::pair<std::string, std::string>>& entries);
std::vector<SlideshowPackageEntry> collect_show_audio_entries(const std::vector<std::pair<std::string, std::string>>& entries);
// "<location>:<key>" of each item whose source and replacement equal one of the pairs.
std::vector<std::string> collect_matched_job_keys(const std::vector<CleanupItem>& items,
                                                  const std::vector<std::pair<std::string, std::string>>& pairs);
// Keys of the jobs whose state is exactly "ready".
std::set<std::string> collect_ready_remote_jobs(const std::vector<std::pair<std::string, std::string>>& key_and_state);
// The rest of each key that begins with "<name>:".
std::vector<std::string> collect_prefixed_names(const std::vector<std::string>& keys, std::string_view name);


// ---- Catalogue files: copies, installation, backups, statistics, clean-up, merge, compare. ----

struct ThumbnailFileEntry {
    std::string asset_uuid;
    std::string thumb_path;
    std::int64_t thumbnail_version = 0;
};
struct ThumbnailCacheTransfer {
    std::uint64_t available = 0;
    std::uint64_t reused = 0;
    std::uint64_t missing = 0;
    std::uint64_t invalid = 0;
};
struct CatalogFileResult {
    std::string path;
    std::optional<std::string> backup_path;
    std::uint64_t assets = 0;
    std::uint64_t collections = 0;
    std::optional<ThumbnailCacheTransfer> thumbnail_cache;
};
struct CatalogBackupStatus {
    std::uint64_t count = 0;
    std::string catalog_name;
    std::optional<std::string> saved_path;
    std::string backup_prefix;
};
struct CatalogBackupDifference {
    std::string path;
    std::string current_keywords;
    std::string backup_keywords;
    std::string current_location;
    std::string backup_location;
    std::int64_t current_rating = 0;
    std::int64_t backup_rating = 0;
    std::string current_date;
    std::string backup_date;
};
struct CatalogBackupComparison {
    std::string backup_name;
    std::vector<CatalogBackupDifference> current_only;
    std::vector<CatalogBackupDifference> backup_only;
    std::vector<CatalogBackupDifference> changed;
    std::uint64_t current_only_count = 0;
    std::uint64_t backup_only_count = 0;
    std::uint64_t changed_count = 0;
};
struct CatalogCleanupResult {
    std::vector<std::int64_t> assetIds;
    std::vector<std::string> errors;
};
LK_RECORD(ThumbnailCacheTransfer, LK_M(available), LK_M(reused), LK_M(missing), LK_M(invalid))
LK_RECORD(CatalogFileResult, LK_M(path), LK_M(backup_path), LK_M(assets), LK_M(collections), LK_M(thumbnail_cache))
LK_RECORD(CatalogBackupStatus, LK_M(count), LK_M(catalog_name), LK_M(saved_path), LK_M(backup_prefix))
LK_RECORD(CatalogBackupDifference, LK_M(path), LK_M(current_keywords), LK_M(backup_keywords), LK_M(current_location),
          LK_M(backup_location), LK_M(current_rating), LK_M(backup_rating), LK_M(current_date), LK_M(backup_date))
LK_RECORD(CatalogBackupComparison, LK_M(backup_name), LK_M(current_only), LK_M(backup_only), LK_M(changed),
          LK_M(current_only_count), LK_M(backup_only_count), LK_M(changed_count))
LK_RECORD(CatalogCleanupResult, LK_M(assetIds), LK_M(errors))

// A catalogue name or cache id made safe as a file name ("Katalog" when nothing is left).
std::string sanitize_catalog_file_name(std::string_view text);
// True when both name the same file: the same path components, or the same file on disk
// (a symlink or another spelling of it).
bool is_same_catalog_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The path with its file name replaced, e.g. "catalog-new.tmp.sqlite3" beside the active file.
std::filesystem::path sibling_path(const std::filesystem::path& active, std::string_view file_name);

std::expected<void, std::string> checkpoint_catalog(const std::filesystem::path& path);
std::expected<void, std::string> remove_file_if_present(const std::filesystem::path& path);
// VACUUM INTO the target (replacing it and its journal files), then migrate and checkpoint the
// copy. A source the user picked must be a Lumarko catalogue; it is read defensively and its
// own triggers and views are not carried over.
std::expected<void, std::string> copy_catalog_with_vacuum(const std::filesystem::path& source,
                                                          const std::filesystem::path& target, bool foreign_source);
// Puts the temporary catalogue in place of the active one. Refuses while other connections of
// this process still have the active file open (their writes would go to a deleted file).
std::expected<void, std::string> install_catalog_file(const std::filesystem::path& active,
                                                      const std::filesystem::path& temporary);
std::expected<std::pair<std::vector<ThumbnailFileEntry>, ThumbnailCacheTransfer>, std::string> collect_thumbnail_files(
    const std::filesystem::path& path);
// Trash marks made to agree with the disks. The work lives with the collections, above this
// layer; the application hands it in at start-up, and without it nothing is reconciled.
using TrashReconciler =
    std::function<std::expected<void, std::string>(SqlConnection&, const std::filesystem::path& catalog_caches_dir)>;
void set_trash_reconciler(TrashReconciler reconcile);
std::expected<void, std::string> reconcile_trashed_assets_in(SqlConnection& db, const std::filesystem::path& catalog_caches_dir);
std::expected<void, std::string> prepare_incoming_catalog(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& catalog_caches_dir);
// A file picked to replace or join the active catalogue must be one of ours: its assets
// table and its catalogue metadata present and readable in a whole database file; otherwise
// a German refusal.
std::expected<void, std::string> check_lumarko_catalog_file(const std::filesystem::path& path);
// A path kept as the catalogue's saved copy must be valid text, or a later save would write
// to another name; otherwise a German refusal.
std::expected<void, std::string> check_remembered_path(const std::filesystem::path& path);
// At start-up: temporary catalogues of add, replace and new and unfinished backups that a
// stop in the middle left behind, with their journal files.
void remove_catalog_leftovers(const std::filesystem::path& active, const std::filesystem::path& backups_dir);

// Save, save as and new catalogue (the switch guard has run before new_catalog_file).
std::expected<std::optional<std::filesystem::path>, std::string> choose_catalog_save_path(Shell& shell,
                                                                                          const std::filesystem::path& active);
std::expected<CatalogFileResult, std::string> save_catalog_copy(const std::filesystem::path& active,
                                                                const std::filesystem::path& target);
std::expected<CatalogFileResult, std::string> new_catalog_file(const std::filesystem::path& active, std::string_view name);
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> count_assets_and_collections(SqlConnection& db);

// Backups "<base>-Sicherheitskopie-<YYYYMMDD-HHMMSS>.sqlite3", written under a temporary name
// and renamed when whole; counting and pruning pass over files that are not whole databases.
std::string catalog_backup_prefix(const std::filesystem::path& catalog);
std::expected<std::uint64_t, std::string> count_catalog_backups(const std::filesystem::path& folder, std::string_view prefix);
std::expected<std::filesystem::path, std::string> create_catalog_backup_file(const std::filesystem::path& active,
                                                                             const std::filesystem::path& backups_dir);
std::expected<CatalogBackupStatus, std::string> catalog_backup_status_of(const std::filesystem::path& active,
                                                                         const std::filesystem::path& backups_dir);
std::expected<std::uint64_t, std::string> prune_catalog_backups(const std::filesystem::path& backups_dir,
                                                                std::string_view prefix);

// Statistics: (asset_count, collection_count, total_bytes, total_duration_seconds, navigation)
// as compact JSON; reconciles the trash first.
std::expected<std::string, std::string> catalog_stats_json(const std::filesystem::path& active,
                                                           const std::filesystem::path& catalog_caches_dir);
std::expected<CatalogCleanupResult, std::string> list_cleanup_candidates(SqlConnection& db, std::string_view kind);

// Replace: carry over what the active catalogue knows of the same files into the copy.
std::expected<void, std::string> carry_over_active_catalog_data(const std::filesystem::path& active,
                                                                const std::filesystem::path& copy);
// The replacement after the guard: copy, reconcile, survey thumbnails, carry over, install,
// then record or forget the saved path.
std::expected<CatalogFileResult, std::string> replace_catalog_file(const std::filesystem::path& active,
                                                                   const std::filesystem::path& chosen, bool from_backup,
                                                                   const std::filesystem::path& catalog_caches_dir,
                                                                   bool* installed = nullptr);
// Add: merge another catalogue file into the active one.
std::expected<CatalogFileResult, std::string> add_catalog_file(const std::filesystem::path& active,
                                                               const std::filesystem::path& chosen);
std::expected<CatalogFileResult, std::string> merge_incoming_catalog(SqlConnection& db,
                                                                     const std::vector<ThumbnailFileEntry>& thumbnails,
                                                                     ThumbnailCacheTransfer transfer,
                                                                     const std::filesystem::path& added);
// Compare the active catalogue with a chosen backup.
std::expected<CatalogBackupComparison, std::string> compare_with_backup(const std::filesystem::path& active,
                                                                        const std::filesystem::path& backup);

}  // namespace lumarko
