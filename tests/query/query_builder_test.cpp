// The asset query builder: scope filters, sort orders and paging run against a real catalogue.
#include <gtest/gtest.h>

#include "query/query.h"
#include "support/query_fixture.h"

namespace lumarko {
namespace {

using testing::QueryCatalogue;
using Ids = std::vector<std::int64_t>;

// With no sort order and no paging the statement ends after its condition and binds no values. The
// unary plus keeps SQLite from using an index for the trash condition, so dropping it can change
// the chosen plan.
TEST(AssetQueryBuilder, EmptyScopeLeavesOutTheTrashOnly) {
    auto q = build_asset_query("a.id", "", {}, std::nullopt);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->sql,
              "SELECT a.id FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id LEFT JOIN audio_analysis aa ON "
              "aa.asset_id=a.id WHERE +a.trash_original_path IS NULL");
    EXPECT_TRUE(q->params.empty());
}

// Values are numbered as the statement is assembled: search text ?1, collection ?2, time key ?3,
// limit ?4, offset ?5. The numbers in the SQL and the places in params must move together, or a
// value lands in the wrong condition.
TEST(AssetQueryBuilder, ValuesAreNumberedInOrderWithPagingLast) {
    AssetScope s;
    s.collection_id = 7;
    s.include_subfolders = false;
    s.time_key = "2024";
    auto q = build_asset_query("a.id", "strand", s, AssetSortOrder::manual, {.limit = 20, .offset = 40},
                               SearchMatching::plain);
    ASSERT_TRUE(q);
    EXPECT_NE(q->sql.find("JOIN node_assets na ON na.asset_id=a.id"), std::string::npos);
    // Without subfolders the collection is compared directly, with no walk through its
    // descendants.
    EXPECT_NE(q->sql.find("na.node_id=?2 AND +a.trash_original_path IS NULL"), std::string::npos);
    // Manual order uses the position stored with the collection link; the id settles equal
    // positions and keeps pages from overlapping.
    EXPECT_NE(q->sql.find("ORDER BY na.position ASC, a.id ASC LIMIT ?4 OFFSET ?5"), std::string::npos) << q->sql;
    // Stops the test here if values are lacking, since the lines below index up to 4.
    ASSERT_EQ(q->params.size(), 5u);
    EXPECT_EQ(std::get<std::string>(q->params[0]), "%strand%");
    EXPECT_EQ(std::get<std::int64_t>(q->params[1]), 7);
    // The year is bound as text. std::get throws if the variant holds another type, so these lines
    // check types as well as values.
    EXPECT_EQ(std::get<std::string>(q->params[2]), "2024");
    EXPECT_EQ(std::get<std::int64_t>(q->params[3]), 20);
    EXPECT_EQ(std::get<std::int64_t>(q->params[4]), 40);
}

// Folder names may contain "_" and "%", which are wildcards in LIKE, and LIKE also ignores the
// case of ASCII letters. The planted paths include a lookalike for each of these, which a plain
// LIKE on the folder would wrongly return.
TEST(AssetQueryBuilder, FolderScopeIsByteExact) {
    QueryCatalogue c;
    auto direct = c.add("/t/F/a.jpg");
    auto nested = c.add("/t/F/sub/b.jpg");
    auto sibling = c.add("/t/F2/c.jpg");
    auto other_case = c.add("/t/f/d.jpg");
    auto underscore = c.add("/r/IMG_1/e.jpg");
    auto underscore_sub = c.add("/r/IMG_1/sub/f.jpg");
    // Would match the pattern IMG_1, where "_" stands for any one character.
    auto wildcard_lookalike = c.add("/r/IMGX1/g.jpg");
    auto percent = c.add("/r/100%/h.jpg");
    auto percent_lookalike = c.add("/r/1000/i.jpg");
    struct Case {
        std::string folder;
        bool subfolders;
        Ids expected;
    };
    // A trailing slash makes no difference. "/r/10" finds nothing although "/r/100%" and "/r/1000"
    // begin with it, because a match has to end at a separator. The root with subfolders takes in
    // everything, and without them nothing, as no file lies directly in it.
    std::vector<Case> cases{
        {"/t/F", false, {direct}},
        {"/t/F", true, {direct, nested}},
        {"\\t\\F\\", false, {}},  // "\" is a name character, never a separator
        {"/t/F/", true, {direct, nested}},
        {"/t/f", true, {other_case}},
        {"/t/F2", true, {sibling}},
        {"/r/IMG_1", false, {underscore}},
        {"/r/IMG_1", true, {underscore, underscore_sub}},
        {"/r/100%", true, {percent}},
        {"/r/10", true, {}},
        {"/t/F/a.jpg", true, {direct}},  // a path equal to the folder belongs to it
        {"/", true, {direct, nested, sibling, other_case, underscore, underscore_sub, wildcard_lookalike, percent,
                     percent_lookalike}},
        {"/", false, {}},
    };
    for (const auto& k : cases) {
        AssetScope s;
        s.folder_path = k.folder;
        s.include_subfolders = k.subfolders;
        EXPECT_EQ(c.ids("", s), k.expected) << k.folder << " " << k.subfolders;
    }
}

// A chosen folder shows its trashed assets along with the live ones, the trash key shows trashed
// assets only, and without either the trash is hidden.
TEST(AssetQueryBuilder, TrashIsLeftOutUnlessAFolderOrTheTrashKeyIsChosen) {
    QueryCatalogue c;
    auto live = c.add("/t/F/a.jpg");
    auto trashed = c.add("/t/F/b.jpg", "trash_original_path='/t/F/b.jpg'");
    EXPECT_EQ(c.ids(""), (Ids{live}));
    AssetScope folder;
    folder.folder_path = "/t/F";
    EXPECT_EQ(c.ids("", folder), (Ids{live, trashed}));
    // An empty folder path counts as no folder, so the trash stays hidden as in the unscoped
    // query.
    AssetScope empty_folder;
    empty_folder.folder_path = "";
    EXPECT_EQ(c.ids("", empty_folder), (Ids{live}));
    AssetScope trash;
    trash.folder_path = std::string(kCatalogTrashKey);
    EXPECT_EQ(c.ids("", trash), (Ids{trashed}));
    // The condition that hides the trash must be gone from the statement; left in beside the trash
    // key, it would exclude everything the key selects.
    auto q = build_asset_query("a.id", "", trash, std::nullopt);
    EXPECT_EQ(q->sql.find("trash_original_path IS NULL"), std::string::npos);
}

TEST(AssetQueryBuilder, CollectionsWithAndWithoutDescendants) {
    QueryCatalogue c;
    // Nodes 1, 2 and 3 form a chain from parent to child, and 4 stands apart as a second root.
    c.exec("INSERT INTO nodes(id, parent_id, name, position, created_at) VALUES(1, NULL, 'A', 0, 0), (2, 1, 'B', 0, 0), "
           "(3, 2, 'C', 0, 0), (4, NULL, 'D', 1, 0)");
    auto x = c.add("/t/x.jpg"), y = c.add("/t/y.jpg"), z = c.add("/t/z.jpg");
    c.add("/t/none.jpg");
    // x is linked to 1, 2 and 4, y to 3 and z to 1. In node 1, z has position 1 and x position 2,
    // the opposite of their id order.
    c.exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES"
           "(1, " + std::to_string(x) + ", 0, 2), (2, " + std::to_string(x) + ", 0, 0), (3, " + std::to_string(y) +
           ", 0, 0), (4, " + std::to_string(x) + ", 0, 0), (1, " + std::to_string(z) + ", 0, 1)");
    AssetScope tree;
    // Reaches x through nodes 1 and 2 but returns it once; y comes in only through the grandchild
    // 3.
    tree.collection_id = 1;
    EXPECT_EQ(c.ids("", tree), (Ids{x, y, z}));
    AssetScope single = tree;
    single.include_subfolders = false;
    EXPECT_EQ(c.ids("", single, AssetSortOrder::manual), (Ids{z, x}));
    EXPECT_EQ(c.ids("", single, AssetSortOrder::manual_desc), (Ids{x, z}));
    // This scope joins the links themselves and so repeats x for each of its three. A caller that
    // wants assets has to ask for distinct ids, as the last line does.
    AssetScope all;
    all.collection_all = true;
    EXPECT_EQ(c.ids("", all).size(), 5u);  // one row per link
    EXPECT_EQ(c.ids("", all, AssetSortOrder::modified_asc, {}, "DISTINCT a.id"), (Ids{x, y, z}));
}

