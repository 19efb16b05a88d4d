// The id collector and the renumbering that the tree, the membership and the orders share.
#include "collections/internal.h"

namespace lumarko::collections_detail {

SqlResult<std::vector<std::int64_t>> collect_ids(SqlConnection& db, std::string_view sql, const SqlParams& params) {
    return db.query_rows(sql, params, [](const Row& r) { return r.integer(0); });
}

// Each id gets its index in the list as position, counting from 0, so the order of `ids` is the
// new order. The statement must take the position as ?1, the id as ?2 and, only when `scope` is
// given, that as ?3. No transaction is opened here, so rows written before a failing one stay
// unless the caller holds one.
SqlResult<void> write_positions(SqlConnection& db, std::string_view sql, const std::vector<std::int64_t>& ids,
                                std::optional<std::int64_t> scope) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(std::move(st).error());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SqlParams params = scope ? sql_params(static_cast<std::int64_t>(i), ids[i], *scope)
                                 : sql_params(static_cast<std::int64_t>(i), ids[i]);
        if (auto b = st->bind(params); !b) return b;
        auto s = st->step();
        // The result is already in `s`; the reset readies the statement for the next bind.
        st->reset();
        if (!s) return std::unexpected(std::move(s).error());
    }
    return {};
}

// An `at` past the end appends: block {8, 9} at 1 in {1, 2, 3} gives {1, 8, 9, 2, 3}, at 10 it
// gives {1, 2, 3, 8, 9}.
std::vector<std::int64_t> insert_block(std::vector<std::int64_t> rest, std::size_t at,
                                       const std::vector<std::int64_t>& block) {
    at = std::min(at, rest.size());
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
    return rest;
}

}  // namespace lumarko::collections_detail
