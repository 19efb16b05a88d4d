// The natural file-name order, directly and as the collation of every connection.
#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

// Every pair is checked in both directions, because sorting and indexing need an order that gives
// opposite signs when the arguments are swapped.
TEST(NaturalFilenameOrder, FirstSortsBeforeSecond) {
    // The run of 25 digits has the value 1 and so sorts before 2; such long runs must not overflow
    // a number type.
    const std::string long_one = "track_" + std::string(24, '0') + "1";
    // Digit runs compare by value, so 2 comes before 10. With equal values fewer leading zeros
    // win, and that decides before any later text: a1c precedes a01b although b precedes c. Case
    // only breaks a tie.
    const std::pair<std::string, std::string> cases[] = {
        {"IMG_2.jpg", "IMG_10.jpg"}, {"IMG_9", "img_10"}, {"a1", "a01"}, {"a01", "a001"}, {"a0", "a00"},
        {"a1c", "a01b"}, {"0", "00"}, {"00", "000"}, {"photo9", "photo 9"}, {"x21", "x-1"}, {"x9", "x_1"},
        {"1abc", "abc"}, {"1a", "a1"}, {"-1", "1"}, {"1", "_1"}, {" 1", "1"}, {"a.png", "b.jpg"}, {"file", "file.txt"},
        {"IMG_1.JPG", "IMG_1.jpg"}, {"IMG_2.jpg", "img_2.JPG"}, {"Foto.JPG", "foto.jpg"}, {long_one, "track_2"},
        {"123456789012345678901234", "123456789012345678901235"}, {"9", "123456789012345678901234"},
        {"Zebra", "Ärger"}, {"a1", "ab"}, {"a1b", "a b"}, {"x.", "x.a"}, {"", "a"}, {".hidden", ".hidden.a"},
        {"archive.tar.gz", "archive.tar2.gz"},
    };
    for (const auto& [a, b] : cases) {
        EXPECT_LT(compare_natural_filenames(a, b), 0) << a << " < " << b;
        EXPECT_GT(compare_natural_filenames(b, a), 0) << b << " > " << a;
    }
}

TEST(NaturalFilenameOrder, OnlyIdenticalNamesAreEqual) {
    EXPECT_EQ(compare_natural_filenames("", ""), 0);
    EXPECT_EQ(compare_natural_filenames("IMG_1.jpg", "IMG_1.jpg"), 0);
    EXPECT_NE(compare_natural_filenames("a.JPG", "a.jpg"), 0);
    EXPECT_NE(compare_natural_filenames("a\xD9\xA1", "a1"), 0);  // Arabic-Indic one is text
    // Invalid sequences count as U+FFFD, so names that differ only there are equal.
    EXPECT_EQ(compare_natural_filenames("x\xFF.jpg", "x\xFE.jpg"), 0);
    // EF BF BD is U+FFFD itself in UTF-8, so a real replacement character equals an invalid byte.
    EXPECT_EQ(compare_natural_filenames("x\xFF.jpg", "x\xEF\xBF\xBD.jpg"), 0);
}

TEST(NaturalFilenameOrder, IsTheCollationOfEveryConnection) {
    testing::TempDir dir;
    auto db = testing::migrated(dir / "c.sqlite3");
    const std::vector<std::string> sorted = {"a1", "a01", "a001", "b", "IMG_2.jpg", "img_10.jpg", "IMG_10.JPG", "img_10.JPG"};
    // Inserted from last to first, so the ids run against the expected order.
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        ASSERT_TRUE(db.execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                               "VALUES(?1, ?2, 'x', 1, 1, 1)",
                               sql_params("/p/" + *it, *it)));
    std::vector<std::string> got;
    auto st = db.prepare("SELECT filename FROM assets ORDER BY filename COLLATE NATURAL_FILENAME, id");
    while (*st->step()) got.push_back(*st->text(0));
    // The last three differ only in case and come in byte order. IMG_10.JPG leads although
    // img_10.JPG has the lower id, so the collation decides and not the id.
    EXPECT_EQ(got, (std::vector<std::string>{"a1", "a01", "a001", "b", "IMG_2.jpg", "IMG_10.JPG", "img_10.JPG", "img_10.jpg"}));
}

}  // namespace
}  // namespace lumarko
