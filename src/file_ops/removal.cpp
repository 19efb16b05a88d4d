// Taking assets out of the catalogue with their cached pictures, answering the snapshots that
// undo writes back.
#include <set>
#include <string>

#include "base/text.h"
#include "file_ops/snapshot_records.h"
#include "file_ops/file_ops.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace fs = std::filesystem;

std::expected<std::vector<AssetCatalogSnapshot>, std::string> delete_assets_from_catalog(
    SqlConnection& db, const CatalogPaths& paths, const std::vector<std::int64_t>& asset_ids) {
    auto found = query_asset_paths(db, asset_ids);
    if (!found) return std::unexpected(sql_error_text(found.error()));
    std::vector<std::int64_t> ids;
    ids.reserve(found->size());
    for (const auto& row : *found) ids.push_back(row.id);
    // Every snapshot is read before the first change, so a failing read leaves everything.
    auto loaded = load_asset_snapshots(db, ids);
    if (!loaded) return std::unexpected(sql_error_text(loaded.error()));
    std::vector<AssetCatalogSnapshot> snapshots = std::move(*loaded);
    if (snapshots.empty()) return snapshots;
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    const auto& [thumbs, previews] = *dirs;

    // One statement for all rows: per-row statements cost twice as much on large selections.
    std::string id_list = "[";
    for (const auto& s : snapshots) id_list += (id_list.size() > 1 ? "," : "") + std::to_string(s.id);
    id_list += "]";
    if (auto del = db.execute("DELETE FROM assets WHERE id IN (SELECT value FROM json_each(?1))", sql_params(id_list)); !del)
        return std::unexpected(sql_error_text(del.error()));

    std::set<std::string, std::less<>> keys;
    std::error_code ec;
    for (const auto& s : snapshots) {
        if (!s.asset_uuid.empty()) {
            if (is_safe_cache_key(s.asset_uuid)) fs::remove(thumbs / (s.asset_uuid + ".jpg"), ec);
            keys.insert(s.asset_uuid);
        } else {
            keys.insert(std::to_string(s.id));
        }
        // thumb_path comes from the catalogue file and may name anything.
        if (s.thumb_path && !s.thumb_path->empty() && is_cache_file_path(paths.cache_root, *s.thumb_path))
            fs::remove(*s.thumb_path, ec);
    }

    // One listing for all assets: a preview is "<key>-<modified_at>.jpg".
    fs::directory_iterator it(previews, ec), end;
    if (ec) return snapshots;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::string name = utf8_lossy(it->path().filename().native());
        for (std::size_t dash = name.find('-'); dash != std::string::npos; dash = name.find('-', dash + 1)) {
            if (keys.contains(std::string_view(name).substr(0, dash))) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
                break;
            }
        }
    }
    return snapshots;
}

}  // namespace lumarko
