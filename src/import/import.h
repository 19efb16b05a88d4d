// Source folders and import: path keys, media kinds, image metadata, source roots and the
// import of folders and single files. Other areas include only this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/failure.h"
#include "base/progress.h"
#include "base/records/file_move_records.h"
#include "catalogue_data/catalogue_data.h"
#include "metadata/metadata.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

class JobContext;
class ProgressSlot;
class SqlConnection;
struct VideoTechnicalInfo;

// ---- Walk and folder-move helpers ----------------------------------------------------------

// True when the path's key lies within one of the folders (excluded folders, as stored).
bool path_is_within_any(std::string_view path, const std::vector<std::string>& folders);

// Hidden final names, and "._*" or platform metadata components below the root.
bool is_ignored_import_path(std::string_view path, std::string_view root);

// True when some path, with its first `prefix_len` bytes replaced by `new_prefix`, is a file.
bool any_rebased_file_exists(const std::vector<std::string>& paths, std::size_t prefix_len,
                             std::string_view new_prefix);

std::string file_name_error();
std::string folder_assignment_save_error(std::string_view database_error);

// ---- Image metadata ---------------------------------------------------------------------------

struct ImageMetadata {
    std::optional<std::int64_t> captured_at;
    std::optional<double> gps_latitude;
    std::optional<double> gps_longitude;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens;
    std::optional<std::string> iso;
    std::optional<std::string> aperture;
    std::optional<std::string> shutter;
    std::optional<std::string> focal_length;
    std::optional<std::string> gps_area;

    bool operator==(const ImageMetadata&) const = default;
};

// Never fails: an unreadable file or one without EXIF gives the empty record.
ImageMetadata read_file_image_metadata(const std::string& path);
// The same field rules over a raw EXIF block (TIFF header first; a leading "Exif\0\0" is
// skipped), as libvips and the file server hand it over.
ImageMetadata read_exif_block_metadata(std::span<const std::uint8_t> block);
// Width and height from the image header, without decoding pixels; or the decoder's text.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_image_dimensions(
    const std::string& path);

// Writes the EXIF columns, the place name, metadata_indexed_at and metadata_version 3; an
// empty record clears earlier values. The place name is looked up by the caller beforehand, so
// that no lookup runs while a write transaction is open.
std::expected<void, std::string> store_asset_metadata(SqlConnection& db, std::int64_t asset_id,
                                                      const ImageMetadata& metadata,
                                                      const std::optional<std::string>& location_name);

// ---- Audio and video metadata -----------------------------------------------------------------

struct AudioTags {
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> title;
    std::optional<std::string> album_artist;
    std::optional<std::string> track;
    std::optional<std::string> disc;
    std::optional<std::string> date;
    std::optional<std::string> genre;
    std::optional<std::string> composer;
    std::optional<std::string> comment;
    std::optional<std::string> duration;  // "M:SS"
    // The container's own creation moment, as FFprobe gives it ("2022-06-18T10:00:00.000000Z").
    std::optional<std::string> creation_time;

    bool operator==(const AudioTags&) const = default;
};

// "M:SS" of the duration rounded to whole seconds (62:05 for 3725 s).
std::string duration_text(double seconds);
// Never fails: a failed FFprobe run gives every member absent.
AudioTags probe_audio_tags(const std::string& path);
// Replaces every tag column (absent ones as NULL) and marks the asset's metadata as read.
std::expected<void, std::string> store_audio_tags(SqlConnection& db, std::int64_t asset_id, const AudioTags& tags);
// Codec, container and (when the document has one) duration from an FFprobe JSON document.
std::expected<void, std::string> store_video_probe_facts(SqlConnection& db, std::int64_t asset_id,
                                                         const nlohmann::json& doc);
// An FFprobe run for codec and container; a failed run writes nothing and is no error.
std::expected<void, std::string> probe_video_codec(SqlConnection& db, std::int64_t asset_id, const std::string& path);

// The technical facts of a video for the editors, stored in the catalogue on the way.
std::expected<VideoTechnicalInfo, std::string> probe_video_technical_info(JobContext& context,
                                                                         const std::filesystem::path& catalog_file,
                                                                         std::int64_t asset_id, const std::string& path,
                                                                         std::string_view extension);

