// The small shared helpers: path-key sets, snapshot choice, frame times, percent-encoding.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "fixtures.h"

namespace lumarko {
namespace {

using testing::TempDir;

// Pins the helpers with small literal inputs, each test calling one of them directly and sharing
// nothing with the next. Catalogue tests build a real database in a temporary folder, the snapshot
// test builds real files, and the remaining tests work on text alone. A path becomes a key by
// turning backslashes into slashes while its letter case stays, and the lookups expect known paths
// in that form.
TEST(PathKeys, CatalogueKeysAreSlashFormAndCaseSensitive) {
    TempDir dir;
    ASSERT_TRUE(open_and_migrate_catalog(dir / "c.sqlite3"));
    auto db = open_catalog_connection(dir / "c.sqlite3");
    ASSERT_TRUE(db);
    // The first two spellings are stored as separate rows but give the same key, C:/A/x.jpg, so
    // three rows yield two keys.
    for (const char* p : {"C:\\A\\x.jpg", "C:/A/x.jpg", "/photos/a.jpg"})
        ASSERT_TRUE(db->execute("INSERT INTO assets (path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES (?1, 'x', 'jpg', 1, 1, 0)",
                                sql_params(p)));
    auto keys = collect_catalog_path_keys(*db);
    ASSERT_TRUE(keys) << keys.error();
    EXPECT_EQ(keys->size(), 2u);
    EXPECT_TRUE(keys->contains("C:/A/x.jpg"));

    std::unordered_set<std::string> known{"C:/Photos/a.jpg"};
    EXPECT_FALSE(is_path_not_catalogued(known, "C:\\Photos\\a.jpg"));
    EXPECT_TRUE(is_path_not_catalogued(known, "c:/photos/a.jpg"));
    EXPECT_TRUE(is_path_not_catalogued({}, "/x.jpg"));
}

TEST(PathKeys, HoldsNoneComparesWholeComponents) {
    EXPECT_TRUE(holds_none_of_paths({"C:/Photos/2020-old/x.jpg"}, "C:/Photos/2020"));
    EXPECT_FALSE(holds_none_of_paths({"C:/Photos/2020/x.jpg"}, "C:/Photos/2020"));
    EXPECT_FALSE(holds_none_of_paths({"/a/b"}, "/a/b"));
    EXPECT_TRUE(holds_none_of_paths({}, "/a"));
}

TEST(AfSnapshot, HighestNumberWinsAndDocumentPreviewsDoNot) {
    TempDir dir;
    // 10 wins by value, although "3" sorts after "10" as text. 99999999999 does not fit in 32 bits
    // and is passed over, not clamped.
    for (const char* n : {"Poster_2.af.jpg", "Poster_10.af.jpg", "Poster_x.af.jpg", "Poster_3.af.jpg", "Poster_3.af",
                          "Poster_99999999999.af.jpg", "Other_50.af.jpg"})
        testing::write_bytes(dir / n, "x");
    std::filesystem::create_directories(dir / "Poster_77.af.jpg");  // a folder is no candidate
    auto best = pick_latest_af_snapshot(dir.path(), "Poster_", std::nullopt);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->number, 10u);
    EXPECT_EQ(best->path, dir / "Poster_10.af.jpg");

    // The seed stays when nothing beats it; an equal number replaces it.
    AfSnapshot seed{10, dir / "seed.jpg"};
    EXPECT_EQ(pick_latest_af_snapshot(dir.path(), "Poster_", seed)->path, dir / "Poster_10.af.jpg");
    AfSnapshot higher{11, dir / "seed.jpg"};
    EXPECT_EQ(pick_latest_af_snapshot(dir.path(), "Poster_", higher)->path, dir / "seed.jpg");
    EXPECT_FALSE(pick_latest_af_snapshot(dir / "missing", "Poster_", std::nullopt));
}

TEST(FrameTimes, RelativeToTheIntervalStart) {
    // 9.96 lies before the start and N/A is no number. Both are skipped without ending the loop,
    // so three of five lines count.
    std::string text = "9.96\n10.0\n10.04,more,fields\nN/A\n  10.5  \n";
    std::string_view rest = text;
    std::vector<double> times;
    while (auto t = next_frame_time(rest, 10.0)) times.push_back(*t);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_NEAR(times[1], 0.04, 1e-9);
    EXPECT_NEAR(times[2], 0.5, 1e-9);
}

TEST(PercentEncode, KeepsUnreservedAndSlash) {
    // Ä is two bytes in UTF-8, C3 and 84, and each byte gets its own escape.
    EXPECT_EQ(percent_encode_path("Musik/Ä b.mp3"), "Musik/%C3%84%20b.mp3");
    EXPECT_EQ(percent_encode_path("a-b_c.d~e/f"), "a-b_c.d~e/f");
    EXPECT_EQ(percent_encode_path("50%+?#"), "50%25%2B%3F%23");
}

}  // namespace
}  // namespace lumarko
