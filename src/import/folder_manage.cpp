// Taking folders out of the catalogue, remembering them as excluded inside an enclosing root,
// listing the exclusions below a folder and taking folders back in.
#include <filesystem>
#include <set>

#include "catalogue/catalogue.h"
#include "file_ops/snapshot_records.h"
#include "collections/collections.h"
#include "file_ops/file_ops.h"
#include "import/catalogue_reads.h"
#include "import/import.h"
#include "catalogue/navigation_records.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

// Takes a folder and its assets out of the catalogue in one write transaction and keeps a list of
// folders that were removed while another root still covers them. remove_root_folder first
// collects what belongs to the folder, then deletes the rows and, for an enclosed folder, writes
// or drops its row in excluded_folders. The other two functions work on that same table: one lists
// the rows at or below a parent for display, the other deletes rows again so that the folders can
// return. Errors come back as text, and a database error ends the call at once.
constexpr std::string_view kFolderNotInCatalog = "Ordner nicht im Katalog gefunden";

// A text with NUL would be cut short by the system and name another folder.
bool is_existing_folder(const std::string& path) {
    // The error_code form does not throw, so a path the system cannot look up simply counts as not
    // existing.
    std::error_code ec;
    return !path.empty() && path.find('\0') == std::string::npos && fs::is_directory(path, ec) && !ec;
}

}  // namespace

// Returns the number of distinct assets removed, which can be 0 when only a root row or catalogue
// folders were found. Once the transaction is open, each early return leaves it uncommitted, so
// the deletions stand or fall together.
std::expected<std::int64_t, std::string> remove_root_folder(SqlConnection& db, const CatalogPaths& paths,
                                                            std::string_view path) {
    // An empty text would otherwise name every absolute path.
    if (path.empty()) return std::unexpected(std::string(kFolderNotInCatalog));
    const PathKey folder_key(path);
    const std::string& folder = folder_key.text();
    // The root row goes whether or not the text came with a trailing "/"; otherwise a root
    // without any of its assets would stay behind.
    std::optional<std::int64_t> root_id;
    // The text as sent is tried first, then its key form. "No row" only means that the next
    // spelling gets its turn; another database error stops the removal before anything has been
    // written.
    for (std::string_view spelling : {path, std::string_view(folder)}) {
        auto id = query_root_id_by_path(db, spelling);
        if (id) {
            root_id = *id;
            break;
        }
        if (!id.error().is_no_row()) return std::unexpected(sql_error_text(id.error()));
    }
    const bool exists_on_disk = is_existing_folder(folder);

    // A trashed asset lies in the desktop trash; it belongs to the folder it came from too.
    auto rows = db.query_rows("SELECT id, path, trash_original_path FROM assets", {},
                              [](const Row& r) -> SqlResult<std::pair<AssetPathRow, std::optional<std::string>>> {
                                  return std::pair{AssetPathRow{LK_TRY(r.integer(0)), LK_TRY(r.text(1))},
                                                   LK_TRY(r.opt_text(2))};
                              });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    // A trashed asset gets two entries with the same id, one for its original path and one for its
    // present path. If asset 7 came from "/photos/a/1.jpg" and now lies in the trash, removing
    // "/photos/a" finds it through the first entry.
    std::vector<AssetPathRow> places;
    for (auto& [row, original] : *rows) {
        if (original) places.push_back({row.id, *original});
        // The move comes last because the line before it still reads the row.
        places.push_back(std::move(row));
    }
    std::vector<std::int64_t> asset_ids;
    // An asset whose two places both lie below the folder is reported twice. The set keeps the
    // first mention, so the id is deleted once and counted once.
    std::set<std::int64_t> taken;
    for (std::int64_t id : collect_asset_ids_under_folder(places, folder_key))
        if (taken.insert(id).second) asset_ids.push_back(id);

    auto folder_rows = count_catalog_folders_under(db, folder_key);
    if (!folder_rows) return std::unexpected(sql_error_text(folder_rows.error()));
    // Any one of the three is enough to go on: a root row, a catalogue folder or an asset. An
    // empty folder that was only catalogued can therefore be removed too.
    if (!root_id && *folder_rows == 0 && asset_ids.empty()) return std::unexpected(std::string(kFolderNotInCatalog));

    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));

    // Asked before the root row and the folder rows are deleted, and kept for the decision about
    // the exclusion further down.
    auto enclosed = query_root_is_nested(db, folder_key);
    if (!enclosed) return std::unexpected(sql_error_text(enclosed.error()));

    // The collections have to be read while the assets still exist. After the deletion nothing
    // would tell which collections had held them, and those are the candidates for pruning.
    auto collections = list_collections_of_assets(db, asset_ids);
    if (!collections) return std::unexpected(collections.error());
    if (auto r = delete_assets_from_catalog(db, paths, asset_ids); !r) return std::unexpected(r.error());
    if (auto r = prune_empty_collection(db, *collections); !r) return std::unexpected(r.error());

    if (root_id)
        if (auto r = db.execute("DELETE FROM roots WHERE id=?1", sql_params(*root_id)); !r)
            return std::unexpected(sql_error_text(r.error()));
    if (auto r = db.execute("DELETE FROM catalog_folders WHERE " + sql_path_in_folder("path", 1), sql_params(folder)); !r)
        return std::unexpected(sql_error_text(r.error()));

    // Without an enclosing root no exclusion is written. With one, an existing folder gets a row
    // or has its count and time renewed, while a vanished folder loses a row left from an earlier
    // removal.
    if (*enclosed) {
        // A folder gone from disk is not worth remembering: nothing would ever be skipped.
        auto r = exists_on_disk
                     ? db.execute("INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, ?2, ?3) "
                                  "ON CONFLICT(path) DO UPDATE SET asset_count=excluded.asset_count, "
                                  "excluded_at=excluded.excluded_at",
                                  sql_params(folder, static_cast<std::int64_t>(asset_ids.size()), now_unix_seconds()))
                     : db.execute("DELETE FROM excluded_folders WHERE path=?1", sql_params(folder));
        if (!r) return std::unexpected(sql_error_text(r.error()));
    }
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return static_cast<std::int64_t>(asset_ids.size());
}

