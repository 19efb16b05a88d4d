// The import's reads of the catalogue: the stored state of a file by its slash form, and the
// byte-exact tests on source and catalogue folders.
#include "catalogue/catalogue_fixture.h"
#include "import/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

class ImportReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(ImportReads, StoredStateBySlashForm) {
    exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(3, 'C:\\Fotos\\a.jpg', 'a.jpg', 'jpg', 300, 70, 1)");
    EXPECT_EQ((*query_asset_import_state(db, "C:/Fotos/a.jpg"))->id, 3);
    EXPECT_EQ(*query_asset_import_state(db, "/p/none.jpg"), std::nullopt);
}

TEST_F(ImportReads, FolderTestsAreByteExact) {
    exec_ok(db, R"SQL(INSERT INTO roots(path, display_name) VALUES ('/x/Fotos', 'Fotos'), ('/x/a_b', 'a_b');
INSERT INTO catalog_folders(path, created_at) VALUES ('/x/Fotos', 1), ('/x/Fotos/2024', 1), ('/x/fotos/2024', 1),
  ('/x/Fotos2', 1), ('/x/a_b', 1), ('/x/a_b/c', 1), ('/x/axb', 1), ('/x/axb/c', 1);)SQL");
    EXPECT_EQ(*count_catalog_folders_under(db, "/x/Fotos"), 2);
    EXPECT_EQ(*count_catalog_folders_under(db, "/x/a_b"), 2);
    EXPECT_EQ(*count_catalog_folders_under(db, "/x/a%"), 0);
    EXPECT_FALSE(*query_root_is_nested(db, "/x/Fotos"));
    EXPECT_TRUE(*query_root_is_nested(db, "/x/Fotos/2024"));
    EXPECT_FALSE(*query_root_is_nested(db, "/x/fotos/2024"));
    EXPECT_FALSE(*query_root_is_nested(db, "/x/Fotos2"));
    EXPECT_FALSE(*query_root_is_nested(db, "/x/axb/c"));
    EXPECT_EQ(*query_root_id_by_path(db, "/x/a_b"), 2);
    EXPECT_EQ(query_root_id_by_path(db, "/x/A_b").error().message, "Query returned no rows");
    EXPECT_EQ(collect_asset_ids_under_folder({{1, "/a/b/x.jpg"}, {2, "/a/b/"}, {3, "/a/bc/x.jpg"}, {4, "/a/B/x"}}, "/a/b"),
              (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
}  // namespace lumarko
