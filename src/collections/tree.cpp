// The collection tree: listing, creating, renaming and deleting collections, the collections of
// given assets, pruning emptied collections and the navigation trees of the sidebars.
#include <algorithm>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "collections/collections.h"
#include "collections/internal.h"
#include "query/query.h"

namespace lumarko {

using collections_detail::collect_ids;

namespace {

constexpr std::string_view kEmptyName = "Der Sammlungsname darf nicht leer sein";
constexpr std::string_view kNotFound = "Sammlung nicht gefunden";
// As many ids as `query_asset_paths` binds per statement; far below SQLite's variable limit.
constexpr std::size_t kIdsPerStatement = 500;

// For statements that address one collection by id: zero changed rows means the id has no row.
// SQLite counts matched rows even when the value stays the same, so renaming to the current name
// still succeeds.
std::expected<void, std::string> one_row_changed(SqlResult<std::int64_t> changed) {
    if (!changed) return std::unexpected(sql_error_text(changed.error()));
    if (*changed != 1) return std::unexpected(std::string(kNotFound));
    return {};
}

struct CollectionTally {
    std::vector<CollectionNode> nodes;
    // Distinct live assets over all collections. An asset in three collections adds one here but
    // one to each of the three nodes, so this can be less than the sum of the node counts.
    std::int64_t collection_asset_count = 0;
};

// The collections with their counts and the count of assets in any, from the ids of all
// non-trashed assets in ascending order (one read of the membership table instead of two joins).
SqlResult<CollectionTally> query_collection_tally(SqlConnection& db, const std::vector<std::int64_t>& live_asset_ids) {
    CollectionTally tally;
    std::unordered_map<std::int64_t, std::int64_t> per_node;
    std::vector<std::int64_t> members;
    // Ids are rowids, mostly dense: a bit per id up to the largest answers each link at once
    // (sparse ids are searched in the sorted list instead).
    std::vector<bool> live;
    // The ascending order makes front() the smallest and back() the largest id, so these two
    // checks cover the whole list. The limit keeps the bitmap in proportion to the list: with
    // 1,000 live ids it is used up to a largest id of 81,536, about 10 KB; above that `live` stays
    // empty, which selects the sorted search below.
    if (!live_asset_ids.empty() && live_asset_ids.front() >= 0 &&
        live_asset_ids.back() <= 16 * static_cast<std::int64_t>(live_asset_ids.size()) + 65536) {
        live.resize(static_cast<std::size_t>(live_asset_ids.back()) + 1);
        for (std::int64_t id : live_asset_ids) live[static_cast<std::size_t>(id)] = true;
    }
    auto is_live = [&](std::int64_t id) {
        // Membership rows can name assets outside the live list, so the range is checked before
        // the bit is read.
        if (!live.empty()) return id >= 0 && static_cast<std::size_t>(id) < live.size() && live[static_cast<std::size_t>(id)];
        return std::binary_search(live_asset_ids.begin(), live_asset_ids.end(), id);
    };
    // Same length as `live`: an id that passed is_live is a valid index here too, and both are
    // empty in the sparse case.
    std::vector<bool> counted(live.size());
    auto pairs = db.query_rows("SELECT node_id, asset_id FROM node_assets", {}, [&](const Row& r) -> SqlResult<bool> {
        std::int64_t asset = LK_TRY(r.integer(1));
        if (!is_live(asset)) return true;
        ++per_node[LK_TRY(r.integer(0))];
        // Without a bitmap the ids are only gathered here, repeats included; the distinct count
        // follows after the read.
        if (live.empty()) members.push_back(asset);
        else if (!counted[static_cast<std::size_t>(asset)]) {
            counted[static_cast<std::size_t>(asset)] = true;
            ++tally.collection_asset_count;
        }
        return true;
    });
    if (!pairs) return std::unexpected(std::move(pairs).error());
    if (live.empty()) {
        // std::unique drops only neighbouring repeats, so the sort has to come first: {5, 9, 5}
        // becomes {5, 5, 9} and counts 2.
        std::sort(members.begin(), members.end());
        tally.collection_asset_count =
            static_cast<std::int64_t>(std::unique(members.begin(), members.end()) - members.begin());
    }
    auto nodes = query_collection_nodes(db, false);
    if (!nodes) return std::unexpected(std::move(nodes).error());
    for (auto& n : *nodes)
        if (auto it = per_node.find(n.id); it != per_node.end()) n.asset_count = it->second;
    tally.nodes = std::move(*nodes);
    return tally;
}

}  // namespace

std::expected<std::vector<CollectionNode>, std::string> list_collections(const std::filesystem::path& catalog) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    return LK_TRY(query_collection_nodes(db));
}