// The result is sorted without regard to case, though NOCASE folds only the ASCII letters, so
// names with umlauts are ordered by their bytes.
std::expected<std::vector<ExcludedFolderEntry>, std::string> list_excluded_folders(SqlConnection& db,
                                                                                   std::string_view parent_path) {
    std::string parent(parent_path);
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const std::string prefix = parent + "/";
    auto rows = db.query_rows(
        "SELECT path, asset_count FROM excluded_folders WHERE " + sql_path_in_folder("path", 1) +
            " ORDER BY path COLLATE NOCASE",
        sql_params(parent), [&](const Row& r) -> SqlResult<ExcludedFolderEntry> {
            ExcludedFolderEntry e;
            e.path = LK_TRY(r.text(0));
            e.asset_count = LK_TRY(r.integer(1));
            // For the parent "/photos" the prefix is "/photos/" with 8 bytes, so
            // "/photos/2020/raw" is shown as "2020/raw". The parent itself has no rest to show and
            // gets a fixed label.
            e.relative_path = e.path == parent ? "Dieser Ordner"
                              : std::string_view(e.path).starts_with(prefix) ? e.path.substr(prefix.size())
                                                                             : e.path;
            std::error_code ec;
            // A path that exists as a plain file, or that cannot be looked up, counts as missing
            // as well.
            e.is_missing = !std::filesystem::is_directory(e.path, ec) || ec;
            return e;
        });
    if (!rows) return std::unexpected(sql_error_text(rows.error()));
    return std::move(*rows);
}

// Returns how many exclusions were deleted over all paths. No transaction is opened here, so
// unless the caller holds one, paths handled before an error stay restored.
std::expected<std::int64_t, std::string> restore_excluded_folders(SqlConnection& db,
                                                                  const std::vector<std::string>& paths) {
    std::int64_t total = 0;
    for (const auto& p : paths) {
        // The thumbnails of returning files are made again by the next thumbnail pass.
        const std::string folder = PathKey(p).text();
        if (auto r = db.execute("UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE path=?1 OR " +
                                    sql_path_in_folder("path", 2),
                                sql_params(p, folder));
            !r)
            return std::unexpected(sql_error_text(r.error()));
        // A path without a matching row is no error and adds nothing to the total; the same holds
        // for a path given twice.
        auto deleted = db.execute("DELETE FROM excluded_folders WHERE path=?1", sql_params(p));
        if (!deleted) return std::unexpected(sql_error_text(deleted.error()));
        total += *deleted;
    }
    return total;
}

}  // namespace lumarko
