// Inside the catalogue files' area: the steps its copies, installation, backups, merge and
// statistics share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/services.h"
#include "catalog_files/catalog_files.h"
#include "catalogue/catalogue.h"

namespace lumarko {

// Without a value the key is deleted.
std::expected<void, std::string> write_catalog_meta(SqlConnection& db, std::string_view key,
                                                    std::optional<std::string_view> value);

// ---- Copies, installation, backups, merge ----

struct ThumbnailFileEntry {
    std::string asset_uuid;
    std::string thumb_path;
    std::int64_t thumbnail_version = 0;
};

// The path with its file name replaced, e.g. "catalog-new.tmp.sqlite3" beside the active file.
std::filesystem::path sibling_path(const std::filesystem::path& active, std::string_view file_name);
std::expected<void, std::string> checkpoint_catalog(const std::filesystem::path& path);
std::expected<void, std::string> remove_file_if_present(const std::filesystem::path& path);

// The assets of a picked catalogue left out, by why.
struct LeftOutRows {
    std::uint64_t outside_roots = 0;  // outside the file's own roots
    std::uint64_t through_link = 0;   // reached through a link below the root, or a root leading to a system folder
    std::uint64_t not_in_trash = 0;   // trashed, but no trash of this user notes it from its original path
    std::uint64_t total() const { return outside_roots + through_link + not_in_trash; }
};

// VACUUM INTO the target (replacing it and its journal files), then migrate and checkpoint the
// copy. A source the user picked must be a Lumarko catalogue; it is read defensively, its own
// triggers and views are not carried over, nor are its assets that this program would not have
// kept itself (counted in `left_out`).
std::expected<void, std::string> copy_catalog_with_vacuum(const std::filesystem::path& source,
                                                          const std::filesystem::path& target, bool foreign_source,
                                                          LeftOutRows* left_out = nullptr);
// What the answer says of the assets a picked catalogue brought that were left out, a sentence
// per reason; none when none was.
std::optional<std::string> left_out_notice(const LeftOutRows& left_out);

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

// ---- The statistics ----

SqlResult<CatalogTotals> query_catalog_totals(SqlConnection& db);
// Distinct non-trashed assets that belong to at least one collection.
SqlResult<std::int64_t> query_collection_asset_count(SqlConnection& db);
// The folders as a tree: a parent is named only where it is one of the folders too.
std::vector<FolderEntry> collect_stats_folder_entries(const std::set<std::string>& folders,
                                                      const std::vector<std::string>& roots);

}  // namespace lumarko
