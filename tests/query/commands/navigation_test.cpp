// The folder tree, the capture-time tree and the look-up by path, through their commands.
#include <gtest/gtest.h>

#include <map>

#include "app/app_state.h"
#include "support/query_fixture.h"
#include "support/harness.h"

namespace lumarko {
namespace {

using nlohmann::json;

// Fills a temporary catalogue with SQL, points the registered state at its file and reads it back
// through the navigation commands. A test first adds roots, assets or nodes, then calls a command
// by name, checking either the parsed reply or its raw text where the order of members counts.
// Assets in the trash run through these tests as a counterexample: they belong to the trash node
// and must not appear in the other counts.
class Navigation : public ::testing::Test {
protected:
    Navigation() : state(std::make_shared<AppState>()) {
        state->catalog_path = cat.file();
        h.app().register_state(state);
    }
    // A failed command is reported with its name but does not end the test. The reply is still
    // returned, so later checks may fail as a consequence of the first.
    json ok(const std::string& name, json args = json::object()) {
        auto a = h.call(name, std::move(args));
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        return a.reply;
    }
    // The answer as the page receives it (members in record order).
    std::string raw(const std::string& name) {
        auto a = h.call(name);
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        return a.text;
    }
    // The display name is "x" on purpose: the tree must take the folder's name from the path. The
    // path goes into the SQL text as it is and so must not contain a single quote.
    void root(const std::string& path) {
        cat.exec("INSERT INTO roots(path, display_name) VALUES('" + path + "', 'x')");
    }

