// Places: the component rules, the list steps they are built from, the place tree and the
// remembered place names through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "location_tree/catalogue_reads.h"
#include "location_tree/location_tree.h"
#include "support/query_fixture.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;
using Parts = std::vector<std::string>;
using Views = std::vector<std::string_view>;

TEST(ListSteps, SplitsAndTrims) {
    // Empty parts are kept at this step; dropping them is left to collect_trimmed_parts.
    EXPECT_EQ(collect_text_split_parts("a›b››c", "›"), (Views{"a", "b", "", "c"}));
    // Even an empty text gives one part, so the result is never an empty list here.
    EXPECT_EQ(collect_text_split_parts("", "›"), (Views{""}));
    // Unlike the text split, this one returns the parts from last to first. Comma lists name the
    // smallest place first, so reversing them puts the widest in front. Spaces stay on the parts.
    EXPECT_EQ(collect_char_split_parts("Mitte, Berlin,,DE", ','), (Views{"DE", "", " Berlin", "Mitte"}));
    EXPECT_EQ(collect_char_split_parts("Berlin", ','), (Views{"Berlin"}));
    // The number says how many parts are taken from the end; the unsplit rest in front is left
    // out. With 1, "Weg 1, Stadt, Land" gives just " Land".
    EXPECT_EQ(collect_char_splitn_parts("Weg 1, Stadt, Land", ',', 1), (Views{" Land"}));
    // The text ends in a comma, so its last part is the empty one behind it and not "Berlin".
    EXPECT_EQ(collect_char_splitn_parts("Berlin,", ',', 1), (Views{""}));
    EXPECT_EQ(collect_char_splitn_parts("a,b,c", ',', 2), (Views{"c", "b"}));
    // Trimming covers Unicode blanks such as U+00A0 and U+3000. A part that is blank afterwards is
    // dropped.
    EXPECT_EQ(collect_trimmed_parts(Views{" a", "", "\u00A0\t", "b\u3000"}), (Parts{"a", "b"}));
}

