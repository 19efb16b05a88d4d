// The audio editor's reads of the catalogue: the cached gain of the current file state, audio
// files by path and the audio files among requested assets.
#include "audio_edit/catalogue_reads.h"
#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::insert_sample_assets;
using testing::migrated;
using testing::TempDir;

class AudioReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        insert_sample_assets(db);
        exec_ok(db, R"SQL(
INSERT INTO audio_loudness VALUES (1, -14.5, -1.0, 0.5, 100, 49, 1, 1), (2, -10, -1, -4, 200, 60, 1, 1);
)SQL");
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(AudioReads, GainOnlyForTheCurrentFileState) {
    // Asset 1 was measured at modification time 49; the file is now at 50.
    EXPECT_EQ(*query_cached_loudness_gain(db, {1, 100, 50}), std::nullopt);
    EXPECT_EQ(**query_cached_loudness_gain(db, {2, 200, 60}), -4.0);
}

TEST_F(AudioReads, AudioFilesByPathAndAmongRequested) {
    EXPECT_EQ(*query_audio_asset_id_by_path(db, PathKey("/m/Song.MP3")), 1);
    EXPECT_TRUE(query_audio_asset_id_by_path(db, PathKey("/m/clip.mp4")).error().is_no_row());
    auto audio = *collect_loudness_candidates(db, {4, 2, 1, 1, 99});
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].id, 1);
    EXPECT_EQ(audio[1].id, 4);
}

}  // namespace
}  // namespace lumarko
