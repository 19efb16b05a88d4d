// The thumbnail area's reads of the catalogue: their failure texts, live rows by path and the
// lenient similarity selection.
#include "catalogue/catalogue_fixture.h"
#include "thumbnails/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

class ThumbnailReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        exec_ok(db, R"SQL(
INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at, width, height, keywords)
VALUES (1, '', '/m/Song.MP3', 'Song.MP3', 'MP3', 100, 50, 1, NULL, NULL, NULL),
       (2, 'u-2', '/m/clip.mp4', 'clip.mp4', 'mp4', 200, 60, 1, 0, 1080, 'Strand'),
       (3, 'u-3', 'C:\Fotos\a.jpg', 'a.jpg', 'jpg', 300, 70, 1, 640, 480, NULL),
       (4, 'u-4', '/m/.Trash/b.mp3', 'b.mp3', 'mp3', 1, 1, 1, NULL, NULL, NULL);
UPDATE assets SET trash_original_path='/m/b.mp3' WHERE id=4;
)SQL");
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(ThumbnailReads, MissingRowsAndLiveRowsByPath) {
    EXPECT_EQ(query_asset_paths_for_thumbnail_refresh(db, 99).error(), "Bild nicht im Katalog gefunden");
    EXPECT_EQ(query_visual_signature(db, 1, kVisualHashVersion).error(),
              "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden");
    EXPECT_EQ(*query_live_asset_thumb_by_path(db, "/m/.Trash/b.mp3"), std::nullopt);
    EXPECT_EQ((*query_live_asset_thumb_by_path(db, "C:/Fotos/a.jpg"))->id, 3);
}

TEST_F(ThumbnailReads, SimilarityCandidatesSkipRowsThatDoNotConvert) {
    exec_ok(db, "UPDATE assets SET thumb_path='/t/x.jpg'; UPDATE assets SET filename=CAST(x'ff' AS TEXT) WHERE id=2");
    EXPECT_EQ(collect_similarity_candidates(db, kVisualHashVersion)->size(), 3u);
}

}  // namespace
}  // namespace lumarko
