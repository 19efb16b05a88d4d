// Reads behind the navigation records and the mapping of place lookup answers.
#include "catalogue/internal.h"
#include "catalogue/navigation_records.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace lumarko {

namespace {

template <class T>
bool navigation_records_take(SqlResult<T> r, T& out, SqlError& e) {
    if (!r) {
        e = std::move(r).error();
        return false;
    }
    out = std::move(*r);
    return true;
}

}  // namespace

std::expected<std::string, std::string> unique_collection_name(SqlConnection& db, std::optional<std::int64_t> parent_id,
                                                               std::string_view wanted) {
    std::string_view t = trim_unicode(wanted);
    const std::string base = t.empty() ? "Sammlung" : std::string(t);
    auto st = db.prepare("SELECT COUNT(*) FROM nodes WHERE parent_id IS ?1 AND name=?2 COLLATE NOCASE");
    if (!st) return std::unexpected(sql_error_text(st.error()));
    for (int n = 0; n < 10000; ++n) {
        std::string candidate = n == 0 ? base : fmt::format("{} ({})", base, n);
        auto count = read_single_row(*st, sql_params(parent_id, candidate), [](const Row& r) { return r.integer(0); });
        if (!count) return std::unexpected(sql_error_text(count.error()));
        if (*count == 0) return candidate;
    }
    return std::unexpected("Kein freier Sammlungsname gefunden");
}

namespace {

// Equal positions and names are told apart by the parent, which the unique name index makes total.
constexpr std::string_view kNodeOrder = " ORDER BY n.position, n.name COLLATE NOCASE, COALESCE(n.parent_id, -1)";

SqlResult<CollectionNode> read_node(const Row& r, bool with_count) {
    CollectionNode n;
    SqlError e;
    if (navigation_records_take(r.integer(0), n.id, e) && navigation_records_take(r.opt_integer(1), n.parent_id, e) && navigation_records_take(r.text(2), n.name, e) &&
        navigation_records_take(r.integer(3), n.position, e) && (!with_count || navigation_records_take(r.integer(4), n.asset_count, e)))
        return n;
    return std::unexpected(std::move(e));
}

}  // namespace

SqlResult<std::vector<CollectionNode>> query_collection_nodes(SqlConnection& db, bool with_counts) {
    if (!with_counts)
        return db.query_rows("SELECT n.id, n.parent_id, n.name, n.position FROM nodes n" + std::string(kNodeOrder), {},
                             [](const Row& r) { return read_node(r, false); });
    // The links are read in node order, already grouped, and each is checked in the narrow index
    // of live rows rather than in its asset's full row.
    return db.query_rows(
        "WITH counts AS (SELECT na.node_id, COUNT(*) AS asset_count FROM node_assets na INDEXED BY "
        "idx_node_assets_order JOIN assets a INDEXED BY idx_assets_live ON a.id=na.asset_id WHERE "
        "a.trash_original_path IS NULL GROUP BY na.node_id) SELECT n.id, n.parent_id, n.name, "
        "n.position, COALESCE(c.asset_count, 0) FROM nodes n LEFT JOIN counts c ON c.node_id=n.id" +
            std::string(kNodeOrder),
        {}, [](const Row& r) { return read_node(r, true); });
}

}  // namespace lumarko
