// Catalogue files: copies, installation, backups, statistics, clean-up, merge and compare.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "base/services.h"
#include "sql/sqlite.h"

namespace lumarko {

class Shell;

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
    // Said to the user when a picked catalogue's assets were left out.
    std::optional<std::string> notice;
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
LK_RECORD(CatalogFileResult, LK_M(path), LK_M(backup_path), LK_M(assets), LK_M(collections), LK_M(thumbnail_cache),
          LK_M(notice))
LK_RECORD(CatalogBackupStatus, LK_M(count), LK_M(catalog_name), LK_M(saved_path), LK_M(backup_prefix))
LK_RECORD(CatalogBackupDifference, LK_M(path), LK_M(current_keywords), LK_M(backup_keywords), LK_M(current_location),
          LK_M(backup_location), LK_M(current_rating), LK_M(backup_rating), LK_M(current_date), LK_M(backup_date))
LK_RECORD(CatalogBackupComparison, LK_M(backup_name), LK_M(current_only), LK_M(backup_only), LK_M(changed),
          LK_M(current_only_count), LK_M(backup_only_count), LK_M(changed_count))
LK_RECORD(CatalogCleanupResult, LK_M(assetIds), LK_M(errors))

// True when both name the same file: the same path components, or the same file on disk
// (a symlink or another spelling of it).
bool is_same_catalog_file(const std::filesystem::path& a, const std::filesystem::path& b);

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

std::expected<std::filesystem::path, std::string> create_catalog_backup_file(const std::filesystem::path& active,
                                                                             const std::filesystem::path& backups_dir);
std::expected<CatalogBackupStatus, std::string> catalog_backup_status_of(const std::filesystem::path& active,
                                                                         const std::filesystem::path& backups_dir);
std::expected<std::uint64_t, std::string> prune_catalog_backups(const std::filesystem::path& backups_dir,
                                                                std::string_view prefix);

// Statistics: (asset_count, collection_count, total_bytes, total_duration_seconds, navigation)
// as compact JSON; reconciles the trash first (an empty reconciler leaves it).
std::expected<std::string, std::string> catalog_stats_json(const std::filesystem::path& active,
                                                           const std::filesystem::path& catalog_caches_dir,
                                                           const TrashReconciler& reconcile);
std::expected<CatalogCleanupResult, std::string> list_cleanup_candidates(SqlConnection& db, std::string_view kind);

// The replacement after the guard: copy, reconcile, survey thumbnails, carry over, install,
// then record or forget the saved path.
std::expected<CatalogFileResult, std::string> replace_catalog_file(const std::filesystem::path& active,
                                                                   const std::filesystem::path& chosen, bool from_backup,
                                                                   const std::filesystem::path& catalog_caches_dir,
                                                                   const TrashReconciler& reconcile,
                                                                   bool* installed = nullptr);
// Add: merge another catalogue file into the active one.
std::expected<CatalogFileResult, std::string> add_catalog_file(const std::filesystem::path& active,
                                                               const std::filesystem::path& chosen);
// Compare the active catalogue with a chosen backup.
std::expected<CatalogBackupComparison, std::string> compare_with_backup(const std::filesystem::path& active,
                                                                        const std::filesystem::path& backup);

}  // namespace lumarko