// ---- Source roots -----------------------------------------------------------------------------


// The innermost root holding the file; registers the file's folder as a root when none does.
std::expected<std::int64_t, std::string> ensure_root_for_file(SqlConnection& db, std::string_view file_path);
// The outermost root holding the folder (compared as keys).
std::expected<std::int64_t, std::string> root_for_folder(SqlConnection& db, std::string_view folder);
inline constexpr std::string_view kDestinationOutsideRoots = "Ziel liegt nicht in einem Source-Root";
enum class RootLookupFailure { outside_roots, database };
// The innermost root holding the destination path (compared as given, in key form);
// outside_roots with kDestinationOutsideRoots when none does.
std::expected<std::int64_t, Failure<RootLookupFailure>> root_for_destination(SqlConnection& db,
                                                                           std::string_view destination);
// Whether an asset, a root or a catalogue folder makes the folder key known.
std::expected<bool, std::string> folder_in_catalog(SqlConnection& db, std::string_view folder_key);
// The display name of a root: its last component, or the whole path when it has none.
std::string root_display_name(std::string_view path);

// ---- Import of one file -----------------------------------------------------------------------

struct ImportOutcome {
    enum class Kind { imported, unchanged, failed };
    Kind kind = Kind::unchanged;
    ThumbnailJob job;   // imported only
    std::string error;  // failed only

    static ImportOutcome imported(ThumbnailJob j) { return {Kind::imported, std::move(j), {}}; }
    static ImportOutcome unchanged() { return {}; }
    static ImportOutcome failed(std::string e) { return {Kind::failed, {}, std::move(e)}; }
};

// 2: the size as the picture shows, a quarter turn swapping width and height; a row at this
// version without a size was read and has none.
inline constexpr std::int64_t kCurrentVideoDimensionsVersion = 2;

// Imports or refreshes one file's row on the caller's connection (and inside the caller's
// transaction, if any). `probe` is an FFprobe document the caller already holds, or null.
ImportOutcome import_file(SqlConnection& db, const CatalogPaths& paths, std::int64_t root_id,
                          const std::string& path, const nlohmann::json* probe = nullptr);

// Every stored asset path, trashed ones included, with the size and modification time of its row.
struct KnownFileState {
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
};
std::expected<std::unordered_map<std::string, KnownFileState>, std::string> load_known_asset_files(SqlConnection& db);

// ---- Files the program writes ----------------------------------------------------------------

// Catalogues a file the program has just written beside its source: root, import, thumbnail
// and visual hashes on the spot. Answers the asset id.
std::expected<std::int64_t, std::string> register_generated_file(JobContext& context, SqlConnection& db,
                                                                 const CatalogPaths& paths,
                                                                 const std::filesystem::path& file);
// Gives the derived asset its source's descriptive metadata and puts it right after the source
// in every collection and slideshow project that holds the source. No rollback on failure.
std::expected<void, std::string> link_derived_to_source(SqlConnection& db, std::int64_t source_id,
                                                        std::int64_t derived_id);
// Copies the twenty descriptive columns of the source row; missing rows change nothing. A
// derived file of a source without capture time stays without one and takes the source's
// modification time, on disk and in its row, so it sorts beside its source in every time zone.
std::expected<void, std::string> copy_source_metadata(SqlConnection& db, std::int64_t source_id,
                                                      std::int64_t derived_id);
// The stored pixel size when both values are positive, else the size from the file header.
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> asset_dimensions(SqlConnection& db,
                                                                                    std::int64_t asset_id,
                                                                                    const std::filesystem::path& file);

// The first free name "<stem>-<suffix>.<ext>", "<stem>-<suffix>-1.<ext>" … beside the source
// ("_crop" is always numbered: "<stem>_crop_1.<ext>" …). The name is reserved by creating the
// file exclusively; the caller writes over it, or removes it when the edit fails.
std::expected<std::filesystem::path, std::string> next_edit_output_path(const std::filesystem::path& source,
                                                                        std::string_view suffix,
                                                                        std::string_view extension = "jpg");
