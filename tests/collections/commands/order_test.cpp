// Membership of collections and the manual order of collections and folder views.
#include "collections/collections.h"
#include "support/collections_fixture.h"

using namespace lumarko;
using collfx::Collections;
using nlohmann::json;

namespace {

using Ids = std::vector<std::int64_t>;

// Gives each test four assets and one empty collection. The tests change the membership through
// the commands and then look at it from two sides: positions() reads the stored numbers, order()
// asks the command for the resulting sequence of ids.
struct Members : Collections {
    std::int64_t a = 0, b = 0, c = 0, d = 0, n = 0;
    void SetUp() override {
        // The base fixture comes first, since the assets and the collection are added to the
        // catalogue it prepares.
        Collections::SetUp();
        a = add_asset("/m/a.jpg");
        b = add_asset("/m/b.jpg");
        c = add_asset("/m/c.jpg");
        d = add_asset("/m/d.jpg");
        n = node("Reisen");
    }
    // Sorted by asset id and not by position, so each slot belongs to a fixed member: with a, b
    // and c as members, {2, 1, 0} means a is at 2, b at 1 and c at 0. A removed member has no
    // slot.
    Ids positions() {
        return ints("SELECT position FROM node_assets WHERE node_id=?1 ORDER BY asset_id", sql_params(n));
    }
    Ids order() { return ok("list_collection_asset_order", {{"nodeId", n}}).get<Ids>(); }
};

}  // namespace

TEST_F(Members, AddingAppendsNewMembersOnceAndAllOrNothing) {
    // The second a in the list is skipped, so the reply counts four new members, not five list
    // entries.
    EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", {a, b, c, d, a}}}), 4);
    EXPECT_EQ(positions(), (Ids{0, 1, 2, 3}));
    // An asset that is already a member adds nothing and is no error. An empty list is likewise
    // answered with 0.
    EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", {a}}}), 0);
    EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", json::array()}}), 0);

    auto other = node("Andere");
    // a could be added, but the unknown id after it fails the whole call. The count of 0 below
    // shows that a was not kept either.
    EXPECT_EQ(fails("add_assets_to_collection", {{"nodeId", other}, {"assetIds", {a, 999999}}}),
              "Der angegebene Eintrag wurde im Katalog nicht gefunden");
    EXPECT_EQ(fails("add_assets_to_collection", {{"nodeId", 424242}, {"assetIds", {a}}}), "Der angegebene Eintrag wurde im Katalog nicht gefunden");
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets WHERE node_id=?1", sql_params(other)), 0);

    // Removing leaves gaps; the next member goes after the largest position.
    EXPECT_EQ(ok("remove_assets_from_collection", {{"nodeId", n}, {"assetIds", {b, 999999, b}}}), 1);
    // With b and d gone, a is at 0 and c at 2. The next free position is the largest plus one, 3;
    // counting the members would give 2 and collide with c.
    EXPECT_EQ(ok("remove_assets_from_collection", {{"nodeId", n}, {"assetIds", {d}}}), 1);
    EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", {b}}}), 1);
    EXPECT_EQ(positions(), (Ids{0, 3, 2}));
    // Removing members touches the membership only; the collection itself stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE id=?1", sql_params(n)), 1);
}

