// The metadata area's reads of the catalogue and its keyword list steps.
#include "catalogue/catalogue_fixture.h"
#include "metadata/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::migrated;
using testing::TempDir;

class MetadataReads : public ::testing::Test {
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

TEST_F(MetadataReads, KeywordsAndCachedPlaceNames) {
    EXPECT_EQ(*query_keywords_for_modify(db, 99), "");
    EXPECT_EQ(*query_keywords_for_modify(db, 1), "");
    EXPECT_EQ(*query_keywords_for_modify(db, 2), "Strand");
    EXPECT_EQ(query_cached_location_name(db, 1, 2), std::nullopt);
}

TEST(KeywordLists, ReplacementsAndNewKeywordsCompareLowerCase) {
    EXPECT_EQ(apply_keyword_replacements({"Strand", "Berg", "STRAND", "Straße"}, {{"strand", "Meer"}, {"straße", "Weg"}}),
              (std::vector<std::string>{"Meer", "Berg", "Meer", "Weg"}));
    EXPECT_EQ(filter_new_keywords({"Berg", "BERG", "Bergsee"}, {"berg"}), std::vector<std::string>{"Bergsee"});
}

}  // namespace
}  // namespace lumarko
