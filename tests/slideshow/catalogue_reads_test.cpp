// The slideshow's reads of the catalogue: export settings and positions of a project, the
// export path's own message, and the entries of a show package.
#include "support/catalogue_fixture.h"
#include "slideshow/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

// Runs the slideshow's read queries against a freshly migrated temporary database that holds one
// picture, first without a project and then with a project row inserted by plain SQL. The second
// test needs no database, since the entry collectors work on pairs of package path and source
// path.
class SlideshowReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    // Declared before db so that it outlives the connection: members are destroyed in reverse
    // order.
    TempDir dir;
    CatalogConnection db;
};

TEST_F(SlideshowReads, ExportSettingsAndPositions) {
    EXPECT_EQ(*query_next_slideshow_position(db, 9), 0);
    EXPECT_EQ(*query_slideshow_export_settings(db, 9), std::nullopt);
    EXPECT_EQ(*query_slideshow_export_2400(db, 9), std::nullopt);
    EXPECT_EQ(query_slideshow_export_path(db, 9).error(), "Diese Show wurde noch nicht exportiert");
    exec_ok(db, "INSERT INTO nodes(id, name, created_at) VALUES (9, 'Show', 1);"
                "INSERT INTO slideshow_projects(collection_id, created_at, updated_at, export_2400) VALUES (9, 1, 1, 0);"
                "INSERT INTO slideshow_project_assets VALUES (9, 1, 4)");
    auto s = *query_slideshow_export_settings(db, 9);
    ASSERT_TRUE(s);
    // The insert names no settings column except export_2400, so these values are the schema's
    // defaults.
    EXPECT_EQ(s->standzeit, 6000);
    EXPECT_EQ(s->bewegung, 1.0);
    EXPECT_EQ(s->scale_ende, 1.16);
    EXPECT_TRUE(s->audio_loop);
    EXPECT_FALSE(s->bild_loop);
    // The row stores 0, yet the settings still say true. Only the separate query below returns the
    // stored flag.
    EXPECT_TRUE(s->export_2400);
    EXPECT_EQ(**query_slideshow_export_2400(db, 9), 0);
    // One past the highest stored position, 4. Without rows the answer was 0.
    EXPECT_EQ(*query_next_slideshow_position(db, 9), 5);
    // A project without a stored folder gives the same message as no project at all.
    EXPECT_EQ(query_slideshow_export_path(db, 9).error(), "Diese Show wurde noch nicht exportiert");
}

TEST(ShowPackageEntries, OnlyFilesInsideTheirFolder) {
    std::vector<std::pair<std::string, std::string>> show = {{"pic/001.jpg", "/f/a.jpg"}, {"pic", "/f/b.jpg"}, {"mp3/01.mp3", "/m/s.mp3"}};
    ASSERT_EQ(collect_show_slide_entries(show).size(), 1u);
    ASSERT_EQ(collect_show_audio_entries(show).size(), 1u);
    EXPECT_EQ(collect_show_audio_entries(show)[0].sourcePath, "/m/s.mp3");
}

}  // namespace
}  // namespace lumarko