TEST(AssetQueryBuilder, TimeKeysCompareTheLocalCaptureDate) {
    // The keys compare local dates, so the zone is fixed before anything is computed; elsewhere
    // the expected days could shift.
    testing::use_utc();
    QueryCatalogue c;
    auto captured = c.add("/t/a.jpg", "captured_at=1703980800 + 43200");  // 2023-12-31 noon
    // Has no capture time, so its modification time decides the date.
    auto modified_only = c.add("/t/b.jpg", "", 1704196800);               // 2024-01-02 noon
    struct Case {
        std::string key;
        Ids expected;
    };
    // A key of 4, 7 or 10 characters selects a year, a month or a day. "2024-1" has six and sets
    // no filter, so both assets come back, while "2025" is a valid year that matches none.
    for (const auto& k : std::vector<Case>{{"2023", {captured}},
                                           {"2024-01", {modified_only}},
                                           {"2023-12-31", {captured}},
                                           {"2024-1", {captured, modified_only}},  // other lengths are ignored
                                           {"2025", {}}}) {
        AssetScope s;
        s.time_key = k.key;
        EXPECT_EQ(c.ids("", s), k.expected) << k.key;
    }
}

// 1920 by 1080 and 1080 by 1920 both count as 16:9, and the upper case JPG is recognised too. 1920
// by 1200 is 1.6 instead of 1.78 and drops out, as do the video of the right shape and the image
// without a size.
TEST(AssetQueryBuilder, AspectRatiosIgnoreOrientationAndOnlyMatchSizedRasterImages) {
    QueryCatalogue c;
    auto wide = c.add("/t/a.jpg", "width=1920, height=1080");
    auto tall = c.add("/t/b.JPG", "width=1080, height=1920");
    c.add("/t/c.jpg", "width=1920, height=1200");
    c.add("/t/d.mp4", "width=1920, height=1080");
    c.add("/t/e.jpg");
    auto classic = c.add("/t/f.png", "width=1600, height=1200");
    struct Case {
        std::vector<std::string> labels;
        Ids expected;
    };
    // Several labels widen the result: an asset needs to match only one of them, and 1600 by 1200
    // joins through 4:3.
    for (const auto& k : std::vector<Case>{{{"16:9"}, {wide, tall}},
                                           {{"16:9", "4:3"}, {wide, tall, classic}},
                                           {{"1:1"}, {}}}) {
        AssetScope s;
        s.aspect_ratios = k.labels;
        EXPECT_EQ(c.ids("", s), k.expected) << k.labels.front();
    }
    // An empty list of labels sets no filter, and even the video is returned. An empty list of
    // asset ids, in contrast, selects nothing.
    AssetScope none;
    none.aspect_ratios = std::vector<std::string>{};
    EXPECT_EQ(c.ids("", none).size(), 6u);
}

