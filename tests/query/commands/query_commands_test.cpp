// The asset list commands through the dispatcher: argument reading, answers and their JSON.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "support/query_fixture.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;

// Each test runs on a fresh instance, so rows and ids never carry over from one test to the next.
// Rows are planted straight into the catalogue through cat, while answers come back through h; the
// two meet in the catalogue path that the constructor puts into state.
class QueryCommands : public ::testing::Test {
protected:
    // The path is set before the state is handed to the app, so no command can run against a state
    // without its catalogue.
    QueryCommands() : state(std::make_shared<AppState>()) {
        state->catalog_path = cat.file();
        h.app().register_state(state);
    }
    // The expectation doesn't stop the test: after a refused call the reply is still returned, and
    // later comparisons add their own failures to the one naming the command.
    json ok(const std::string& name, json args) {
        auto a = h.call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        return a.reply;
    }
    // An error arrives either as a JSON string or only as text; the string is preferred, because
    // its get() leaves out the quotes and escapes of raw JSON.
    std::string fails(const std::string& name, json args) {
        auto a = h.call(name, std::move(args));
        EXPECT_FALSE(a.ok) << name << ": " << a.text;
        return a.reply.is_string() ? a.reply.get<std::string>() : a.text;
    }
    // Keeps the list's order, so a comparison with the result checks the order of the page as well
    // as its content.
    static std::vector<std::string> names(const json& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item["filename"].get<std::string>());
        return out;
    }

    // Declared first and therefore destroyed last, after the harness and this reference to the
    // state.
    testing::QueryCatalogue cat;
    std::shared_ptr<AppState> state;
    testing::Harness h;
};

// Digits compare by value and letters without case: img_1, IMG_2, IMG_10, where plain text order
// would put IMG_10 before IMG_2. With equal values the shorter spelling leads, a1 before a01.
TEST_F(QueryCommands, ListAssetsPagesInNaturalNameOrder) {
    for (std::string n : {"IMG_10.jpg", "IMG_2.jpg", "img_1.JPG", "a01.jpg", "a1.jpg"}) cat.add("/t/" + n);
    json args{{"offset", 0}, {"limit", 10}, {"query", ""}, {"sortOrder", "name_asc"}};
    auto page = ok("list_assets", args);
    EXPECT_EQ(names(page), (std::vector<std::string>{"a1.jpg", "a01.jpg", "img_1.JPG", "IMG_2.jpg", "IMG_10.jpg"}));
    // The count pins the item's whole set of keys. The null check below leans on it, since
    // operator[] on a non-const json object adds a missing key as null.
    ASSERT_EQ(page[0].size(), 48u);
    EXPECT_TRUE(page[0]["audio_title"].is_null());
    EXPECT_EQ(page[0]["is_missing"], false);

    args["limit"] = 0;
    EXPECT_EQ(ok("list_assets", args), json::array());
    // SQLite takes a negative LIMIT as no limit, so -3 passed on as it is would return all five
    // rows. The command has to answer with an empty array instead.
    args["limit"] = -3;
    EXPECT_EQ(ok("list_assets", args), json::array());
    args["limit"] = 2;
    // An offset below zero starts at the first row.
    args["offset"] = -5;
    EXPECT_EQ(names(ok("list_assets", args)), (std::vector<std::string>{"a1.jpg", "a01.jpg"}));

    json no_sort{{"offset", 0}, {"limit", 10}, {"query", ""}};
    EXPECT_NE(fails("list_assets", no_sort).find("sortOrder"), std::string::npos);
    // 20.0 is stored as a floating point number in the JSON, and that is refused for limit even
    // though its value is whole.
    json fraction{{"offset", 0}, {"limit", 20.0}, {"query", ""}, {"sortOrder", "name_asc"}};
    EXPECT_NE(fails("list_assets", fraction).find("limit"), std::string::npos);
    EXPECT_NE(fails("count_assets", json::object()).find("query"), std::string::npos);
    EXPECT_NE(fails("list_asset_ids", {{"query", nullptr}}).find("query"), std::string::npos);
}

