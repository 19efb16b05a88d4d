// The collection tree: create, list, rename, delete, free names, pruning, and the collections
// of assets.
#include <sqlite3.h>

#include <fmt/format.h>

#include "catalog_files/internal.h"
#include "catalogue/internal.h"
#include "collections/collections.h"
#include "support/collections_fixture.h"

using namespace lumarko;
using collfx::Collections;
using nlohmann::json;

// Builds small collection trees in a catalogue database and checks what the commands answer
// against the rows they leave. Commands go through ok, fails and call, while functions such as
// unique_collection_name and prune_empty_collection are called directly on db. Outside the first
// test, node, add_asset and exec write the starting rows without the commands, so a failure points
// at the operation under test. The ids 1 to 5 expected in the first test rely on an empty nodes
// table and on the order of the creates.
TEST_F(Collections, CreateListRenameAndDeleteAnswerTheirTexts) {
    EXPECT_EQ(ok("create_collection", {{"name", "Reisen"}, {"parentId", nullptr}}), 1);
    EXPECT_EQ(ok("create_collection", {{"name", "Kind"}, {"parentId", 1}}), 2);
    // Sibling names clash without regard to case: "reisen" meets the "Reisen" already at the top
    // level.
    EXPECT_EQ(fails("create_collection", {{"name", "reisen"}, {"parentId", nullptr}}),
              "An dieser Stelle gibt es bereits eine Sammlung mit diesem Namen");
    EXPECT_EQ(fails("create_collection", {{"name", "Kind"}, {"parentId", 99}}), "Der angegebene Eintrag wurde im Katalog nicht gefunden");
    // The reply is compared as text, so the key order counts too. Both nodes are first among their
    // siblings and have position 0. The child is listed before its parent, so a reader of this
    // list must not expect parents first.
    EXPECT_EQ(call("list_collections").text,
              R"([{"id":2,"parent_id":1,"name":"Kind","position":0,"asset_count":0},)"
              R"({"id":1,"parent_id":null,"name":"Reisen","position":0,"asset_count":0}])");

    // Three spaces trim to nothing, so a blank name is refused just as an empty one would be.
    EXPECT_EQ(fails("rename_collection", {{"nodeId", 1}, {"name", "   "}}), "Der Sammlungsname darf nicht leer sein");
    EXPECT_EQ(fails("rename_collection", {{"nodeId", 99}, {"name", "Neu"}}), "Sammlung nicht gefunden");
    // Unicode white space goes at both ends; the create stores its name as given.
    EXPECT_EQ(ok("rename_collection", {{"nodeId", 2}, {"name", "\u3000Kind 2\u00a0"}}), nullptr);
    // The id is 3 because the two refused creates above used none up.
    EXPECT_EQ(ok("create_collection", {{"name", "  Reisen  "}, {"parentId", 2}}), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE id=2 AND name='Kind 2'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE id=3 AND name='  Reisen  '"), 1);

    // A new sibling goes after the largest position; deleting leaves the gap.
    EXPECT_EQ(ok("create_collection", {{"name", "Zwei"}, {"parentId", nullptr}}), 4);
    // Deleting 1 takes its child 2 and grandchild 3 along, which leaves node 4 alone at the top
    // level.
    EXPECT_EQ(ok("delete_collection", {{"nodeId", 1}}), nullptr);
    EXPECT_EQ(ok("create_collection", {{"name", "Drei"}, {"parentId", nullptr}}), 5);
    // "Reisen" held position 0 and "Zwei" got 1. "Drei" gets 1 + 1 = 2 although one sibling is
    // left; numbering by count would have given it 1, the position "Zwei" still has.
    EXPECT_EQ(tree(), (std::vector<std::string>{"4:0:1", "5:0:2"}));
    EXPECT_EQ(fails("delete_collection", {{"nodeId", 1}}), "Sammlung nicht gefunden");
}

TEST_F(Collections, ListCountsOnlyOwnMembersOutsideTheTrash) {
    auto a = add_asset("/m/a.jpg"), t = add_asset("/m/t.jpg", true);
    auto p = node("P"), c = node("C", p), only_trashed = node("T");
    // The trashed asset ?4 goes into two collections: alone in T, and beside the live asset in C.
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?3, ?4, 0, 0), "
         "(?5, ?4, 0, 0)",
         sql_params(c, a, only_trashed, t, c));
    auto listed = ok("list_collections");
    std::map<std::int64_t, std::int64_t> counts;
    // Keyed by id, so this test does not depend on the order of the list.
    for (auto& n : listed) counts[n["id"].get<std::int64_t>()] = n["asset_count"].get<std::int64_t>();
    // P stays at 0 although its child C has a countable member: counts are not summed up the tree.
    // C has two memberships but counts 1, and T counts 0 while still being listed.
    EXPECT_EQ(counts, (std::map<std::int64_t, std::int64_t>{{p, 0}, {c, 1}, {only_trashed, 0}}));
}