// Every case starts from the order a, b, c, d and is checked as a string of letters, which keeps
// the table readable. Failures share the table, so the expected text is either an order or a
// message.
TEST_F(Members, ReorderMovesTheDraggedMembersAsOneBlock) {
    struct Case {
        Ids dragged;
        char target;
        bool after;
        std::string expected;  // order, or the error text
    };
    ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", {a, b, c, d}}});
    // x stands for an id that is not a member, so the table can name a missing target.
    std::map<char, std::int64_t> id{{'a', a}, {'b', b}, {'c', c}, {'d', d}, {'x', 999999}};
    auto letters = [&](const Ids& ids) {
        std::string s;
        for (auto v : ids)
            for (auto& [k, i] : id)
                if (i == v) s += k;
        return s;
    };
    // The block keeps the order shown, not the order of the drag list: {d, b} before a gives b, d,
    // a, c. Unknown ids are dropped as long as one member remains, so {b, 999999} after d gives a,
    // c, d, b. If none remains, the call is refused. A target inside the block changes nothing.
    const std::vector<Case> cases = {
        {{d, b}, 'a', false, "bdac"},
        {{d, b}, 'a', true, "abdc"},
        {{b, 999999}, 'd', true, "acdb"},
        {{999999}, 'a', false, "Die gezogenen Medien gehören nicht zu dieser Sammlung"},
        {{b}, 'x', false, "Zielbild nicht in der Sammlung gefunden"},
        {{b, c}, 'c', false, "abcd"},
    };
    for (const auto& t : cases) {
        // The earlier case may have changed the order, so it is set back before each one.
        ok("set_collection_asset_order", {{"nodeId", n}, {"assetIds", {a, b, c, d}}});
        // The raw call is used because the table mixes successes and refusals; the reply itself
        // decides which check applies.
        auto r = call("reorder_assets", {{"nodeId", n}, {"assetIds", t.dragged}, {"targetAssetId", id[t.target]},
                                         {"placeAfter", t.after}});
        if (r.ok) {
            EXPECT_EQ(r.text, "null");
            EXPECT_EQ(letters(order()), t.expected) << "onto " << t.target;
        } else {
            EXPECT_EQ(r.reply, t.expected) << "onto " << t.target;
            // A refused reorder must leave the stored order as it was.
            EXPECT_EQ(letters(order()), "abcd");
        }
    }
    // After a reorder the collection is numbered without gaps.
    ok("reorder_assets", {{"nodeId", n}, {"assetIds", {a}}, {"targetAssetId", d}, {"placeAfter", true}});
    // Moving a behind d gives b, c, d, a, stored as 0 to 3.
    EXPECT_EQ(ints("SELECT position FROM node_assets WHERE node_id=?1 ORDER BY position", sql_params(n)), (Ids{0, 1, 2, 3}));
}

TEST_F(Members, StoringAnOrderKeepsTheIndexOfEveryListedId) {
    ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", {a, b, c}}});
    // The index in the list becomes the position: c gets 0 and a gets 2, although only two of the
    // three ids are members.
    EXPECT_EQ(ok("set_collection_asset_order", {{"nodeId", n}, {"assetIds", {c, 999999, a}}}), nullptr);
    // b is not listed and keeps its position 1; the unknown id uses up index 1 too.
    EXPECT_EQ(positions(), (Ids{2, 1, 0}));
    EXPECT_EQ(order(), (Ids{c, b, a}));
    // An unknown collection gives an empty list, not an error.
    EXPECT_EQ(ok("list_collection_asset_order", {{"nodeId", 4711}}), json::array());
}