// Folder F holds a and b directly and c one level down. F2 shares only the leading characters and
// f differs only in case, so neither may add to the counts.
TEST_F(QueryCommands, CountAssetsDirectlyInAFolder) {
    cat.add("/t/F/a.jpg");
    cat.add("/t/F/b.jpg");
    cat.add("/t/F/sub/c.jpg");
    cat.add("/t/F2/d.jpg");
    cat.add("/t/f/e.jpg");
    EXPECT_EQ(ok("count_assets", {{"query", ""}, {"folderPath", "/t/F"}, {"includeSubfolders", false}}), 2);
    // A null includeSubfolders means that subfolders are included, giving 3.
    EXPECT_EQ(ok("count_assets", {{"query", ""}, {"folderPath", "/t/F"}, {"includeSubfolders", nullptr}}), 3);
    // An empty id list is a selection of nothing and counts 0; leaving the list out, as in the
    // next call, sets no limit at all.
    EXPECT_EQ(ok("count_assets", {{"query", ""}, {"assetIds", json::array()}}), 0);
    EXPECT_EQ(ok("count_assets", {{"query", ""}}), 5);
}

TEST_F(QueryCommands, AssetIdsInSelectionOrderAndByAspectRatio) {
    // The expected lists use literal ids, which relies on a new catalogue numbering its rows from
    // 1 in the order they are added. Modification times rise with the id, from 1001 to 1010.
    for (int i = 1; i <= 10; ++i) cat.add("/t/" + std::to_string(i) + ".jpg", "", 1000 + i);
    cat.exec("UPDATE assets SET width=1920, height=1080 WHERE id=1; UPDATE assets SET width=1080, height=1920 WHERE id=2;"
             "UPDATE assets SET width=1920, height=1200 WHERE id=3");
    // Descending selection order walks the given list backwards, so 5, 3, 9 becomes 9, 3, 5; the
    // size of the ids plays no part.
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"assetIds", {5, 3, 9}}, {"sortOrder", "selection_order_desc"}}),
              json({9, 3, 5}));
    // Assets 1 and 2 are the same shape in landscape and portrait and both match. Asset 3, 1920 by
    // 1200, is 16:10 and stays out.
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"aspectRatios", {"16:9"}}, {"sortOrder", "modified_asc"}}),
              json({1, 2}));
    // Without a sort order: every id once, in no promised order.
    auto unordered = ok("list_asset_ids", {{"query", ""}, {"maxResults", 0}}).get<std::vector<std::int64_t>>();
    std::sort(unordered.begin(), unordered.end());
    EXPECT_EQ(unordered, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"maxResults", 3}}).size(), 3u);
    // An unknown sort order is no error but falls back to newest first, and the cap then keeps the
    // times 1010, 1009 and 1008.
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"maxResults", 3}, {"sortOrder", "bogus"}}), json({10, 9, 8}));
}

// The whole catalogue's ids in modification order are read from its index: the same list as the
// built statement's, with equal times in id order and trashed assets left out, also cut short.
TEST_F(QueryCommands, WholeCatalogueIdsInModificationOrder) {
    const std::int64_t times[] = {30, 10, 20, 10, 40, 20};
    for (std::size_t i = 0; i < std::size(times); ++i) cat.add("/t/" + std::to_string(i) + ".jpg", "", times[i]);
    cat.exec("UPDATE assets SET trash_original_path=path WHERE id=5");
    // Asset 5 has the latest time but is trashed. Then come 1 with time 30, 6 and 3 with 20, and 4
    // and 2 with 10: in the descending list ties run from the higher id down, which makes it the
    // exact reverse of the ascending one.
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"sortOrder", "modified_desc"}}), json({1, 6, 3, 4, 2}));
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"sortOrder", "modified_asc"}}), json({2, 4, 3, 6, 1}));
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"sortOrder", "modified_asc"}, {"maxResults", 2}}), json({2, 4}));
    // Each order appears as an enum value for the fixture and as text for the command; the two
    // must stay paired when an order is added here.
    for (auto sort : {AssetSortOrder::modified_desc, AssetSortOrder::modified_asc})
        EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"sortOrder", sort == AssetSortOrder::modified_asc
                                                                             ? "modified_asc" : "modified_desc"}}),
                  json(cat.ids("", {}, sort)));
    // A scope is read through its statement.
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"assetIds", {2, 5, 6}}, {"sortOrder", "modified_desc"}}), json({6, 2}));
}

