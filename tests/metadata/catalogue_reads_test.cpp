// The metadata area's reads of the catalogue and its keyword list steps.
#include "support/catalogue_fixture.h"
#include "metadata/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::insert_sample_assets;
using testing::migrated;
using testing::TempDir;

// Runs the keyword and place-name reads on a freshly migrated catalogue with the sample assets,
// and the keyword list steps on plain lists without a database.
class MetadataReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        insert_sample_assets(db);
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(MetadataReads, KeywordsAndCachedPlaceNames) {
    // Ids 99 and 1 both give an empty text, not an error.
    EXPECT_EQ(*query_keywords_for_modify(db, 99), "");
    EXPECT_EQ(*query_keywords_for_modify(db, 1), "");
    EXPECT_EQ(*query_keywords_for_modify(db, 2), "Strand");
    EXPECT_EQ(query_cached_location_name(db, 1, 2), std::nullopt);
}

TEST(KeywordLists, ReplacementsAndNewKeywordsCompareLowerCase) {
    // Replacements stay in place and repeats are not collapsed, so Strand and STRAND give Meer
    // twice.
    EXPECT_EQ(apply_keyword_replacements({"Strand", "Berg", "STRAND", "Straße"}, {{"strand", "Meer"}, {"straße", "Weg"}}),
              (std::vector<std::string>{"Meer", "Berg", "Meer", "Weg"}));
    // Whole keywords are compared: Bergsee stays although Berg is known.
    EXPECT_EQ(filter_new_keywords({"Berg", "BERG", "Bergsee"}, {"berg"}), std::vector<std::string>{"Bergsee"});
}

}  // namespace
}  // namespace lumarko