// An extension the builder doesn't know, here xyz, is grouped with the images.
TEST(AssetQueryBuilder, MediaTypesByExtension) {
    QueryCatalogue c;
    auto image = c.add("/t/a.jpg"), audio = c.add("/t/b.MP3"), video = c.add("/t/c.mkv"), other = c.add("/t/d.xyz");
    struct Case {
        std::vector<std::string> types;
        Ids expected;
    };
    // Unknown type names are ignored beside a known one, but a list with nothing else, such as
    // "Audio" with its capital, finds nothing. Only an empty list lifts the filter.
    for (const auto& k : std::vector<Case>{{{"image"}, {image, other}},
                                           {{"audio", "unknown"}, {audio}},
                                           {{"image", "video"}, {image, video, other}},
                                           {{"Audio"}, {}},
                                           {{}, {image, audio, video, other}}}) {
        AssetScope s;
        s.media_types = k.types;
        EXPECT_EQ(c.ids("", s), k.expected) << (k.types.empty() ? "" : k.types.front());
    }
}

TEST(AssetQueryBuilder, SelectionFiltersAndOrders) {
    QueryCatalogue c;
    std::vector<std::int64_t> id;
    for (int i = 0; i < 10; ++i) id.push_back(c.add("/t/" + std::to_string(i) + ".jpg"));
    AssetScope s;
    s.asset_ids = Ids{id[5], id[3], id[9]};
    EXPECT_EQ(c.ids("", s, AssetSortOrder::selection_order), (Ids{id[5], id[3], id[9]}));
    EXPECT_EQ(c.ids("", s, AssetSortOrder::selection_order_desc), (Ids{id[9], id[3], id[5]}));
    // With any other sort order the selection acts as a filter only, and its own sequence is
    // dropped.
    EXPECT_EQ(c.ids("", s, AssetSortOrder::modified_asc), (Ids{id[3], id[5], id[9]}));
    // The list reads 1, 2, 1 from either end, so both directions meet 1 first and then 2. The id
    // 9999 has no row and disappears without an error.
    s.asset_ids = Ids{id[1], id[2], id[1], 9999};  // repeats keep their first place in the walk
    EXPECT_EQ(c.ids("", s, AssetSortOrder::selection_order), (Ids{id[1], id[2]}));
    EXPECT_EQ(c.ids("", s, AssetSortOrder::selection_order_desc), (Ids{id[1], id[2]}));
    // A selection that is set but empty returns nothing; one that isn't set, as below, leaves all
    // assets in, and selection order then falls back to newest first.
    s.asset_ids = Ids{};
    EXPECT_TRUE(c.ids("", s).empty());
    AssetScope none;
    EXPECT_EQ(c.ids("", none, AssetSortOrder::selection_order), c.ids("", none, AssetSortOrder::modified_desc));
}

