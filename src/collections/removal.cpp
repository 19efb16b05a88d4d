// Taking assets out of the catalogue with their cached pictures, answering the snapshots that
// undo writes back.
#include <set>
#include <string>

#include "base/text.h"
#include "catalogue/snapshot_records.h"
#include "collections/collections.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace fs = std::filesystem;

std::expected<std::vector<AssetCatalogSnapshot>, std::string> delete_assets_from_catalog(
    SqlConnection& db, const CatalogPaths& paths, const std::vector<std::int64_t>& asset_ids) {
    auto found = query_asset_paths(db, asset_ids);
    if (!found) return std::unexpected(sql_error_text(found.error()));
    std::vector<AssetCatalogSnapshot> snapshots;
    snapshots.reserve(found->size());
    // Every snapshot is read before the first change, so a failing read leaves everything.
    for (const auto& row : *found) {
        auto s = load_asset_snapshot(db, row.id);
        if (!s) return std::unexpected(sql_error_text(s.error()));
        if (*s) snapshots.push_back(std::move(**s));
    }
    if (snapshots.empty()) return snapshots;
    auto dirs = ensure_catalog_cache_dirs(paths, db);
    if (!dirs) return std::unexpected(dirs.error());
    const auto& [thumbs, previews] = *dirs;

    std::set<std::string, std::less<>> keys;
    std::error_code ec;
    for (const auto& s : snapshots) {
        if (auto del = db.execute("DELETE FROM assets WHERE id=?1", sql_params(s.id)); !del)
            return std::unexpected(sql_error_text(del.error()));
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