TEST_F(Members, OwnOrderWithSubcollectionsListsOwnMembersFirstThenEachSubcollectionInItsOrder) {
    // Reisen: a, b; its children "Zweig" (position 0, with the grandchild "Spross") and "Ast"
    // (position 1); c is in two of them and takes its first place.
    auto e = add_asset("/m/e.jpg"), f = add_asset("/m/f.jpg");
    // Ast is created first and also sorts first by name, but has the higher position. Zweig can
    // come before Ast in the view only if the position decides.
    auto ast = node("Ast", n, 1), zweig = node("Zweig", n, 0), spross = node("Spross", zweig, 0);
    ok("add_assets_to_collection", {{"nodeId", n}, {"assetIds", {a, b}}});
    // c and a are already listed by the time Ast is reached, so it adds only d to the combined
    // view.
    ok("add_assets_to_collection", {{"nodeId", ast}, {"assetIds", {d, c, a}}});
    ok("add_assets_to_collection", {{"nodeId", zweig}, {"assetIds", {e, c}}});
    ok("add_assets_to_collection", {{"nodeId", spross}, {"assetIds", {f}}});
    ok("set_collection_asset_order", {{"nodeId", n}, {"assetIds", {b, a}}});
    ok("set_collection_asset_order", {{"nodeId", zweig}, {"assetIds", {c, e}}});
    const json scope = {{"collectionId", n}, {"includeSubfolders", true}};
    // The same scope is listed under different sort names, so only the sort order differs between
    // the calls.
    auto listed = [&](const std::string& sort) {
        json args = scope;
        args["query"] = "";
        args["sortOrder"] = sort;
        return ok("list_asset_ids", args).get<Ids>();
    };
    // The walk goes depth first: own members b, a; then Zweig with c, e; then its child Spross
    // with f; and last Ast with d.
    EXPECT_EQ(listed("manual"), (Ids{b, a, c, e, f, d}));
    // Descending is the exact reverse of the finished list. Walking the collections backwards
    // would instead place the repeated members c and a elsewhere.
    EXPECT_EQ(listed("manual_desc"), (Ids{d, f, e, c, a, b}));
    // A page of the grid reads the same order.
    json page = scope;
    page.update({{"query", ""}, {"sortOrder", "manual"}, {"offset", 1}, {"limit", 3}});
    Ids ids;
    for (const auto& item : ok("list_assets", page)) ids.push_back(item.at("id").get<std::int64_t>());
    // Offset 1 skips b and limit 3 takes a, c, e. Paging therefore has to come after repeated
    // members are removed.
    EXPECT_EQ(ids, (Ids{a, c, e}));
    // A reorder of the own members shows at once in the view with the subcollections.
    ok("reorder_assets", {{"nodeId", n}, {"assetIds", {b}}, {"targetAssetId", a}, {"placeAfter", true}});
    EXPECT_EQ(listed("manual"), (Ids{a, b, c, e, f, d}));
}

// The order of a folder is kept in its own table under a cleaned path, and files without a stored
// place follow by id. The test first settles which spellings mean the same folder, then checks
// that refused calls leave the stored order alone.
TEST_F(Members, FolderOrderIsStoredUnderThePathKeyAndListsTheRestById) {
    const std::string F = "/bilder/F";
    // Clears the four assets of the fixture, so only the files added below are in the catalogue.
    exec("DELETE FROM assets");
    auto fa = add_asset(F + "/a.jpg"), fb = add_asset(F + "/b.jpg"), fc = add_asset(F + "/c.jpg"),
         fd = add_asset(F + "/d.jpg"), sub = add_asset(F + "/sub/e.jpg"), outside = add_asset("/bilder/G/x.jpg");
    // Nothing is stored yet, so the ids decide. The file in the subfolder is left out because
    // subfolders are off.
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", false}}), (Ids{fa, fb, fc, fd}));
    // Only c and a get a stored place, and the path ends in a slash. The next call asks without
    // the slash and has to find them.
    EXPECT_EQ(ok("set_folder_asset_order", {{"folderPath", F + "/"}, {"assetIds", {fc, fa}}}), nullptr);
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", false}}), (Ids{fc, fa, fb, fd}));
    // Doubled and trailing slashes are cleaned when reading as well. With subfolders on, the file
    // below F joins the unstored rest at the end.
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", "/bilder//F/"}, {"includeSubfolders", true}}),
              (Ids{fc, fa, fb, fd, sub}));
    // "\" is a name character: the back-slash spelling names another folder.
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", "\\bilder\\F\\"}, {"includeSubfolders", true}}),
              json::array());
    // Both rows are stored under the path without the trailing slash.
    EXPECT_EQ(ints("SELECT COUNT(*) FROM folder_asset_order WHERE folder_path=?1", sql_params(F)), (Ids{2}));
    // Folder paths are case-sensitive, so f is another folder than F and lists nothing.
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", "/bilder/f"}, {"includeSubfolders", true}}), json::array());

    // One foreign file refuses the whole drag even though fb belongs to the folder. The collection
    // reorder is more lenient and drops unknown ids.
    EXPECT_EQ(fails("reorder_folder_assets", {{"folderPath", F}, {"assetIds", {fb, outside}}, {"targetAssetId", fa},
                                              {"placeAfter", false}, {"includeSubfolders", false}}),
              "Die gezogenen Dateien gehören nicht zu diesem Ordner");
    // The target must be part of the view: with subfolders off, a file in /sub cannot be dropped
    // onto.
    EXPECT_EQ(fails("reorder_folder_assets", {{"folderPath", F}, {"assetIds", {fb}}, {"targetAssetId", sub},
                                              {"placeAfter", false}, {"includeSubfolders", false}}),
              "Zieldatei nicht in diesem Ordner gefunden");
    // The flag has no default, neither here nor in the reorder, because it decides which files
    // make up the view.
    EXPECT_EQ(fails("list_folder_asset_order", {{"folderPath", F}}),
              "invalid args `includeSubfolders` for command `list_folder_asset_order`: command list_folder_asset_order "
              "missing required key includeSubfolders");
    EXPECT_EQ(fails("reorder_folder_assets",
                    {{"folderPath", F}, {"assetIds", {fb}}, {"targetAssetId", fa}, {"placeAfter", false}}),
              "invalid args `includeSubfolders` for command `reorder_folder_assets`: command reorder_folder_assets "
              "missing required key includeSubfolders");
    // A failed store keeps the previous order.
    EXPECT_EQ(fails("set_folder_asset_order", {{"folderPath", F}, {"assetIds", {fb, fb}}}),
              "Dieser Eintrag ist im Katalog bereits vorhanden");
    // fb is valid and comes first, so it could already have been written when the unknown id
    // fails. The old order has to come back in full.
    EXPECT_EQ(fails("set_folder_asset_order", {{"folderPath", F}, {"assetIds", {fb, 999999}}}),
              "Der angegebene Eintrag wurde im Katalog nicht gefunden");
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", false}}), (Ids{fc, fa, fb, fd}));
}

