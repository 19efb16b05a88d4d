// The manual order of the assets of a collection (positions of its memberships) and of a folder
// view (rows of folder_asset_order under the folder's slash-form key): listing, storing, and
// moving dragged assets as one block before or after a target.
#include <algorithm>
#include <unordered_set>

#include "base/messages.h"
#include "collections/collections.h"
#include "collections/internal.h"
#include "query/query.h"

namespace lumarko {

using collections_detail::collect_ids;
using collections_detail::insert_block;
using collections_detail::write_positions;

namespace {

// Treats an order as a list of asset ids in which the index of an id becomes its position. A drag
// takes the same path for both kinds: read the order, split it into the dragged block and the
// rest, find the target in the rest, insert the block there and write the whole sequence.
// Collections update their membership rows inside one transaction around read and write. Folders
// go through store_folder_asset_order, which begins a transaction of its own. Functions given a
// catalogue path open their own connection.
constexpr std::string_view kDraggedNotMembers = "Die gezogenen Medien gehören nicht zu dieser Sammlung";
constexpr std::string_view kDraggedNotInFolder = "Die gezogenen Dateien gehören nicht zu diesem Ordner";
constexpr std::string_view kTargetNotInFolder = "Zieldatei nicht in diesem Ordner gefunden";
// An update, not an insert: an id that is no member matches no row, so ordering can't add a
// membership.
constexpr std::string_view kSetMemberPosition = "UPDATE node_assets SET position=?1 WHERE asset_id=?2 AND node_id=?3";

struct Split {
    std::vector<std::int64_t> block;  // the dragged ids in the order's own sequence
    std::vector<std::int64_t> rest;
};
// Both parts keep the sequence of the order, not that of the drag: 1 2 3 4 5 with 4 and 2 dragged
// gives the block 2 4 and the rest 1 3 5. A dragged id that the order lacks ends up in neither
// part, which is how the callers notice it.
Split split_dragged(const std::vector<std::int64_t>& order, const std::unordered_set<std::int64_t>& dragged) {
    Split s;
    for (std::int64_t id : order) (dragged.contains(id) ? s.block : s.rest).push_back(id);
    return s;
}

std::optional<std::size_t> index_of(const std::vector<std::int64_t>& ids, std::int64_t id) {
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end()) return std::nullopt;
    return static_cast<std::size_t>(it - ids.begin());
}

}  // namespace

// The asset id settles equal positions, which can arise when set_collection_asset_order gets only
// some of the members.
std::expected<std::vector<std::int64_t>, std::string> list_collection_asset_order(const std::filesystem::path& catalog,
                                                                                  std::int64_t node_id) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    return LK_TRY(collect_ids(db, "SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position ASC, asset_id ASC",
                                   sql_params(node_id)));
}

// With members 10, 11, 12 at 0, 1, 2, the list 12, 10 puts 12 at 0 and 10 at 1, while 11 stays at
// 1. The listing then gives 12, 10, 11.
std::expected<void, std::string> set_collection_asset_order(const std::filesystem::path& catalog, std::int64_t node_id,
                                                            const std::vector<std::int64_t>& asset_ids) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    // Ids that are no members still use up their index.
    LK_TRY(write_positions(db, kSetMemberPosition, asset_ids, node_id));
    LK_TRY(tx.commit());
    return {};
}

std::expected<void, std::string> reorder_collection_assets(const std::filesystem::path& catalog, std::int64_t node_id,
                                                           const std::vector<std::int64_t>& dragged,
                                                           std::int64_t target_id, bool place_after) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    // Takes the write lock before reading, so no other connection can change the order between the
    // read and the write below.
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    auto order = LK_TRY(
        collect_ids(db, "SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position, asset_id", sql_params(node_id)));
    std::unordered_set<std::int64_t> set(dragged.begin(), dragged.end());
    // Dropping the block onto one of its own members changes nothing and succeeds. Without this
    // test the target would be missing from the rest and be reported as an error.
    if (set.contains(target_id)) return {};
    Split s = split_dragged(order, set);
    // Dragged ids that are no members are ignored, as long as one is.
    if (s.block.empty()) return std::unexpected(std::string(kDraggedNotMembers));
    // The index counts in the rest, without the dragged ids. For 1 2 3 4 5 with 2 and 4 dragged to
    // 5, the rest is 1 3 5 and the index 2: before gives 1 3 2 4 5, after gives 1 3 5 2 4.
    auto at = index_of(s.rest, target_id);
    if (!at) return std::unexpected(target_not_in_collection_error());
    LK_TRY(write_positions(db, kSetMemberPosition, insert_block(std::move(s.rest), *at + (place_after ? 1 : 0), s.block),
                                node_id));
    LK_TRY(tx.commit());
    return {};
}

