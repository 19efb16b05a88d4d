// The video editor's read of the stored video facts.
#include "support/catalogue_fixture.h"
#include "video_edit/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

// Checks that codec facts read from the catalogue stay absent until they have been stored. The
// fixture migrates a fresh database and inserts asset 1 without codec columns; the test reads it
// before and after an update.
class VideoFactsRead : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, rating, "
                    "gps_latitude, thumb_path) VALUES(1, '/p/a.jpg', 'a.jpg', 'jpg', 10, 5, 5, 2, 1.5, NULL)");
    }
    // Declared before the connection, so it is destroyed after it.
    TempDir dir;
    CatalogConnection db;
};

TEST_F(VideoFactsRead, AbsentUntilProbed) {
    EXPECT_EQ(*query_video_codec_info(db, 1), std::nullopt);
    exec_ok(db, "UPDATE assets SET video_codec='h264', video_codec_indexed_at=1 WHERE id=1");
    EXPECT_EQ((*query_video_codec_info(db, 1))->codec, "h264");
    // The update left the container unset, which reads as no value.
    EXPECT_EQ((*query_video_codec_info(db, 1))->container, std::nullopt);
}

}  // namespace
}  // namespace lumarko
