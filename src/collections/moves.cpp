// Moving collections under another parent or among their siblings, never into their own
// subtree. The subtree test and the write share one transaction, so two windows moving A
// under B and B under A at once cannot store a cycle.
#include <algorithm>

#include "collections/collections.h"
#include "collections/internal.h"

namespace lumarko {

using collections_detail::collect_ids;

namespace {

constexpr std::string_view kIntoItself = "Eine Sammlung kann nicht in sich selbst verschoben werden";
constexpr std::string_view kIntoOwnSubtree = "Eine Sammlung kann nicht in einen eigenen Unterordner verschoben werden";

// The refusal of a new parent, or nothing when the move may go ahead.
std::expected<void, std::string> check_new_parent(SqlConnection& db, std::int64_t node_id,
                                                  std::optional<std::int64_t> parent_id) {
    if (!parent_id) return {};
    if (*parent_id == node_id) return std::unexpected(std::string(kIntoItself));
    if (LK_TRY(collection_subtree_contains(db, node_id, *parent_id)))
        return std::unexpected(std::string(kIntoOwnSubtree));
    return {};
}

}  // namespace

std::expected<bool, std::string> collection_subtree_contains(SqlConnection& db, std::int64_t ancestor_id,
                                                             std::int64_t node_id) {
    // UNION, not UNION ALL: a cycle stored by an older version ends the walk instead of hanging it.
    auto found = LK_TRY(db.query_int(
        "WITH RECURSIVE descendants(id) AS (SELECT id FROM nodes WHERE id=?1 UNION SELECT n.id FROM nodes n JOIN "
        "descendants d ON n.parent_id=d.id) SELECT EXISTS(SELECT 1 FROM descendants WHERE id=?2)",
        sql_params(ancestor_id, node_id)));
    return found != 0;
}

std::expected<void, std::string> move_collection(const std::filesystem::path& catalog, std::int64_t node_id,
                                                 std::optional<std::int64_t> parent_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    LK_TRY(check_new_parent(db, node_id, parent_id));
    // The collection keeps its position value; the sibling order settles ties.
    (void)LK_TRY(db.execute("UPDATE nodes SET parent_id=?1 WHERE id=?2", sql_params(parent_id, node_id)));
    LK_TRY(tx.commit());
    return {};
}

std::expected<void, std::string> move_collection_at(const std::filesystem::path& catalog, std::int64_t node_id,
                                                    std::optional<std::int64_t> parent_id,
                                                    std::optional<std::int64_t> target_id, std::string_view placement) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    if (target_id == node_id) return std::unexpected(std::string(kIntoItself));
    LK_TRY(check_new_parent(db, node_id, parent_id));
    (void)LK_TRY(db.execute("UPDATE nodes SET parent_id=?1 WHERE id=?2", sql_params(parent_id, node_id)));
    auto siblings = LK_TRY(collect_ids(db,
                                            "SELECT id FROM nodes WHERE parent_id IS ?1 AND id<>?2 ORDER BY position "
                                            "ASC, name COLLATE NOCASE ASC, id ASC",
                                            sql_params(parent_id, node_id)));
    const std::size_t n = siblings.size();
    std::size_t at = n;
    if (target_id) {
        std::size_t g = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), *target_id) - siblings.begin());
        if (placement == "after") at = std::min(g + 1, n);
        else if (placement == "before") at = g;
    }
    siblings = collections_detail::insert_block(std::move(siblings), at, {node_id});
    LK_TRY(collections_detail::write_positions(db, "UPDATE nodes SET position=?1 WHERE id=?2", siblings));
    LK_TRY(tx.commit());
    return {};
}

}  // namespace lumarko
