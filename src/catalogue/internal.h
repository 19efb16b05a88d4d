// Inside the catalogue area: the steps its own files share (the migration run's steps, the
// catalogue files' copies and merge, the word index's build). Other areas never include this.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/catalogue.h"

namespace lumarko {

// ---- The migration run's steps, also used on their own ----

// Without a value the key is deleted.
std::expected<void, std::string> set_catalog_meta(SqlConnection& db, std::string_view key,
                                                  std::optional<std::string_view> value);

// "catalog-" and a new random UUID.
std::string new_cache_id();

bool table_has_column(SqlConnection& db, std::string_view table, std::string_view column);
std::expected<void, std::string> ensure_search_index(SqlConnection& db);
std::expected<void, std::string> check_search_index(SqlConnection& db);
std::expected<void, std::string> repair_generated_image_info(SqlConnection& db);

// Drops the stored failures of audio files that had no cover, so they are tried again.
std::expected<void, std::string> retry_audio_cover_failures(SqlConnection& db);
std::expected<void, std::string> delete_hidden_file_assets(SqlConnection& db);

// Derived images (crops, retouches, maps …) take their source's empty descriptive fields.
struct ImageRow {
    std::int64_t id = 0;
    std::string path;
};

using ImageSourceIndex = std::map<std::pair<std::string, std::string>, std::vector<std::pair<std::int64_t, std::string>>>;
std::expected<void, std::string> inherit_generated_image_info(const std::vector<ImageRow>& rows,
                                                              const ImageSourceIndex& index, SqlConnection& db);

// ---- Connections ----

// Opens a file the user picked (opened, replaced, merged): read only, not created when
// missing, and its own triggers and views may use only harmless functions.
std::expected<CatalogConnection, std::string> open_foreign_catalog_connection(const std::filesystem::path& path);

// ---- Steps of the catalogue files (copies, installation, backups, merge) ----

struct ThumbnailFileEntry {
    std::string asset_uuid;
    std::string thumb_path;
    std::int64_t thumbnail_version = 0;
};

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
// Makes the incoming copy's trash marks agree with the disks (the work lives with the
// file operations, above this layer: an empty reconciler leaves them) and checkpoints it.
std::expected<void, std::string> prepare_incoming_catalog(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& catalog_caches_dir,
                                                          const TrashReconciler& reconcile);
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> count_assets_and_collections(SqlConnection& db);

// Backups "<base>-Sicherheitskopie-<YYYYMMDD-HHMMSS>.sqlite3", written under a temporary name
// and renamed when whole; counting and pruning pass over files that are not whole databases.
std::string catalog_backup_prefix(const std::filesystem::path& catalog);
std::expected<std::uint64_t, std::string> count_catalog_backups(const std::filesystem::path& folder, std::string_view prefix);

// Replace: carry over what the active catalogue knows of the same files into the copy.
std::expected<void, std::string> carry_over_active_catalog_data(const std::filesystem::path& active,
                                                                const std::filesystem::path& copy);
std::expected<CatalogFileResult, std::string> merge_incoming_catalog(SqlConnection& db,
                                                                     const std::vector<ThumbnailFileEntry>& thumbnails,
                                                                     ThumbnailCacheTransfer transfer,
                                                                     const std::filesystem::path& added);

// ---- The statistics' totals ----

SqlResult<CatalogTotals> query_catalog_totals(SqlConnection& db);

// ---- Source roots and excluded folders ----

struct SourceRootRow {
    std::int64_t id = 0;
    std::string path;
};

// Roots ordered longest path first; the first that holds the destination.
std::optional<SourceRootRow> find_root_containing(const std::vector<SourceRootRow>& roots, std::string_view destination);
std::vector<ExcludedFolderEntry> make_excluded_folder_records(
    const std::vector<std::pair<std::string, std::int64_t>>& rows, std::string_view parent_path);

// ---- Folder entries ----

std::vector<FolderEntry> collect_stats_folder_entries(const std::set<std::string>& folders,
                                                      const std::vector<std::string>& roots);

// ---- Navigation ----

// Distinct non-trashed assets that belong to at least one collection.
SqlResult<std::int64_t> query_collection_asset_count(SqlConnection& db);

// ---- The word index ----

// The place rows of an asset: every stretch of its trimmed place address and name that runs
// from the start or a separator (" › " or ", ") to a separator or the end, ASCII letters in
// lower case. A place key selects a row only where its last part is one of these stretches,
// so the rows of the last part are a superset of the key's rows. A text the stretches cannot
// stand for (ill-formed, or with more than kMaxPlaceSeparators separators) gets kAnyPlaceKey,
// which every key reads. Written with the word rows and current exactly for the assets not
// noted as pending.
inline constexpr std::string_view kPlaceKeySeparator = " \u203A ";
inline constexpr std::size_t kMaxPlaceSeparators = 24;
std::vector<std::string> asset_place_keys(std::string_view address, std::string_view name);

// The migration step that makes the index, its notes table and triggers, and fills it.
std::expected<void, std::string> ensure_word_index(SqlConnection& db);

// While a file is put in place of the active catalogue, new connections to that path wait, and
// the installation waits until the old ones are closed.
namespace install_gate {

// Blocks new connections to `path` (except from this thread) and waits up to `limit` until no
// connection of this process is open on it; false (and nothing blocked) when some stay open.
bool begin(const std::filesystem::path& path, std::chrono::milliseconds limit);
void end(const std::filesystem::path& path);

}  // namespace install_gate

}  // namespace lumarko