TEST_F(QueryCommands, AssetStatsCountsEveryAssetOnce) {
    auto song = cat.add("/t/a.mp3", "file_size=1000");
    cat.add("/t/b.jpg", "file_size=24");
    cat.exec("INSERT INTO audio_metadata(asset_id, duration, indexed_at) VALUES(" + std::to_string(song) +
             ", '3:25', 0)");
    cat.exec("INSERT INTO nodes(id, parent_id, name, created_at) VALUES(1, NULL, 'A', 0), (2, NULL, 'B', 0), "
             "(3, 1, 'C', 0)");
    // Links the song to all three nodes, so a join over the links yields it three times.
    cat.exec("INSERT INTO node_assets(node_id, asset_id, added_at) SELECT id, " + std::to_string(song) +
             ", 0 FROM nodes");
    auto all = ok("asset_stats", {{"query", ""}});
    // Comparing the dumped text pins the key names and the number format too. The bytes are 1000 +
    // 24, and 3:25 is 3 * 60 + 25 = 205 seconds.
    EXPECT_EQ(all.dump(), R"({"asset_count":2,"collection_count":3,"total_bytes":1024,"total_duration_seconds":205})");
    // Summing the joined rows would give 3 assets, 3000 bytes and 615 seconds; the song must enter
    // the totals once.
    auto linked = ok("asset_stats", {{"query", ""}, {"collectionAll", true}});
    EXPECT_EQ(linked.dump(), R"({"asset_count":1,"collection_count":3,"total_bytes":1000,"total_duration_seconds":205})");
    EXPECT_EQ(ok("count_assets", {{"query", ""}, {"collectionAll", true}}), 1);
    EXPECT_EQ(ok("list_asset_ids", {{"query", ""}, {"collectionAll", true}, {"sortOrder", "name_asc"}}), json({song}));
    EXPECT_EQ(ok("list_assets", {{"offset", 0}, {"limit", 9}, {"query", ""}, {"collectionAll", true},
                                 {"sortOrder", "name_asc"}})
                  .size(),
              1u);
    // SQL's SUM over no rows is NULL, yet the answer must hold 0. The collection count doesn't
    // depend on the search.
    auto none = ok("asset_stats", {{"query", "nothing-like-this"}});
    EXPECT_EQ(none.dump(), R"({"asset_count":0,"collection_count":3,"total_bytes":0,"total_duration_seconds":0})");
}

TEST_F(QueryCommands, SingleAssetChecksTheDiskButPagesDoNot) {
    auto file = cat.dir() / "photo.jpg";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // first lookup.
    std::ofstream(file) << "x";
    auto id = cat.add(file.string());
    // This path exists but is a directory, which counts as missing for an asset.
    auto folder_id = cat.add(cat.dir().string());
    EXPECT_EQ(ok("asset_data", {{"id", id}})["is_missing"], false);
    EXPECT_EQ(ok("asset_data", {{"id", folder_id}})["is_missing"], true);
    // Only the disk changes here, not the row, so the different answers below come from the file
    // check alone.
    std::filesystem::remove(file);
    EXPECT_EQ(ok("asset_data", {{"id", id}})["is_missing"], true);
    auto page = ok("list_assets", {{"offset", 0}, {"limit", 10}, {"query", ""}, {"sortOrder", "name_asc"}});
    for (const auto& item : page) EXPECT_EQ(item["is_missing"], false);
    // An unknown id is answered with null, not with an error.
    EXPECT_TRUE(ok("asset_data", {{"id", 999}}).is_null());
}