TEST(AssetQueryBuilder, SelectionBeyondTheBoundValueLimit) {
    QueryCatalogue c;
    // One recursive statement creates all 40000 rows with fixed ids, far quicker than adding them
    // singly. The count exceeds 32766, SQLite's default limit for bound values.
    c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) INSERT INTO "
           "assets(id, path, filename, extension, file_size, modified_at, imported_at) SELECT i, '/t/' || i || '.jpg', "
           "i || '.jpg', 'jpg', 1, i, i FROM n");
    Ids wanted;
    // Counts down, so rows returned in plain id order would fail the comparison.
    for (std::int64_t i = 40000; i >= 1; --i) wanted.push_back(i);
    AssetScope s;
    s.asset_ids = wanted;
    auto got = c.ids("", s, AssetSortOrder::selection_order);
    EXPECT_EQ(got, wanted);
    // The whole selection travels in a single bound value, whatever its length. One placeholder
    // per id would fail at this size.
    auto q = build_asset_query("COUNT(*)", "", s, std::nullopt);
    EXPECT_EQ(q->params.size(), 1u);
}

TEST(AssetQueryBuilder, SortOrdersEndWithTheId) {
    QueryCatalogue c;
    auto a = c.add("/t/IMG_10.jpg", "rating=2, width=10, height=10, captured_at=5, file_size=300", 30);
    auto b = c.add("/t/IMG_2.jpg", "rating=2, width=20, height=20, file_size=100", 20);
    auto d = c.add("/t/img_1.JPG", "rating=5, file_size=200", 10);
    // b gets a title and a duration, d an empty title and a longer duration, and a has no audio
    // row at all.
    c.exec("INSERT INTO audio_metadata(asset_id, title, duration, indexed_at) VALUES(" + std::to_string(b) +
           ", 'Zebra', '3:05', 0), (" + std::to_string(d) + ", '', '10:00', 0)");
    struct Case {
        AssetSortOrder sort;
        Ids expected;
    };
    // Missing values have a set place. Capture order uses the modification time where no capture
    // time exists: 5, 10, 20 for a, d, b. An image without a size comes before the sized ones, and
    // no duration before any. Durations compare as time, 3:05 before 10:00, which text order would
    // reverse. The two assets rated 2 swap places when the rating order is turned round.
    for (const auto& k : std::vector<Case>{
             {AssetSortOrder::name_asc, {d, b, a}},
             {AssetSortOrder::name_desc, {a, b, d}},
             {AssetSortOrder::captured_asc, {a, d, b}},
             {AssetSortOrder::modified_desc, {a, b, d}},
             {AssetSortOrder::rating_desc, {d, a, b}},
             {AssetSortOrder::rating_asc, {b, a, d}},
             {AssetSortOrder::format_size_asc, {d, a, b}},
             {AssetSortOrder::file_size_desc, {a, d, b}},
             {AssetSortOrder::track_title_asc, {d, a, b}},
             {AssetSortOrder::duration_asc, {a, b, d}},
             {AssetSortOrder::manual, {a, b, d}},  // without a single collection: newest first
         })
        EXPECT_EQ(c.ids("", {}, k.sort), k.expected) << static_cast<int>(k.sort);
    EXPECT_EQ(parse_asset_sort_order("name_asc"), AssetSortOrder::name_asc);
    // Names are matched with exact case; anything unknown becomes newest first.
    EXPECT_EQ(parse_asset_sort_order("NAME_ASC"), AssetSortOrder::modified_desc);
}