std::expected<std::int64_t, std::string> create_collection(const std::filesystem::path& catalog, std::string_view name,
                                                           std::optional<std::int64_t> parent_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    // `IS` also matches a NULL parent, which `=` never does, so top-level collections are numbered
    // among themselves. The new one goes last: after positions 0, 1 and 4 it gets 5. Without
    // siblings MAX is NULL and COALESCE gives 0.
    LK_TRY(db.execute("INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, COALESCE((SELECT "
                           "MAX(position)+1 FROM nodes WHERE parent_id IS ?1), 0), ?3)",
                           sql_params(parent_id, name, now_unix_seconds())));
    return db.last_insert_rowid();
}

std::expected<void, std::string> rename_collection(const std::filesystem::path& catalog, std::int64_t node_id,
                                                   std::string_view name) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty()) return std::unexpected(std::string(kEmptyName));
    return one_row_changed(db.execute("UPDATE nodes SET name=?1 WHERE id=?2", sql_params(trimmed, node_id)));
}

std::expected<void, std::string> delete_collection(const std::filesystem::path& catalog, std::int64_t node_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    return one_row_changed(db.execute("DELETE FROM nodes WHERE id=?1", sql_params(node_id)));
}

// Asks in batches, so 1,200 ids run as 500, 500 and 200. DISTINCT works only within one batch; the
// set merges collections found by several and puts the answer in ascending order. An empty list
// runs no statement and answers empty.
std::expected<std::vector<std::int64_t>, std::string> list_collections_of_assets(SqlConnection& db,
                                                                                 const std::vector<std::int64_t>& asset_ids) {
    std::set<std::int64_t> nodes;
    for (std::size_t start = 0; start < asset_ids.size(); start += kIdsPerStatement) {
        std::size_t n = std::min(kIdsPerStatement, asset_ids.size() - start);
        std::string sql = "SELECT DISTINCT node_id FROM node_assets WHERE asset_id IN (";
        SqlParams params;
        params.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            sql += i ? ",?" : "?";
            params.emplace_back(asset_ids[start + i]);
        }
        sql += ")";
        auto ids = LK_TRY(collect_ids(db, sql, params));
        nodes.insert(ids.begin(), ids.end());
    }
    return std::vector<std::int64_t>(nodes.begin(), nodes.end());
}

// Works in two phases: first the given collections and all their ancestors are gathered, then
// those without assets and without children are deleted until none is left to delete. Ancestors
// must be included because losing its last child can empty a parent. Answers the number of rows
// deleted.
std::expected<std::int64_t, std::string> prune_empty_collection(SqlConnection& db,
                                                                const std::vector<std::int64_t>& collection_ids) {
    std::vector<std::int64_t> stack(collection_ids.begin(), collection_ids.end());
    std::vector<std::int64_t> candidates;
    std::set<std::int64_t> seen;
    while (!stack.empty()) {
        std::int64_t id = stack.back();
        stack.pop_back();
        // Shared ancestors are walked once, and a parent chain that loops would still end.
        if (!seen.insert(id).second) continue;
        candidates.push_back(id);
        auto parent = db.query_row("SELECT parent_id FROM nodes WHERE id=?1", sql_params(id),
                                   [](const Row& r) { return r.opt_integer(0); });
        if (!parent) {
            // An id without a row has no parent to follow but stays a candidate.
            if (parent.error().is_no_row()) continue;
            return std::unexpected(sql_error_text(parent.error()));
        }
        if (*parent) stack.push_back(**parent);
    }
    auto test = LK_TRY(db.prepare("SELECT NOT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1) AND "
                                       "NOT EXISTS(SELECT 1 FROM nodes WHERE parent_id=?1)"));
    std::int64_t deleted = 0;
    // With 7 inside 4 inside 1 and no assets, 4 tests empty only after 7 is gone, and 1 only after
    // 4. So each deletion starts a new pass, which also avoids using the iterator that erase
    // invalidated. Every restart removes a candidate, so the loop ends.
    for (bool again = true; again;) {
        again = false;
        for (auto it = candidates.begin(); it != candidates.end(); ++it) {
            auto empty = read_single_row(test, sql_params(*it), [](const Row& r) { return r.integer(0); });
            // A test that fails counts as not empty.
            if (!empty || *empty == 0) continue;
            // An id without a row tests empty too, but no collection went.
            deleted += LK_TRY(db.execute("DELETE FROM nodes WHERE id=?1", sql_params(*it)));
            candidates.erase(it);
            again = true;
            break;
        }
    }
    return deleted;
}

std::expected<CatalogNavigation, std::string> load_catalog_navigation(const std::filesystem::path& catalog) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    CatalogNavigation n;
    // One snapshot for both trees, so their counts agree.
    LK_TRY(db.exec("BEGIN"));
    // Filled by the folder read and then used for the collection counts, so the folders must be
    // collected first. The tally relies on these ids being in ascending order.
    std::vector<std::int64_t> live_ids;
    n.folders = LK_TRY(collect_known_folders(db, &live_ids));
    auto tally = LK_TRY(query_collection_tally(db, live_ids));
    LK_TRY(db.exec("COMMIT"));
    n.nodes = std::move(tally.nodes);
    n.collection_asset_count = tally.collection_asset_count;
    return n;
}

}  // namespace lumarko