TEST(LocationComponents, NameWinsThenAddressForms) {
    struct Case {
        std::string_view address, name;
        // The parts run from the widest place to the narrowest.
        Parts want;
    };
    // A non-blank name is split at commas and reversed. Otherwise an address with "›" is taken in
    // its own order, without a leading "Europa" when more follows; "Europa" alone stays. An
    // address with commas gives only its last part, so "Musterweg 1, 12345 Musterstadt,
    // Deutschland" becomes "Deutschland" and "Berlin," becomes nothing. An address with neither
    // separator is used whole.
    const Case cases[] = {
        {"", "Mitte, Berlin, Deutschland", {"Deutschland", "Berlin", "Mitte"}},
        {"Zuhause", "  Berlin ,Deutschland ", {"Deutschland", "Berlin"}},
        {"Europa › Deutschland › Berlin", "", {"Deutschland", "Berlin"}},
        {" EUROPA ›  › Deutschland", " \t", {"Deutschland"}},
        {"Musterweg 1, 12345 Musterstadt, Deutschland", "", {"Deutschland"}},
        {"Zuhause", "", {"Zuhause"}},
        {"Europa", "", {"Europa"}},
        {"Berlin,", "", {}},
        {"Zuhause", " , ,", {}},         // a non-blank name wins even when it yields nothing
        {"SÜDAMERIKA › Peru", "", {"SÜDAMERIKA", "Peru"}},  // only ASCII letters compare without case
        {"Südamerika › Peru", "", {"Peru"}},
        {"", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(location_components(c.address, c.name), c.want) << c.address << " / " << c.name;
}

TEST(LocationTree, CountsGroupsAlongTheirPaths) {
    testing::QueryCatalogue cat;
    cat.add("/t/1.jpg", "location_name='Berlin, Deutschland'");
    // Differs from the first row only in case and must land in the same buckets, since the keys
    // are lower case.
    cat.add("/t/2.jpg", "location_name='BERLIN, DEUTSCHLAND'");
    cat.add("/t/3.jpg", "location_address='Deutschland › Berlin'");
    // The part after the comma is blank, so this asset has no components and appears in no bucket.
    cat.add("/t/4.jpg", "location_address='Berlin,'");
    // The name is not blank and therefore wins, although it yields no parts. The address is not
    // used instead, so there is no bucket for Paris.
    cat.add("/t/5.jpg", "location_name=' , ', location_address='Paris'");
    // A trashed asset is left out of the counts; with it Berlin would have 4.
    cat.add("/t/6.jpg", "location_name='Berlin, Deutschland', trash_original_path='/t/6.jpg'");
    cat.add("/t/7.jpg");
    cat.add("/t/8.jpg", "location_address='Europa'");
    auto tree = build_location_buckets(cat.db());
    ASSERT_TRUE(tree) << tree.error();
    ASSERT_EQ(tree->size(), 3u);
    // An asset counts in every bucket along its path, so Deutschland has 3 although all three
    // assets lie in Berlin. A key is the lower-case path joined with " › " behind "place:", and a
    // parent comes before its children.
    EXPECT_EQ((*tree)[0], (LocationBucket{"place:deutschland", std::nullopt, "Deutschland", 3}));
    EXPECT_EQ((*tree)[1], (LocationBucket{"place:deutschland › berlin", "place:deutschland", "Berlin", 3}));
    EXPECT_EQ((*tree)[2], (LocationBucket{"place:europa", std::nullopt, "Europa", 1}));

    cat.exec("DROP TABLE assets");
    // A failed query is returned as an error, not as an empty tree that would look like a
    // catalogue without places.
    EXPECT_FALSE(build_location_buckets(cat.db()));
}

class PlaceCommands : public ::testing::Test {
protected:
    // The commands open the catalogue through the state's path. It must point to the same file as
    // cat, so that changes made by direct SQL and by commands are visible to each other. Only
    // ids[2] and ids[3] start with a place.
    PlaceCommands() : state(std::make_shared<AppState>()) {
        state->catalog_path = cat.file();
        h.app().register_state(state);
        for (std::string n : {"a", "b", "c", "d", "e"}) ids.push_back(cat.add("/t/" + n + ".jpg"));
        cat.exec("UPDATE assets SET location_name='Mitte, Berlin, Deutschland' WHERE id=" + std::to_string(ids[2]));
        cat.exec("UPDATE assets SET location_name='Berlin, Deutschland' WHERE id=" + std::to_string(ids[3]));
    }
    json ok(const std::string& name, json args = json::object()) {
        auto a = h.call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        return a.reply;
    }
    // An error reply is normally a JSON string and is returned without its quotes; anything else
    // comes back as raw text.
    std::string fails(const std::string& name, json args) {
        auto a = h.call(name, std::move(args));
        EXPECT_FALSE(a.ok) << name << ": " << a.text;
        return a.reply.is_string() ? a.reply.get<std::string>() : a.text;
    }
    // The column name is joined into the SQL because a name cannot be bound as a parameter, so
    // pass only fixed column names. NULL gives nullopt.
    std::optional<std::string> column(std::int64_t id, const std::string& col) {
        auto r = cat.db().query_row("SELECT " + col + " FROM assets WHERE id=?1", sql_params(id),
                                    [](const Row& row) { return row.opt_text(0); });
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? *r : std::nullopt;
    }
    // -1 stands for a failed read and cannot be confused with a real count.
    std::int64_t use_count(const std::string& name) {
        auto r = cat.db().query_int("SELECT use_count FROM manual_locations WHERE name=?1", sql_params(name));
        return r ? *r : -1;
    }

    // Members are built in this order and destroyed in reverse, so the harness and the state go
    // before the catalogue they work on.
    testing::QueryCatalogue cat;
    std::shared_ptr<AppState> state;
    testing::Harness h;
    std::vector<std::int64_t> ids;
};

TEST_F(PlaceCommands, TreeKeysSelectTheirAssets) {
    // This address gives Deutschland and Berlin, the next one only Deutschland. With the two names
    // set by the fixture that makes 4 for Deutschland, 3 for Berlin and 1 for Mitte.
    ok("set_asset_location_addresses", {{"assetIds", {ids[0]}}, {"address", " Europa › Deutschland › Berlin "}});
    ok("set_asset_location_addresses",
       {{"assetIds", {ids[1]}}, {"address", "Musterweg 1, 12345 Musterstadt, Deutschland"}});
    json want = json::parse(R"([{"key":"place:deutschland","parent_key":null,"label":"Deutschland","asset_count":4},)"
                            R"({"key":"place:deutschland › berlin","parent_key":"place:deutschland","label":"Berlin","asset_count":3},)"
                            R"({"key":"place:deutschland › berlin › mitte","parent_key":"place:deutschland › berlin","label":"Mitte","asset_count":1}])");
    auto tree = ok("list_location_buckets");
    EXPECT_EQ(tree, want);
    // The tree and the asset filter have to apply the same component rules, or selecting a place
    // would show a different number of assets than its count.
    for (const auto& node : tree)
        EXPECT_EQ(ok("count_assets", {{"query", ""}, {"locationKey", node["key"]}}), node["asset_count"]) << node["key"];
    // The remembered name is the whole trimmed address, "Europa" included, although the tree drops
    // that part. The comma address is not remembered.
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"Europa › Deutschland › Berlin","pinned":false}])"));

    // ids[2] is the only asset in Mitte, so that bucket disappears and both of its ancestors lose
    // one.
    cat.exec("UPDATE assets SET trash_original_path=path WHERE id=" + std::to_string(ids[2]));
    tree = ok("list_location_buckets");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0]["asset_count"], 3);
    EXPECT_EQ(tree[1]["asset_count"], 2);
}