// Puts a finished file under the first free name of next_edit_output_path's series without
// reserving one first: `take` moves it to a name, or answers false when the name is taken.
std::expected<std::filesystem::path, std::string> place_edit_output(
    const std::filesystem::path& source, std::string_view suffix, std::string_view extension,
    const std::function<std::expected<bool, std::string>(const std::filesystem::path&)>& take);
// The first free "<stem>.<tag>.<ext>", "<stem>.<tag>-1.<ext>" … beside the source, the source's
// extension kept as it is ("jpg" when it has none); reserved like next_edit_output_path.
std::expected<std::filesystem::path, std::string> next_tagged_output_path(const std::filesystem::path& source,
                                                                          std::string_view tag);
// The first free "<stem>-topaz-2x.<ext>", "<stem>-topaz-2x-1.<ext>" … beside the source, the
// extension in ASCII lower case ("jpg" when it has none); reserved like next_edit_output_path.
std::expected<std::filesystem::path, std::string> next_topaz_output_path(const std::filesystem::path& source);

// ---- Moving catalogued and outside files ----------------------------------------------------

// Checks every move, moves the files, then rewrites the rows in one savepoint; any failure puts
// the files back and leaves the rows. Moves whose paths name the same file are left out.
std::expected<std::vector<AssetFileMove>, std::string> apply_asset_file_moves(SqlConnection& db,
                                                                              const std::vector<AssetFileMove>& moves);
std::expected<AssetFileMove, std::string> rename_asset_file(const std::filesystem::path& catalog, std::int64_t id,
                                                            std::string_view name);
std::expected<std::vector<AssetFileMove>, std::string> move_assets_to_folder(const std::filesystem::path& catalog,
                                                                             const std::vector<std::int64_t>& ids,
                                                                             const std::string& folder);
// One file into a folder; `action` settles a taken name: "ask", "skip", "replace", "keep_both".
std::expected<ResolvedFolderMove, std::string> resolve_file_move(SqlConnection& db, const CatalogPaths& paths,
                                                                 std::optional<std::int64_t> asset_id,
                                                                 std::optional<std::string> source_path,
                                                                 const std::string& target_folder,
                                                                 std::string_view action);
// Renames outside files into the folder (one file system only) and catalogues them, all or none.
std::expected<std::vector<AssetFileMove>, std::string> move_external_files_to_folder(
    const std::filesystem::path& catalog, const CatalogPaths& paths, const std::vector<std::string>& sources,
    const std::string& folder);

// ---- Folder import ----------------------------------------------------------------------------

// One folder import: root, walk, subfolders, batched writes. Reports on the import record and
// answers the thumbnail jobs or an error text.
std::expected<std::vector<ThumbnailJob>, std::string> run_folder_import(
    const PathKey& folder, bool refresh, JobContext& context, const CatalogPaths& paths, ProgressSlot& progress,
    const std::atomic<bool>& cancel);
// The file servers' step between the walk and the cataloguing is the context's
// prepare_folder_on_servers (the file-server area lies above the import).

// ---- Metadata backfill -------------------------------------------------------------------------

struct MetadataBackfillCandidate {
    std::int64_t asset_id = 0;
    std::string path;
    bool metadata_outdated = false;
    bool duration_missing = false;
    bool dimensions_outdated = false;
    bool codec_missing = false;
};

std::expected<std::vector<MetadataBackfillCandidate>, std::string> metadata_backfill_candidates(SqlConnection& db);
// Works through the candidates on the import's record; stops at the import's cancel flag.
void run_metadata_backfill(JobContext& context, const std::filesystem::path& catalog_file, ProgressSlot& progress,
                           const std::atomic<bool>& cancel, const std::vector<MetadataBackfillCandidate>& candidates,
                           std::string label);

// ---- Folder management ------------------------------------------------------------------------
// Every folder test here is byte-exact: Linux paths are case-sensitive and "_" or "%" are plain
// characters of a name.

// Takes a folder (a root or one inside a root) out of the catalogue with its assets, their cached
// pictures, the collections that become empty and its catalogue folders; a folder that another
// root encloses and that exists is remembered as excluded. Answers the number of removed assets.
std::expected<std::int64_t, std::string> remove_root_folder(SqlConnection& db, const CatalogPaths& paths,
                                                            std::string_view path);