TEST_F(Collections, DeleteTakesTheSubtreeWithMembersAndSlideshowsButNotAssets) {
    auto a = add_asset("/m/a.jpg"), b = add_asset("/m/b.jpg");
    auto top = node("Oben"), mid = node("Mitte", top), low = node("Unten", mid), other = node("Andere");
    // Asset a is both in the doomed top node and in the unrelated "Andere"; b is in the lowest
    // node, two levels below the one deleted.
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?3, ?4, 0, 0), "
         "(?5, ?2, 0, 0)",
         sql_params(top, a, low, b, other));
    // The slideshow hangs on the middle node, so its rows go only if the delete reaches
    // descendants and not just the named node.
    exec("INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1, 0, 0)", sql_params(mid));
    exec("INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, 0)", sql_params(mid, b));

    EXPECT_EQ(ok("delete_collection", {{"nodeId", top}}), nullptr);
    EXPECT_EQ(ints("SELECT id FROM nodes"), (std::vector<std::int64_t>{other}));
    // The membership of a in "Andere" must survive: rows go by their node, not by the asset they
    // share with the deleted tree.
    EXPECT_EQ(ints("SELECT node_id FROM node_assets"), (std::vector<std::int64_t>{other}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM slideshow_projects"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM slideshow_project_assets"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2);
}

TEST_F(Collections, UniqueNameTrimsUnicodeAndCountsUp) {
    auto p = node("P");
    node("Sammlung", p);
    node("sammlung (1)", p);
    // The name is blank once U+2003 is trimmed, so the default "Sammlung" is used. That is taken,
    // and "sammlung (1)" takes the next one despite its small letter, which leaves "Sammlung (2)".
    EXPECT_EQ(unique_collection_name(db, p, " \u2003 "), "Sammlung (2)");
    EXPECT_EQ(unique_collection_name(db, p, "\u00a0Urlaub "), "Urlaub");
    // Top level and the parent's children are different sibling groups.
    EXPECT_EQ(unique_collection_name(db, std::nullopt, "p"), "p (1)");
    // "Sammlung" is in use under P, but not at the top level, so it comes back without a number.
    EXPECT_EQ(unique_collection_name(db, std::nullopt, "Sammlung"), "Sammlung");
}

TEST_F(Collections, PruneDeletesEmptiedCollectionsUpwardsOnly) {
    auto asset = add_asset("/m/a.jpg");
    // A chain A > B > C, plus an empty collection outside it.
    auto a = node("A"), b = node("B", a), c = node("C", b), empty_elsewhere = node("Leer");
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0)", sql_params(a, asset));
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0)", sql_params(c, asset));
    // C still has a member, so it stays, and nothing above it is looked at for removal.
    EXPECT_EQ(prune_empty_collection(db, {c}), 0);
    exec("DELETE FROM node_assets WHERE node_id=?1", sql_params(c));
    // C is now empty and goes; that leaves B with neither members nor children, so it goes as
    // well. A has its own member and ends the climb, which makes 2. The unknown id 12345 adds
    // nothing and raises no error.
    EXPECT_EQ(prune_empty_collection(db, {c, 12345}), 2);
    // "Leer" is just as empty but is neither a given id nor above one, so pruning must leave it
    // alone.
    EXPECT_EQ(ints("SELECT id FROM nodes ORDER BY id"), (std::vector<std::int64_t>{a, empty_elsewhere}));
}

TEST_F(Collections, CollectionsOfAssetsBindsLargeListsInChunks) {
    auto p = node("P"), q = node("Q");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 1200; ++i) ids.push_back(add_asset("/m/" + std::to_string(i) + ".jpg"));
    // P gets the first two assets and Q the one at index 1100, which lies beyond the first 600 ids
    // and so is found only if the later ones are bound too.
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?1, ?3, 0, 1), "
         "(?4, ?5, 0, 0)",
         sql_params(p, ids[0], ids[1], q, ids[1100]));
    EXPECT_EQ(list_collections_of_assets(db, {}), std::vector<std::int64_t>{});
    // P holds two of the three assets but appears once; the third is in no collection and adds
    // nothing.
    EXPECT_EQ(list_collections_of_assets(db, {ids[0], ids[1], ids[2]}), std::vector<std::int64_t>{p});
    // One statement with every id would pass this connection's variable limit.
    sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 600);
    auto all = list_collections_of_assets(db, ids);
    ASSERT_TRUE(all) << all.error();
    // Sorted here because the test sets no order for ids gathered from several statements.
    std::sort(all->begin(), all->end());
    EXPECT_EQ(*all, (std::vector<std::int64_t>{p, q}));
}

