// Row selections of the catalogue that are collected leniently or filtered after reading:
// analysis and backfill candidates, id/path pairs and folder selections.
#include "catalogue/catalogue.h"

#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "catalogue/internal.h"

namespace lumarko {

namespace {

// Looks up the paths of a list of asset ids and returns them in the order of the request. The ids
// are queried in chunks, the rows of all chunks gather in one map, and a last pass over the
// requested ids restores their order, since SQL promises none for an IN list. Ids without an asset
// are dropped silently, so the result may be shorter than the request.
std::vector<AssetPathRow> collect_asset_path_rows(const std::vector<std::int64_t>& requested_ids,
                                                  std::map<std::int64_t, std::string>& id_to_path) {
    std::vector<AssetPathRow> out;
    out.reserve(requested_ids.size());
    for (std::int64_t id : requested_ids) {
        // Extracting removes the entry, so a repeated id is answered once, at its first position:
        // 7, 3, 7 gives 7, 3.
        auto node = id_to_path.extract(id);
        if (!node.empty()) out.push_back({id, std::move(node.mapped())});
    }
    return out;
}

}  // namespace

SqlResult<std::vector<AssetPathRow>> query_asset_paths(SqlConnection& db, const std::vector<std::int64_t>& requested_ids) {
    // For example, 1200 ids run as 500, 500 and 200 with two prepared statements; an empty request
    // runs none.
    constexpr std::size_t kChunk = 500;
    // Plain "?" placeholders: numbered ones are looked up one by one while SQLite prepares.
    auto statement_for = [&](std::size_t n) {
        // The first placeholder is fixed, so n must be at least 1; the loop condition below
        // guarantees that.
        std::string sql = "SELECT id,path FROM assets WHERE id IN (?";
        for (std::size_t i = 1; i < n; ++i) sql += ",?";
        return db.prepare(sql + ")");
    };
    std::optional<Statement> whole_chunk;  // prepared once for every full chunk
    std::map<std::int64_t, std::string> table;
    for (std::size_t start = 0; start < requested_ids.size(); start += kChunk) {
        std::size_t n = std::min(kChunk, requested_ids.size() - start);
        Statement last_chunk;
        if (n == kChunk && !whole_chunk) {
            auto st = statement_for(n);
            if (!st) return std::unexpected(std::move(st).error());
            whole_chunk = std::move(*st);
        } else if (n < kChunk) {
            auto st = statement_for(n);
            if (!st) return std::unexpected(std::move(st).error());
            last_chunk = std::move(*st);
        }
        SqlParams params;
        params.reserve(n);
        for (std::size_t i = 0; i < n; ++i) params.emplace_back(std::in_place_type<std::int64_t>, requested_ids[start + i]);
        auto rows = collect_rows(n == kChunk ? *whole_chunk : last_chunk, params, [](const Row& r) -> SqlResult<AssetPathRow> {
            return AssetPathRow{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
        });
        if (!rows) return std::unexpected(std::move(rows).error());
        // An id repeated in different chunks is read twice but lands on the same key.
        for (auto& row : *rows) table[row.id] = std::move(row.path);
    }
    return collect_asset_path_rows(requested_ids, table);
}


}  // namespace lumarko