// The client passes the order it shows as initialOrder, and the drag is applied to that, not to
// the stored order. Each step below builds on the order left by the one before.
TEST_F(Members, FolderReorderStartsFromTheShownOrder) {
    exec("DELETE FROM assets");
    const std::string F = "/bilder/F";
    Ids ids;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) ids.push_back(add_asset(F + "/" + name));
    auto sub = add_asset(F + "/sub/5.jpg");
    auto reorder = [&](Ids dragged, std::int64_t target, bool after, bool subfolders, json initial) {
        return ok("reorder_folder_assets", {{"folderPath", F}, {"assetIds", dragged}, {"targetAssetId", target},
                                            {"placeAfter", after}, {"includeSubfolders", subfolders},
                                            {"initialOrder", initial}});
    };
    // The given order is cleaned first: the unknown id and the second 4.jpg are dropped, and the
    // missing files follow by id. That gives 4, 2, 1, 3; moving 3 before 4 then gives 3, 4, 2, 1.
    EXPECT_EQ(reorder({ids[2]}, ids[3], false, false, Ids{ids[3], 999999, ids[1], ids[3]}), nullptr);
    EXPECT_EQ(ints("SELECT asset_id FROM folder_asset_order WHERE folder_path=?1 ORDER BY position", sql_params(F)),
              (Ids{ids[2], ids[3], ids[1], ids[0]}));
    // Null means the view already shows the manual order; dragging onto itself stores nothing.
    reorder({ids[0]}, ids[2], true, false, nullptr);
    // From 3, 4, 2, 1 the file 1.jpg moves behind 3.jpg, which gives 3, 1, 4, 2.
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", false}}),
              (Ids{ids[2], ids[0], ids[3], ids[1]}));
    // The target is itself part of the dragged block, so there is no place to move to and the
    // order stays.
    reorder({ids[0], ids[1]}, ids[1], true, false, nullptr);
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", false}}),
              (Ids{ids[2], ids[0], ids[3], ids[1]}));
    // A reorder with subfolders holds them; the view without them keeps the relative order.
    reorder({sub}, ids[2], false, true, nullptr);
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", false}}),
              (Ids{ids[2], ids[0], ids[3], ids[1]}));
    // The subfolder file was dropped before 3.jpg and leads here, while the view without
    // subfolders just skips it.
    EXPECT_EQ(ok("list_folder_asset_order", {{"folderPath", F}, {"includeSubfolders", true}}),
              (Ids{sub, ids[2], ids[0], ids[3], ids[1]}));
}
