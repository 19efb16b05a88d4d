// The media server's read of a video's path.
#include "support/catalogue_fixture.h"
#include "media_server/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

class MediaServerReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(MediaServerReads, MissingVideoHasItsOwnMessage) {
    EXPECT_EQ(query_asset_path_for_video(db, 99).error(), "Datei nicht im Katalog gefunden");
    EXPECT_EQ(*query_asset_path_for_video(db, 1), "/p/a.jpg");
}

}  // namespace
}  // namespace lumarko
