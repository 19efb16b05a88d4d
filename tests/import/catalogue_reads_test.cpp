// The import's reads of the catalogue: the stored state of a file by its path key, and the
// byte-exact tests on source and catalogue folders.
#include "support/catalogue_fixture.h"
#include "base/json/json.h"
#include "import/catalogue_reads.h"
#include "import/import.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

// Each test gets a fresh migrated catalogue that already holds asset 1, so rows added by a test
// need other ids.
class ImportReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    // Declared before db, so it is destroyed after it: the connection closes before the folder
    // goes.
    TempDir dir;
    CatalogConnection db;
};

TEST_F(ImportReads, StoredStateByPathKey) {
    // C++ turns each double backslash into one and SQLite has no escapes in plain strings, so the
    // stored path is C:\Fotos\a.jpg.
    exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(3, 'C:\\Fotos\\a.jpg', 'a.jpg', 'jpg', 300, 70, 1)");
    // "\" is a name character: the stored name is found as it is, never through "/".
    EXPECT_EQ((*query_asset_import_state(db, PathKey("C:\\Fotos\\a.jpg")))->id, 3);
    // The outer value says that the query worked, the inner nullopt that no row matched: an
    // unknown file is not an error.
    EXPECT_EQ(*query_asset_import_state(db, PathKey("C:/Fotos/a.jpg")), std::nullopt);
    EXPECT_EQ(*query_asset_import_state(db, PathKey("/p/none.jpg")), std::nullopt);
}

TEST_F(ImportReads, FolderTestsAreByteExact) {
    // The names are near misses: fotos differs from Fotos in case, Fotos2 shares its beginning,
    // and axb would match a_b if "_" were taken as a LIKE wildcard.
    exec_ok(db, R"SQL(INSERT INTO roots(path, display_name) VALUES ('/x/Fotos', 'Fotos'), ('/x/a_b', 'a_b');
INSERT INTO catalog_folders(path, created_at) VALUES ('/x/Fotos', 1), ('/x/Fotos/2024', 1), ('/x/fotos/2024', 1),
  ('/x/Fotos2', 1), ('/x/a_b', 1), ('/x/a_b/c', 1), ('/x/axb', 1), ('/x/axb/c', 1);)SQL");
    // The folder counts itself: /x/Fotos and /x/Fotos/2024.
    EXPECT_EQ(*count_catalog_folders_under(db, PathKey("/x/Fotos")), 2);
    EXPECT_EQ(*count_catalog_folders_under(db, PathKey("/x/a_b")), 2);
    // As a LIKE pattern this would match the a_b and axb folders; as plain bytes it matches none.
    EXPECT_EQ(*count_catalog_folders_under(db, PathKey("/x/a%")), 0);
    // The root holds every folder, as the containment rule says.
    EXPECT_EQ(*count_catalog_folders_under(db, PathKey("/")), 8);
    // A root is not nested in itself; a folder below it is.
    EXPECT_FALSE(*query_root_is_nested(db, PathKey("/x/Fotos")));
    EXPECT_TRUE(*query_root_is_nested(db, PathKey("/x/Fotos/2024")));
    EXPECT_FALSE(*query_root_is_nested(db, PathKey("/x/fotos/2024")));
    EXPECT_FALSE(*query_root_is_nested(db, PathKey("/x/Fotos2")));
    EXPECT_FALSE(*query_root_is_nested(db, PathKey("/x/axb/c")));
    EXPECT_EQ(*query_root_id_by_path(db, "/x/a_b"), 2);
    // Here a missing row is an error, unlike in the state query, which answers with nullopt.
    EXPECT_EQ(query_root_id_by_path(db, "/x/A_b").error().message, "Query returned no rows");
    // The folder's own path with a closing slash counts as inside, while /a/bc merely shares the
    // prefix and /a/B differs in case.
    EXPECT_EQ(collect_asset_ids_under_folder({{1, "/a/b/x.jpg"}, {2, "/a/b/"}, {3, "/a/bc/x.jpg"}, {4, "/a/B/x"}},
                                             PathKey("/a/b")),
              (std::vector<std::int64_t>{1, 2}));
}

TEST_F(ImportReads, ExcludedFoldersOfAFolderByteExact) {
    // Fotos and Raw exist on disk and alt does not, which decides is_missing below.
    std::filesystem::create_directories(dir / "Fotos" / "Raw");
    const std::string f = (dir / "Fotos").string();
    exec_ok(db, "INSERT INTO excluded_folders VALUES('" + f + "', 9, 1), ('" + f + "/Raw', 2, 1), ('" + f +
                    "/alt', 1, 1), ('" + (dir / "fotos").string() + "/x', 5, 1), ('" + (dir / "Fotos_2").string() +
                    "', 3, 1)");
    // The folder is asked for with a closing slash although the rows are stored without one. Three
    // of the five rows belong to it; fotos/x and Fotos_2 do not.
    auto folders = list_excluded_folders(db, f + "/").value();
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].relative_path, "Dieser Ordner");
    EXPECT_EQ(folders[0].asset_count, 9);
    EXPECT_FALSE(folders[0].is_missing);
    // By bytes, R (0x52) would come before a (0x61) and put Raw first.
    EXPECT_EQ(folders[1].relative_path, "alt");  // ordered without regard to case
    EXPECT_TRUE(folders[1].is_missing);
    EXPECT_EQ(folders[2].relative_path, "Raw");
    EXPECT_FALSE(folders[2].is_missing);
    EXPECT_EQ(to_compact_json(std::vector<ExcludedFolderEntry>{{"/f/x", "Dieser Ordner", 3, true}}).value(),
              R"([{"path":"/f/x","relative_path":"Dieser Ordner","asset_count":3,"is_missing":true}])");
}

}  // namespace
}  // namespace lumarko