TEST(AssetQueryBuilder, ManualFolderOrderPutsUnpositionedAssetsAfterOrBefore) {
    QueryCatalogue c;
    auto a = c.add("/t/F/a.jpg"), b = c.add("/t/F/b.jpg"), d = c.add("/t/F/d.jpg"), e = c.add("/t/F/e.jpg");
    // a has a position only in another folder, /t/G, which must not count in /t/F. There it is
    // unpositioned, like e.
    c.exec("INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES('/t/F', " + std::to_string(d) +
           ", 0), ('/t/F', " + std::to_string(b) + ", 1), ('/t/G', " + std::to_string(a) + ", 0)");
    AssetScope s;
    // The order rows are stored under the path without the trailing slash, so the path must be
    // brought to that form before the lookup.
    s.folder_path = "/t/F/";
    // Positioned assets lead, d at 0 and b at 1, followed by the rest in id order. The descending
    // order is the full reverse, which moves the unpositioned ones to the front.
    EXPECT_EQ(c.ids("", s, AssetSortOrder::manual), (Ids{d, b, a, e}));
    EXPECT_EQ(c.ids("", s, AssetSortOrder::manual_desc), (Ids{e, a, b, d}));
}

TEST(AssetQueryBuilder, FolderAssetIdsInTheFoldersOwnOrder) {
    QueryCatalogue c;
    auto a = c.add("/t/F/a.jpg"), b = c.add("/t/F/b.jpg"), d = c.add("/t/F/sub/d.jpg");
    c.add("/t/F2/e.jpg");
    c.exec("INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES('/t/F', " + std::to_string(b) + ", 0)");
    // The positioned b comes before a despite its higher id. A failed query turns into an empty
    // list here, so it shows up as a wrong result and the test goes on.
    EXPECT_EQ(query_folder_asset_ids(c.db(), "/t/F/", false).value_or(Ids{}), (Ids{b, a}));
    // Subfolder assets have no position in this folder and follow behind; F2 is no subfolder and
    // stays out.
    EXPECT_EQ(query_folder_asset_ids(c.db(), "/t/F", true).value_or(Ids{}), (Ids{b, a, d}));
}

TEST(AssetQueryBuilder, PagingBindsLimitAndOffsetUnchanged) {
    QueryCatalogue c;
    Ids all;
    for (int i = 0; i < 5; ++i) all.push_back(c.add("/t/" + std::to_string(i) + ".jpg", "", 100 + i));
    // With times 100 to 104 in ascending order, offset 1 skips the first asset and limit 2 takes
    // the next two.
    EXPECT_EQ(c.ids("", {}, AssetSortOrder::modified_asc, {.limit = 2, .offset = 1}), (Ids{all[1], all[2]}));
    EXPECT_TRUE(c.ids("", {}, AssetSortOrder::modified_asc, {.limit = 0, .offset = 0}).empty());
    // The negative offset reaches SQLite as it is, and SQLite treats it as 0. An offset past the
    // fifth row, as in the next line, gives an empty page without an error.
    EXPECT_EQ(c.ids("", {}, AssetSortOrder::modified_asc, {.limit = 2, .offset = -5}), (Ids{all[0], all[1]}));
    EXPECT_TRUE(c.ids("", {}, AssetSortOrder::modified_asc, {.limit = 2, .offset = 9}).empty());
}