TEST_F(Collections, RemovingARootFolderDeletesCollectionsItLeavesEmpty) {
    const std::string F = (dir / "F").string();
    auto inside = add_asset(F + "/a.jpg"), inside2 = add_asset(F + "/sub/b.jpg"), outside = add_asset("/woanders/c.jpg");
    exec("INSERT INTO roots(path, display_name) VALUES(?1, 'F')", sql_params(F));
    // "Oben" has no members of its own, just the child "Nur F", whose two assets both lie under F.
    // "Gemischt" also holds a file from elsewhere.
    auto top = node("Oben"), only_folder = node("Nur F", top), mixed = node("Gemischt");
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?1, ?3, 0, 1), "
         "(?4, ?2, 0, 0), (?4, ?5, 0, 1)",
         sql_params(only_folder, inside, inside2, mixed, outside));
    auto removed = call("remove_root_folder", {{"path", F}});
    ASSERT_TRUE(removed.ok) << removed.text;
    // Losing F empties "Nur F", and its removal then empties "Oben", so both go. "Gemischt" keeps
    // the outside file and stays.
    EXPECT_EQ(ints("SELECT id FROM nodes"), (std::vector<std::int64_t>{mixed}));
    EXPECT_EQ(ints("SELECT asset_id FROM node_assets"), (std::vector<std::int64_t>{outside}));
}

TEST_F(Collections, NavigationHoldsTreeFoldersAndCollectedCount) {
    auto a = add_asset("/m/a.jpg"), b = add_asset("/m/b.jpg");
    auto p = node("P"), c = node("C", p);
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0), (?3, ?2, 0, 0), "
         "(?3, ?4, 0, 1)",
         sql_params(p, a, c, b));
    auto nav = ok("catalog_navigation");
    EXPECT_EQ(nav["nodes"].size(), 2u);
    // There are three memberships but two distinct assets: a is in both P and C and counts once.
    EXPECT_EQ(nav["collection_asset_count"], 2);
    EXPECT_FALSE(nav["folders"].empty());
}

// The navigation counts its collections from one read of the memberships; the collection list
// and the collected count still join. Both must agree on trashed members, shared members,
// equal names and positions under different parents, and files of one folder not in a row.
TEST_F(Collections, NavigationCountsAgreeWithTheJoinedReads) {
    exec("INSERT INTO roots(path, display_name) VALUES('/m', 'M')");
    std::vector<std::int64_t> assets;
    // i % 4 spreads neighbouring ids over four folders, so the files of one folder are never
    // consecutive. i % 7 == 3 trashes nine of the sixty: 3, 10, 17 and so on to 59.
    for (int i = 0; i < 60; ++i)
        assets.push_back(add_asset(fmt::format("/m/{}/f{}.jpg", i % 4, i), /*trashed=*/i % 7 == 3));
    std::vector<std::int64_t> nodes;
    // Positions run from 5 down to 0, the reverse of creation, so sorting by id would give a
    // different order.
    for (int i = 0; i < 6; ++i) nodes.push_back(node(fmt::format("A{}", i), std::nullopt, 5 - i));
    // Children named "B" or "b" all sit at position 1 under different parents, which leaves a sort
    // by position and name with ties to settle.
    for (int i = 0; i < 6; ++i) nodes.push_back(node(i % 2 ? "b" : "B", nodes[i], 1));
    // Node n starts at asset n % 3 and steps by n + 2, so the members overlap: node 0 takes 0, 2,
    // 4 and node 1 takes 1, 4, 7, sharing asset 4.
    for (std::size_t n = 0; n < nodes.size(); ++n)
        for (std::size_t a = n % 3; a < assets.size(); a += n + 2)
            exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0)",
                 sql_params(nodes[n], assets[a]));
    auto nav = ok("catalog_navigation");
    // Arrays compare element by element, so the order of the nodes must match as well as their
    // counts.
    EXPECT_EQ(nav["nodes"], ok("list_collections"));
    EXPECT_EQ(nav["collection_asset_count"], *lumarko::query_collection_asset_count(db));
    // Two reads that both gave 0 would also agree, so the count has to be above zero for the line
    // before to mean anything.
    EXPECT_GT(nav["collection_asset_count"].get<int>(), 0);
    // Stays 0 if the folder is absent from the reply, which then fails below: of the 15 files in
    // /m/1, 17 and 45 are trashed, leaving 13.
    std::int64_t in_folder_1 = 0;
    for (const auto& f : nav["folders"])
        if (f["path"] == "/m/1") in_folder_1 = f["asset_count"];
    EXPECT_EQ(in_folder_1, count("SELECT COUNT(*) FROM assets WHERE path LIKE '/m/1/%' AND trash_original_path IS NULL"));
}
