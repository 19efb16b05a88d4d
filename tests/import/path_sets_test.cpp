// The path-key sets of the walk: catalogued keys, new files, folders without media.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "thumbnails/fixtures.h"

namespace lumarko {
namespace {

using testing::TempDir;

// Checks the text keys by which paths are compared with the catalogue. Backslashes become slashes
// on both sides of a comparison, so two spellings of a path meet in one key, while upper and lower
// case stay distinct.
TEST(PathKeys, CatalogueKeysAreSlashFormAndCaseSensitive) {
    TempDir dir;
    ASSERT_TRUE(open_and_migrate_catalog(dir / "c.sqlite3"));
    auto db = open_catalog_connection(dir / "c.sqlite3");
    ASSERT_TRUE(db);
    for (const char* p : {"C:\\A\\x.jpg", "C:/A/x.jpg", "/photos/a.jpg"})
        ASSERT_TRUE(db->execute("INSERT INTO assets (path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES (?1, 'x', 'jpg', 1, 1, 0)",
                                sql_params(p)));
    auto keys = collect_catalog_path_keys(*db);
    ASSERT_TRUE(keys) << keys.error();
    // Three rows give two keys, as the first two paths differ only in their separators.
    EXPECT_EQ(keys->size(), 2u);
    EXPECT_TRUE(keys->contains("C:/A/x.jpg"));

    std::unordered_set<std::string> known{"C:/Photos/a.jpg"};
    EXPECT_FALSE(is_path_not_catalogued(known, "C:\\Photos\\a.jpg"));
    EXPECT_TRUE(is_path_not_catalogued(known, "c:/photos/a.jpg"));
    EXPECT_TRUE(is_path_not_catalogued({}, "/x.jpg"));
}

TEST(PathKeys, HoldsNoneComparesWholeComponents) {
    // A common beginning is not enough: after "C:/Photos/2020" comes "-" and not "/", so the key
    // lies in another folder.
    EXPECT_TRUE(holds_none_of_paths({"C:/Photos/2020-old/x.jpg"}, "C:/Photos/2020"));
    EXPECT_FALSE(holds_none_of_paths({"C:/Photos/2020/x.jpg"}, "C:/Photos/2020"));
    // A key equal to the folder's own path counts as held.
    EXPECT_FALSE(holds_none_of_paths({"/a/b"}, "/a/b"));
    EXPECT_TRUE(holds_none_of_paths({}, "/a"));
}

}  // namespace
}  // namespace lumarko
