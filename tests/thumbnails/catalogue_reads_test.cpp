// The thumbnail area's reads of the catalogue: their failure texts, live rows by path and the
// lenient similarity selection.
#include "support/catalogue_fixture.h"
#include "thumbnails/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::insert_sample_assets;
using testing::migrated;
using testing::TempDir;

class ThumbnailReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        insert_sample_assets(db);
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(ThumbnailReads, MissingRowsAndLiveRowsByPath) {
    EXPECT_EQ(query_asset_paths_for_thumbnail_refresh(db, 99).error(), "Bild nicht im Katalog gefunden");
    EXPECT_EQ(query_visual_signature(db, 1, kVisualHashVersion).error(),
              "Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden");
    EXPECT_EQ(*query_live_asset_thumb_by_path(db, PathKey("/m/.Trash/b.mp3")), std::nullopt);
    // "\" is a name character: the stored name is found as it is, never through "/".
    EXPECT_EQ((*query_live_asset_thumb_by_path(db, PathKey("C:\\Fotos\\a.jpg")))->id, 3);
    EXPECT_EQ(*query_live_asset_thumb_by_path(db, PathKey("C:/Fotos/a.jpg")), std::nullopt);
}

TEST_F(ThumbnailReads, SimilarityCandidatesSkipRowsThatDoNotConvert) {
    exec_ok(db, "UPDATE assets SET thumb_path='/t/x.jpg'; UPDATE assets SET filename=CAST(x'ff' AS TEXT) WHERE id=2");
    EXPECT_EQ(collect_similarity_candidates(db, kVisualHashVersion)->size(), 3u);
}

}  // namespace
}  // namespace lumarko