TEST_F(QueryCommands, ABadColumnFailsTheWholePage) {
    cat.add("/t/a.jpg");
    auto bad = cat.add("/t/b.jpg");
    // SQLite keeps text that isn't a number even in a numeric column, so the fault surfaces only
    // when the row is read. The intact a.jpg isn't returned on its own: the whole call fails.
    cat.exec("UPDATE assets SET width='breit' WHERE id=" + std::to_string(bad));
    json args{{"offset", 0}, {"limit", 10}, {"query", ""}, {"sortOrder", "name_asc"}};
    auto width_error = fails("list_assets", args);
    EXPECT_NE(width_error.find("index: 4"), std::string::npos) << width_error;
    EXPECT_NE(width_error.find("width"), std::string::npos) << width_error;
    // The width is still broken at this point. The error now names index 2 because the path is
    // read before the width.
    cat.exec("UPDATE assets SET path=CAST('/t/b.jpg' AS BLOB) WHERE id=" + std::to_string(bad));
    auto path_error = fails("list_assets", args);
    EXPECT_NE(path_error.find("index: 2"), std::string::npos) << path_error;
}

TEST_F(QueryCommands, CachedLoudnessGainOnlyForTheSameFileState) {
    auto song = cat.add("/t/a.mp3", "file_size=10");
    // The cached gain counts only while size and modification time equal the asset's. The
    // fixture's default time must therefore be the 1700000000 written here, or the first lookup
    // would already find nothing.
    cat.exec("INSERT INTO audio_loudness(asset_id, file_size, modified_at, analyzer_version, gain_db, "
             "integrated_lufs, true_peak_db, analyzed_at) VALUES(" + std::to_string(song) +
             ", 10, 1700000000, 1, -3.5, -14, -1, 0)");
    EXPECT_EQ(ok("cached_loudness_gain", {{"assetId", song}}), -3.5);
    cat.exec("UPDATE assets SET modified_at=modified_at + 1");
    EXPECT_TRUE(ok("cached_loudness_gain", {{"assetId", song}}).is_null());
    EXPECT_TRUE(ok("cached_loudness_gain", {{"assetId", 999}}).is_null());
}

TEST_F(QueryCommands, RejectedSearchTextsGiveOneMessageEverywhere) {
    cat.add("/t/a.jpg");
    std::string many_words;
    for (int i = 0; i < 2000; ++i) many_words += "wort ";
    // Each text is refused with exactly the same wording by all four commands, so a changed
    // message has to be changed here too. The second text has 2000 words against a limit of 200,
    // the third one word of 60000 characters against 1000.
    for (const auto& [bad, message] : std::vector<std::pair<std::string, std::string>>{
             {"* ort kamera canon", "Nach ort fehlt ein Suchwert"},
             {many_words, "Die Suche ist zu umfangreich: höchstens 200 Suchwörter und 200 Vergleiche sind möglich."},
             {std::string(60000, 'w'), "Ein Suchwort ist zu lang: höchstens 1000 Zeichen je Wort sind möglich."}})
        for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
                 {"list_assets", {{"offset", 0}, {"limit", 5}, {"query", bad}, {"sortOrder", ""}}},
                 {"count_assets", {{"query", bad}}},
                 {"list_asset_ids", {{"query", bad}}},
                 {"asset_stats", {{"query", bad}}}})
            EXPECT_EQ(fails(name, args), message) << name;
    // The quote and the SQL behind it are only text to search for. Nothing matches, and the next
    // count shows that the table still holds its row.
    EXPECT_EQ(ok("count_assets", {{"query", "'); DROP TABLE assets; --"}}), 0);
    EXPECT_EQ(ok("count_assets", {{"query", ""}}), 1);
}

}  // namespace
}  // namespace lumarko