std::expected<std::vector<std::int64_t>, std::string> list_folder_asset_ids(SqlConnection& db, std::string_view folder_path,
                                                                            bool include_subfolders) {
    return LK_TRY(query_folder_asset_ids(db, folder_path, include_subfolders));
}

// The connection must have no open transaction, since SQLite does not nest them. An empty list
// only deletes, which leaves the folder without stored positions.
std::expected<void, std::string> store_folder_asset_order(SqlConnection& db, std::string_view folder_path,
                                                          const std::vector<std::int64_t>& asset_ids) {
    const std::string key = PathKey(folder_path).text();
    // Deletion and inserts share one transaction, so a failed insert is never committed as a
    // half-written order.
    auto tx = LK_TRY(Transaction::begin_immediate(db));
    (void)LK_TRY(db.execute("DELETE FROM folder_asset_order WHERE folder_path=?1", sql_params(key)));
    auto insert = LK_TRY(db.prepare("INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES(?1, ?2, ?3)"));
    for (std::size_t i = 0; i < asset_ids.size(); ++i) {
        LK_TRY(insert.bind(sql_params(key, asset_ids[i], static_cast<std::int64_t>(i))));
        auto s = insert.step();
        // Reset comes before the error check, so the statement is released on failure too; SQLite
        // also refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
        if (!s) return std::unexpected(sql_error_text(s.error()));
    }
    LK_TRY(tx.commit());
    return {};
}

std::expected<void, std::string> set_folder_asset_order(const std::filesystem::path& catalog, std::string_view folder_path,
                                                        const std::vector<std::int64_t>& asset_ids) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    return store_folder_asset_order(db, folder_path, asset_ids);
}

std::expected<void, std::string> apply_folder_reorder(const std::filesystem::path& catalog, std::string_view folder_path,
                                                      const std::vector<std::int64_t>& dragged, std::int64_t target_id,
                                                      bool place_after, bool include_subfolders,
                                                      const std::optional<std::vector<std::int64_t>>& initial_order) {
    auto db = LK_TRY(open_catalog_connection(catalog));
    auto listing = LK_TRY(list_folder_asset_ids(db, folder_path, include_subfolders));
    std::vector<std::int64_t> base;
    // Without a shown order the listing itself is the base of the move.
    if (!initial_order) {
        base = std::move(listing);
    } else {
        // The shown order first (ids of the folder only, each once), then the rest of the listing.
        std::unordered_set<std::int64_t> in_listing(listing.begin(), listing.end()), taken;
        base.reserve(listing.size());
        // With the listing 1 2 3 4 and the shown order 3 9 1 3, this loop takes 3 1 and the next
        // one appends 2 4. Assets the view did not show thus keep a place behind the shown ones.
        for (std::int64_t id : *initial_order)
            if (in_listing.contains(id) && taken.insert(id).second) base.push_back(id);
        for (std::int64_t id : listing)
            if (taken.insert(id).second) base.push_back(id);
    }
    std::unordered_set<std::int64_t> set(dragged.begin(), dragged.end());
    // Here too a drop onto the block itself succeeds, and the shown order is not stored either.
    if (set.contains(target_id)) return {};
    Split s = split_dragged(base, set);
    // Unlike a collection drag, every dragged asset must lie in the folder.
    if (s.block.empty() || s.block.size() < set.size()) return std::unexpected(std::string(kDraggedNotInFolder));
    auto at = index_of(s.rest, target_id);
    if (!at) return std::unexpected(std::string(kTargetNotInFolder));
    // Stores the full sequence under this folder's key, including assets from subfolders when the
    // listing covered them.
    return store_folder_asset_order(db, folder_path, insert_block(std::move(s.rest), *at + (place_after ? 1 : 0), s.block));
}

}  // namespace lumarko