// Keys run from the country inwards, while names run from the smallest place outwards and the "›"
// addresses start with the continent. Both forms have to match the same key, whatever the case of
// its letters.
TEST(AssetQueryBuilder, LocationKeysSelectByNameAndAddress) {
    QueryCatalogue c;
    auto by_name = c.add("/t/a.jpg", "location_name='Mitte, Berlin, Deutschland'");
    auto by_address = c.add("/t/b.jpg", "location_address='Europa › Deutschland › Berlin'");
    auto other = c.add("/t/c.jpg", "location_name='Hamburg, Deutschland'");
    auto street = c.add("/t/d.jpg", "location_address='Musterweg 1, 12345 Musterstadt, Deutschland'");
    auto nowhere = c.add("/t/e.jpg");
    struct Case {
        std::string key;
        Ids expected;
    };
    // "place:hamburg" finds nothing although one name starts with Hamburg, since a key has to
    // begin at the country. Each further level narrows the result, so Mitte leaves only the named
    // asset. A key with nothing after its prefix sets no filter and returns even the asset without
    // a location.
    for (const auto& k : std::vector<Case>{
             {"place:deutschland › berlin", {by_name, by_address}},
             {"auto:Deutschland|Berlin", {by_name, by_address}},
             {"place:deutschland › berlin › mitte", {by_name}},
             {"place:deutschland", {by_name, by_address, other, street}},
             {"place:hamburg", {}},
             {"place:", {by_name, by_address, other, street, nowhere}},
         }) {
        AssetScope s;
        s.location_key = k.key;
        EXPECT_EQ(c.ids("", s), k.expected) << k.key;
    }
    auto f = build_location_filter("place:deutschland");
    ASSERT_TRUE(f);
    // Pins the number of bound values, so a changed set of comparisons shows here even if the
    // results stay the same.
    EXPECT_EQ(f->params.size(), 21u);
    EXPECT_EQ(build_location_filter("place:deutschland › berlin")->params.size(), 20u);
    // Spaces around the key don't make it a place: with nothing after the prefix there is no
    // filter to build.
    EXPECT_FALSE(build_location_filter("  manual:  "));
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

// Checks the plan, not the rows: a lost index or a changed ORDER BY would still give correct
// pages, only slower ones. Both name orders share one index, which SQLite can also read backwards.
TEST(AssetQueryBuilder, DefaultAndNameOrdersReadTheirIndexWithoutSorting) {
    testing::QueryCatalogue c;
    for (auto [sort, index] : {std::pair{AssetSortOrder::modified_desc, "idx_assets_modified"},
                               std::pair{AssetSortOrder::name_asc, "idx_assets_natural_filename"},
                               std::pair{AssetSortOrder::name_desc, "idx_assets_natural_filename"}}) {
        auto q = build_asset_query(AssetListItem::kColumns, "", {}, sort, {.limit = 200, .offset = 0});
        ASSERT_TRUE(q);
        // Column 3 of EXPLAIN QUERY PLAN holds the readable step, such as the index used. The
        // values are bound as in a real call.
        auto plan = c.db().query_rows("EXPLAIN QUERY PLAN " + q->sql, q->params, [](const Row& r) { return r.text(3); });
        ASSERT_TRUE(plan) << plan.error().message;
        std::string all;
        for (const auto& line : *plan) all += line + "\n";
        EXPECT_NE(all.find(index), std::string::npos) << all;
        // SQLite reports a separate sorting step as a temporary b-tree; its absence means the rows
        // leave the index already in order and reading can stop at the limit.
        EXPECT_EQ(all.find("TEMP B-TREE"), std::string::npos) << all;
    }
}

}  // namespace
}  // namespace lumarko
