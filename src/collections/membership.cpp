// Adding assets to a collection and taking them out; an added member goes after the largest
// position, so the members of one call follow each other in the call's order.
#include "collections/collections.h"
#include "collections/internal.h"

namespace lumarko {

namespace {

// Runs the statement for every asset id in one transaction and adds up the changed rows.
std::expected<std::int64_t, std::string> for_each_member(const std::filesystem::path& catalog, std::string_view sql,
                                                         std::int64_t node_id, const std::vector<std::int64_t>& asset_ids,
                                                         bool with_time) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    auto st = LK_TRY(db.prepare(sql));
    std::int64_t count = 0;
    for (std::int64_t id : asset_ids) {
        LK_TRY(st.bind(with_time ? sql_params(node_id, id, now_unix_seconds()) : sql_params(node_id, id)));
        auto s = st.step();
        st.reset();
        if (!s) return std::unexpected(sql_error_text(s.error()));
        count += db.changes();
    }
    LK_TRY(tx.commit());
    return count;
}

}  // namespace

std::expected<std::int64_t, std::string> add_assets_to_collection(const std::filesystem::path& catalog,
                                                                  std::int64_t node_id,
                                                                  const std::vector<std::int64_t>& asset_ids) {
    return for_each_member(catalog,
                           "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, "
                           "COALESCE((SELECT MAX(position) + 1 FROM node_assets WHERE node_id=?1), 0))",
                           node_id, asset_ids, true);
}

std::expected<std::int64_t, std::string> remove_assets_from_collection(const std::filesystem::path& catalog,
                                                                       std::int64_t node_id,
                                                                       const std::vector<std::int64_t>& asset_ids) {
    return for_each_member(catalog, "DELETE FROM node_assets WHERE node_id=?1 AND asset_id=?2", node_id, asset_ids, false);
}

}  // namespace lumarko