TEST_F(PlaceCommands, NamesAreOneRowPerAsciiCase) {
    ok("create_manual_location", {{"name", "  Strand "}});
    // The second spelling finds the existing row, which keeps the spelling it was first given.
    ok("create_manual_location", {{"name", "STRAND"}});
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"Strand","pinned":false}])"));

    // No asset has the id 999999, yet the count becomes 3: it follows the ids passed in, not the
    // rows changed.
    ok("set_asset_location_addresses", {{"assetIds", {ids[0], ids[1], 999999}}, {"address", "Zuhause"}});
    EXPECT_EQ(use_count("Zuhause"), 3);
    ok("set_manual_location_pinned", {{"name", "strand"}, {"pinned", true}});
    EXPECT_EQ(ok("list_manual_locations")[0], json::parse(R"({"name":"Strand","pinned":true})"));

    ok("hide_manual_location", {{"name", "STRAND"}});
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"Zuhause","pinned":false}])"));
    // Gives both names the same old time, so the next call alone decides the order and the result
    // does not depend on how fast the test runs.
    cat.exec("UPDATE manual_locations SET last_used_at=1");
    // Creating a hidden name again brings it back into the list, but without the pin it had
    // before.
    ok("create_manual_location", {{"name", "strand"}});
    EXPECT_EQ(ok("list_manual_locations"),
              json::parse(R"([{"name":"Strand","pinned":false},{"name":"Zuhause","pinned":false}])"));

    // A pinned name used long ago comes before one used just now; geocoded comma lists and
    // empty texts are assigned without being remembered.
    ok("set_manual_location_pinned", {{"name", "zuhause"}, {"pinned", true}});
    EXPECT_EQ(ok("list_manual_locations")[0]["name"], "Zuhause");
    ok("set_asset_location_addresses", {{"assetIds", {ids[2]}}, {"address", "Weg 1, Stadt"}});
    ok("set_asset_location_addresses", {{"assetIds", {ids[0]}}, {"address", "  "}});
    EXPECT_EQ(column(ids[2], "location_address"), "Weg 1, Stadt");
    // A blank address is stored as NULL, not as an empty string.
    EXPECT_EQ(column(ids[0], "location_address"), std::nullopt);
    EXPECT_EQ(ok("list_manual_locations").size(), 2u);
    EXPECT_EQ(use_count("Zuhause"), 3);
}