    // Declared before the state and the harness, so it is destroyed after them and the catalogue
    // outlives the application that reads it.
    testing::QueryCatalogue cat;
    std::shared_ptr<AppState> state;
    testing::Harness h;
};

TEST_F(Navigation, FolderTreeCountsEveryFolderUpToTheRoot) {
    root("/t/F");
    // One file three levels deep counts once in each folder above it, up to the root, and the
    // folder 2020 appears although no file lies in it directly.
    cat.add("/t/F/2020/Mai/a.jpg");
    auto nav = ok("catalog_navigation");
    EXPECT_EQ(raw("list_folders"),
              R"([{"path":"/t/F","parent_path":null,"name":"F","depth":0,"asset_count":1,"is_missing":false,"is_trash":false},)"
              R"({"path":"/t/F/2020","parent_path":"/t/F","name":"2020","depth":1,"asset_count":1,"is_missing":false,"is_trash":false},)"
              R"({"path":"/t/F/2020/Mai","parent_path":"/t/F/2020","name":"Mai","depth":2,"asset_count":1,"is_missing":false,"is_trash":false},)"
              R"({"path":"__catalog_trash__","parent_path":null,"name":"Papierkorb","depth":0,"asset_count":0,"is_missing":false,"is_trash":true}])");
    EXPECT_EQ(nav["nodes"], json::array());
    EXPECT_EQ(nav["collection_asset_count"], 0);
    // The folder list within the navigation reply and the separate command must give the same
    // answer.
    EXPECT_EQ(ok("list_folders"), nav["folders"]);
}

TEST_F(Navigation, NestedAndEmptyRootsRecordedFoldersAndTheTrash) {
    root("/t/A");
    root("/t/A/B");
    root("/t/Leer");
    root("/t/A/C");
    // /t/A counts 3 files: x.jpg, c.jpg and d.jpg. /t/A/B counts 2, as the doubled slash in
    // d.jpg's path makes no folder of its own, and e.jpg is in the trash.
    cat.add("/t/A/B/c.jpg");
    cat.add("/t/A/x.jpg");
    cat.add("/t/A//B/d.jpg");
    cat.add("/t/A/B/e.jpg", "trash_original_path='/t/A/B/e.jpg'");
    // Lies under no root but still counts in the trash, which therefore holds 2 files. The file
    // g.jpg is under no root either and appears nowhere.
    cat.add("/t/elsewhere/f.jpg", "trash_original_path='/t/elsewhere/f.jpg'");
    cat.add("/t/outside/g.jpg");
    // Recording /t/A/Neu/Tief also brings in /t/A/Neu as its parent. The folder /t/nirgends is
    // under no root and is left out.
    cat.exec("INSERT INTO catalog_folders(path, created_at) VALUES('/t/A/Neu/Tief', 0), ('/t/nirgends', 0)");
    auto folders = ok("list_folders");
    std::vector<std::tuple<std::string, json, std::int64_t, std::int64_t>> got;
    for (const auto& f : folders)
        got.emplace_back(f["path"], f["parent_path"], f["depth"].get<std::int64_t>(), f["asset_count"].get<std::int64_t>());
    // The order is checked too: a folder is followed by what lies below it, and the trash comes
    // last. A root inside another root becomes its child, so /t/A/B has depth 1.
    decltype(got) expected{{"/t/A", nullptr, 0, 3},
                           {"/t/A/B", "/t/A", 1, 2},
                           {"/t/A/C", "/t/A", 1, 0},
                           {"/t/A/Neu", "/t/A", 1, 0},
                           {"/t/A/Neu/Tief", "/t/A/Neu", 2, 0},
                           {"/t/Leer", nullptr, 0, 0},
                           {"__catalog_trash__", nullptr, 0, 2}};
    EXPECT_EQ(got, expected) << folders.dump();
}

TEST_F(Navigation, EmptyCatalogueHasOnlyTheTrashNode) {
    auto nav = ok("catalog_navigation");
    ASSERT_EQ(nav["folders"].size(), 1u);
    EXPECT_EQ(nav["folders"][0]["is_trash"], true);
}

TEST_F(Navigation, CollectionCountsLeaveOutTheTrash) {
    // With dense ids and with ids far apart (an asset of id 5,000,000,000 before them).
    for (bool far_apart : {false, true}) {
        testing::QueryCatalogue c;
        // Changing the path is enough for the next command to read the new file, so both passes
        // can share one harness.
        state->catalog_path = c.file();
        if (far_apart) c.add("/t/far.jpg", "id=5000000000");
        auto a = c.add("/t/a.jpg"), b = c.add("/t/b.jpg", "trash_original_path='/t/b.jpg'");
        c.exec("INSERT INTO nodes(id, parent_id, name, created_at) VALUES(1, NULL, 'A', 0), (2, 1, 'B', 0), (3, NULL, 'C', 0)");
        // Puts the first asset into all three nodes and the trashed one into node 1 only.
        c.exec("INSERT INTO node_assets(node_id, asset_id, added_at) SELECT id, " + std::to_string(a) +
               ", 0 FROM nodes; INSERT INTO node_assets(node_id, asset_id, added_at) VALUES(1, " + std::to_string(b) + ", 0)");
        auto nav = ok("catalog_navigation");
        // The asset is in three nodes but counts once for the collections as a whole.
        EXPECT_EQ(nav["collection_asset_count"], 1) << far_apart;
        ASSERT_EQ(nav["nodes"].size(), 3u);
        // Node 1 holds two assets, one of them in the trash, so it also counts 1. Its child B
        // holds the same asset, which must not be counted twice for the parent.
        for (const auto& n : nav["nodes"]) EXPECT_EQ(n["asset_count"], 1) << n.dump();
    }
}

TEST_F(Navigation, TimeTreeYearsThenMonthsThenDaysInLocalTime) {
    for (const char* zone : {"Europe/Berlin", "UTC"}) {
        // The time zone belongs to the whole process. It is set before the catalogue is read and
        // put back to UTC after the loop, as later tests depend on it.
        setenv("TZ", zone, 1);
        tzset();
        testing::QueryCatalogue c;
        state->catalog_path = c.file();
        // Noon, local time, on 2023-12-31 and 2024-01-02; the third asset has no local date.
        std::int64_t offset = std::string(zone) == "UTC" ? 0 : 3600;
        // Berlin is one hour ahead of UTC in winter, so noon there is 3600 seconds earlier. Both
        // zones must then give the same days.
        c.add("/t/a.jpg", "captured_at=" + std::to_string(1704024000 - offset));
        // This asset gets its time from the third argument and not from captured_at, and must be
        // filed under its day all the same.
        c.add("/t/b.jpg", "", 1704196800 - offset);
        // The first second of the year 10000 in UTC, just past the range for which SQLite's date()
        // gives a result.
        c.add("/t/c.jpg", "captured_at=253402300800");
        c.add("/t/d.jpg", "trash_original_path='/t/d.jpg'");
        auto buckets = ok("list_time_buckets");
        auto text = raw("list_time_buckets");
        std::vector<std::string> keys;
        for (const auto& b : buckets) keys.push_back(b["key"]);
        // Years come first, then months, then days, with the newest first at each level.
        EXPECT_EQ(keys, (std::vector<std::string>{"2024", "2023", "2024-01", "2023-12", "2024-01-02", "2023-12-31"}))
            << zone << buckets.dump();
        ASSERT_EQ(buckets.size(), 6u);
        for (std::string_view node :
             {R"({"key":"2024","parent_key":null,"label":"2024","level":"year","asset_count":1})",
              R"({"key":"2024-01","parent_key":"2024","label":"January 2024","level":"month","asset_count":1})",
              R"({"key":"2023-12","parent_key":"2023","label":"December 2023","level":"month","asset_count":1})",
              R"({"key":"2024-01-02","parent_key":"2024-01","label":"02.01.2024","level":"day","asset_count":1})"})
            EXPECT_NE(text.find(node), std::string::npos) << node << "\n" << text;
        // The key of a bucket must work as a filter and select as many assets as the bucket shows.
        EXPECT_EQ(ok("count_assets", {{"query", ""}, {"timeKey", "2024-01"}}), 1) << zone;
        EXPECT_EQ(ok("count_assets", {{"query", ""}, {"timeKey", "2023-12-31"}}), 1) << zone;
    }
    testing::use_utc();
}

// Each day of the tree is the date() the time filter reads, and its count is what the filter selects:
// whole seconds at day, leap-day, century and year-9999 edges, and times date() reads otherwise.
TEST_F(Navigation, TimeTreeDaysAreTheTimeFiltersDates) {
    // Pairs of neighbouring seconds sit on both sides of a change of day: 951868799 is still
    // 2000-02-29 and 951868800 is 2000-03-01. 4107542399 is 2100-02-28, because 2100 has no leap
    // day. Negative values fall before 1970.
    const char* times[] = {"0", "86399", "86400", "951868799", "951868800", "4107542399", "4107542400",
                           "253402300799", "-1", "-86401", "1704196800.5", "'1704196800'", "86399.9999",
                           "253402300800", "'kein Datum'", "951868800"};
    for (std::size_t i = 0; i < std::size(times); ++i)
        cat.add("/t/" + std::to_string(i) + ".jpg", std::string("captured_at=") + times[i]);
    std::map<std::string, std::int64_t> expected;
    // Computes the dates in UTC, so they agree with the tree's local days only while the process
    // runs in UTC.
    auto dates = cat.db().query_rows("SELECT date(captured_at, 'unixepoch') FROM assets", {},
                                     [](const Row& r) { return r.opt_text(0); });
    ASSERT_TRUE(dates);
    for (const auto& d : *dates)
        if (d) ++expected[*d];
    // The value 951868800 is in the list twice, so this day must count 2. It stops the test early
    // if the data did not arrive as intended.
    ASSERT_EQ(expected["2000-03-01"], 2);

    std::map<std::string, std::int64_t> days;
    for (const auto& b : ok("list_time_buckets"))
        if (b["level"] == "day") days[b["key"]] = b["asset_count"];
    // Comparing whole maps finds missing days, extra days and wrong counts alike. Times without a
    // date are in neither map.
    EXPECT_EQ(days, expected);
    for (const auto& [day, n] : days) EXPECT_EQ(ok("count_assets", {{"query", ""}, {"timeKey", day}}), n) << day;
}

TEST_F(Navigation, AssetForPathIsExact) {
    auto id = cat.add("/t/Fotos/a.jpg");
    EXPECT_EQ(ok("asset_data_for_path", {{"path", "/t/Fotos/a.jpg"}})["id"], id);
    // The look-up respects case and does not turn backslashes into slashes. A path that is not
    // found is a successful reply of null, not an error.
    EXPECT_TRUE(ok("asset_data_for_path", {{"path", "/t/fotos/a.jpg"}}).is_null());
    EXPECT_TRUE(ok("asset_data_for_path", {{"path", "\\t\\Fotos\\a.jpg"}}).is_null());
}

}  // namespace
}  // namespace lumarko