// One excluded folder at or below the listed folder, with the files it keeps out.
struct ExcludedFolderEntry {
    std::string path;
    std::string relative_path;
    std::int64_t asset_count = 0;
    bool is_missing = false;
};
LK_RECORD(ExcludedFolderEntry, LK_M(path), LK_M(relative_path), LK_M(asset_count), LK_M(is_missing))
// The excluded folders at or below a folder (trailing "/" ignored), ordered by path without
// regard to case; the folder test is byte-exact, as paths on Linux are case-sensitive.
std::expected<std::vector<ExcludedFolderEntry>, std::string> list_excluded_folders(SqlConnection& db,
                                                                                   std::string_view parent_path);
// Answers the number of exclusions deleted; the folders' assets lose their thumbnail reference.
std::expected<std::int64_t, std::string> restore_excluded_folders(SqlConnection& db,
                                                                  const std::vector<std::string>& paths);

// The name trimmed of white space, or why it cannot name a folder.
std::expected<std::string, std::string> validate_folder_name(std::string_view name);
// Rewrites every stored path at or below the old folder (assets, trash places, roots, catalogue
// folders, exclusions, manual orders) in one transaction, which also clears the journal batch
// of the rename when one is named.
std::expected<void, std::string> rewrite_folder_prefix(SqlConnection& db, std::string_view old_path,
                                                       std::string_view new_path,
                                                       std::optional<std::string_view> journal_batch = std::nullopt);
// Renames the folder on disk, then the catalogue; renames it back when the catalogue cannot follow.
std::expected<std::string, std::string> move_catalogued_folder(SqlConnection& db, std::string_view old_path,
                                                               std::string_view new_path);
std::expected<std::string, std::string> rename_source_folder(const std::filesystem::path& catalog_file,
                                                             std::string_view path, std::string_view name);
std::expected<std::string, std::string> move_source_folder(const std::filesystem::path& catalog_file,
                                                           std::string_view path, std::string_view target_parent);
std::expected<std::string, std::string> create_source_subfolder(const std::filesystem::path& catalog_file,
                                                                std::string_view parent_path, std::string_view name);
// Points the catalogue at a folder that was moved outside the program; answers the new key.
// With an editor-data root, the prepared editor data follows inside the same transaction.
std::expected<std::string, std::string> reassign_folder_paths(
    SqlConnection& db, std::string_view old_path, std::string_view new_path,
    const std::optional<std::filesystem::path>& editor_data_root = std::nullopt);
// True for an existing folder (links followed); every failure counts as false.
bool check_folder_available(std::string_view path);

// ---- Progress texts of the import record (also the metadata backfill and a refresh) ----

[[nodiscard]] ProgressResult report_import_scan_count(JobContext& context, ProgressSlot& slot, std::uint64_t count);
[[nodiscard]] ProgressResult report_import_scan_done(JobContext& context, ProgressSlot& slot, std::uint64_t count);
[[nodiscard]] ProgressResult report_import_new_files(JobContext& context, ProgressSlot& slot, std::uint64_t listed,
                                                     std::uint64_t new_files);
[[nodiscard]] ProgressResult report_import_file_progress(JobContext& context, ProgressSlot& slot, std::uint64_t index,
                                                         std::string_view file, bool emit);
[[nodiscard]] ProgressResult report_import_cancelled(JobContext& context, ProgressSlot& slot);
// The end text names the folders and files the walk could not read; the record lists them.
[[nodiscard]] ProgressResult report_import_finished(JobContext& context, ProgressSlot& slot,
                                                    const std::atomic<bool>& cancel_flag,
                                                    std::uint64_t queued_preview_tasks,
                                                    std::span<const std::string> unreadable_folders = {},
                                                    std::span<const std::string> unreadable_files = {});
[[nodiscard]] ProgressResult append_import_server_note(JobContext& context, ProgressSlot& slot, std::string_view note);
[[nodiscard]] ProgressResult report_refresh_not_started(JobContext& context, ProgressSlot& slot, std::string_view error,
                                                        bool emit);
[[nodiscard]] ProgressResult report_import_error(JobContext& context, ProgressSlot& slot, std::string_view error, bool emit);

}  // namespace lumarko