TEST_F(PlaceCommands, RenameRewritesAddressesAndKeepsTheEntry) {
    ok("set_asset_location_addresses", {{"assetIds", {ids[0], ids[1]}}, {"address", "Zuhause"}});
    // Another spelling of the same name, so the rename below has to match addresses without regard
    // to case.
    ok("set_asset_location_address", {{"assetId", ids[2]}, {"address", " ZUHAUSE "}});
    ok("set_manual_location_pinned", {{"name", "Zuhause"}, {"pinned", true}});
    ok("rename_manual_location", {{"previous", "zuhause"}, {"replacement", "Daheim"}});
    for (int i : {0, 1, 2}) EXPECT_EQ(column(ids[i], "location_address"), "Daheim");
    // One entry remains: the old name is gone, and its pin has moved to the new one.
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"Daheim","pinned":true}])"));

    // Old and new name differ only in case: the entry takes the new spelling, keeping its count.
    cat.exec("UPDATE manual_locations SET use_count=7, hidden=1");
    ok("rename_manual_location", {{"previous", "Daheim"}, {"replacement", " daheim"}});
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"daheim","pinned":true}])"));
    EXPECT_EQ(use_count("daheim"), 7);
    for (int i : {0, 1, 2}) EXPECT_EQ(column(ids[i], "location_address"), "daheim");

    // Onto an existing name: its count stays, the old name's pin carries over.
    ok("create_manual_location", {{"name", "Strand"}});
    cat.exec("UPDATE manual_locations SET use_count=4 WHERE name='Strand'");
    ok("rename_manual_location", {{"previous", "daheim"}, {"replacement", "strand"}});
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"Strand","pinned":true}])"));
    // The counts are not added up: the entry keeps its own 4, and the 7 of the old name is
    // dropped.
    EXPECT_EQ(use_count("Strand"), 4);
    // The asset receives the replacement as it was typed, while the entry keeps its existing
    // spelling "Strand".
    EXPECT_EQ(column(ids[0], "location_address"), "strand");
}

TEST_F(PlaceCommands, ManualPlaceColumnAndBlankNames) {
    // This command writes its own column and leaves the address alone, but it remembers the
    // trimmed name in the same list.
    ok("set_asset_manual_location", {{"assetIds", {ids[2]}}, {"location", " Ostsee "}});
    EXPECT_EQ(column(ids[2], "manual_location_name"), "Ostsee");
    EXPECT_EQ(column(ids[2], "location_address"), std::nullopt);
    EXPECT_EQ(use_count("Ostsee"), 1);
    // An empty text clears the column and counts as no use of any name.
    ok("set_asset_manual_location", {{"assetIds", {ids[2]}}, {"location", ""}});
    EXPECT_EQ(column(ids[2], "manual_location_name"), std::nullopt);
    EXPECT_EQ(use_count("Ostsee"), 1);
    // Without assets there is nothing to assign, so the count stays at 1 even though the name is
    // valid.
    ok("set_asset_manual_location", {{"assetIds", json::array()}, {"location", "Ostsee"}});
    EXPECT_EQ(use_count("Ostsee"), 1);

    ok("set_asset_location_addresses", {{"assetIds", {ids[0]}}, {"address", "Zuhause"}});
    // Taken before the refused calls, to show that a blank name is rejected before anything is
    // changed.
    auto before = ok("list_manual_locations");
    EXPECT_EQ(fails("create_manual_location", {{"name", "   "}}), "Ortsname darf nicht leer sein");
    EXPECT_EQ(fails("rename_manual_location", {{"previous", "Zuhause"}, {"replacement", "\t"}}),
              "Ortsname darf nicht leer sein");
    EXPECT_EQ(ok("list_manual_locations"), before);
    EXPECT_EQ(column(ids[0], "location_address"), "Zuhause");
    // The flag is required: leaving it out is an error that names the key, not a silent unpin.
    EXPECT_NE(fails("set_manual_location_pinned", {{"name", "Zuhause"}}).find("pinned"), std::string::npos);
}

TEST_F(PlaceCommands, FailedRenameLeavesNothingBehind) {
    ok("set_asset_location_addresses", {{"assetIds", {ids[0]}}, {"address", "Zuhause"}});
    // The final delete fails; the address rewrite and the new entry must be rolled back.
    cat.exec("CREATE TRIGGER no_delete BEFORE DELETE ON manual_locations BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
    // The message raised in the trigger reaches the caller unchanged.
    EXPECT_EQ(fails("rename_manual_location", {{"previous", "Zuhause"}, {"replacement", "Daheim"}}), "gesperrt");
    // By the time the delete fails the address has been rewritten. Finding the old text again
    // shows that all steps of a rename share one transaction.
    EXPECT_EQ(column(ids[0], "location_address"), "Zuhause");
    EXPECT_EQ(ok("list_manual_locations"), json::parse(R"([{"name":"Zuhause","pinned":false}])"));
}

}  // namespace
}  // namespace lumarko
