// Reads by id and path, cache reads keyed by file state, row collections and list steps.
#include <nlohmann/json.hpp>

#include "catalog_files/internal.h"
#include "catalogue/internal.h"
#include "file_ops/internal.h"
#include "query/catalogue_reads.h"
#include "query/folder_tree.h"
#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::insert_sample_assets;
using testing::migrated;
using testing::TempDir;

// A migrated catalogue with the sample assets, plus one stale and one current row in each of the
// two audio caches and a collection nested in another. The connection is declared after the
// directory and so closes before the directory is removed.
class CatalogueReads : public ::testing::Test {
protected:
    void SetUp() override {
        db = migrated(dir / "c.sqlite3");
        insert_sample_assets(db);
        // The size and modification time a cache row was measured at follow the measured values:
        // 100 and 49 for the loudness of asset 1, 200 and 60 for asset 2.
        exec_ok(db, R"SQL(
INSERT INTO audio_loudness VALUES (1, -14.5, -1.0, 0.5, 100, 49, 1, 1), (2, -10, -1, -4, 200, 60, 1, 1);
INSERT INTO party_silence VALUES (1, 0.5, 1.5, 100, 50, 1, 1), (2, 0.25, 0.75, 200, 60, 2, 1);
INSERT INTO nodes(id, parent_id, name, created_at) VALUES (1, NULL, 'Urlaub', 1), (2, 1, 'Strand', 1);
INSERT INTO node_assets(node_id, asset_id, added_at) VALUES (2, 2, 1);
)SQL");
    }
    TempDir dir;
    CatalogConnection db;
};

TEST_F(CatalogueReads, MissingRowsGiveTheLibraryTextOrTheCallersOwn) {
    // The general read passes on the library's text, while the trash read below replaces it with
    // one meant for the user.
    EXPECT_EQ(query_asset_path_row(db, 99).error().message, "Query returned no rows");
    EXPECT_EQ(file_ops_detail::query_trashed_asset_paths(db, 1).error(), "Die Datei liegt nicht im Papierkorb.");
    EXPECT_EQ(file_ops_detail::query_trashed_asset_paths(db, 4)->second, "/m/b.mp3");
    EXPECT_EQ(query_asset_identity(db, 1)->asset_uuid, "");
    EXPECT_EQ(query_asset_identity(db, 2)->modified_at, 60);
    EXPECT_TRUE(query_asset_identity(db, 99).error().is_no_row());
    // "\" is a name character: the stored name is found as it is, never through "/".
    EXPECT_EQ(*query_asset_id_by_path(db, PathKey("C:\\Fotos\\a.jpg")), 3);
    EXPECT_TRUE(query_asset_id_by_path(db, PathKey("C:/Fotos/a.jpg")).error().is_no_row());
}

TEST_F(CatalogueReads, CachesMatchOnlyTheCurrentFileAndVersion) {
    // Loudness of asset 1 was measured at modification time 49; the file is now at 50.
    EXPECT_EQ(*query_loudness_cache(db, {1, 100, 50}), std::nullopt);
    EXPECT_EQ((*query_loudness_cache(db, {2, 200, 60}))->gain_db, -4.0);
    // Party silence of asset 1 comes from analyser version 1.
    EXPECT_EQ(*query_party_silence_cache(db, {1, 100, 50}), std::nullopt);
    EXPECT_EQ((*query_party_silence_cache(db, {2, 200, 60}))->trailing_seconds, 0.75);
}

TEST_F(CatalogueReads, CollectionsTotalsAndCollections) {
    auto totals = *query_catalog_totals(db);
    EXPECT_EQ(totals.asset_count, 3);
    // Asset 4 lies in the trash and adds neither to the count nor to the bytes.
    EXPECT_EQ(totals.total_bytes, 600);
    // Nested collections count too: Urlaub and Strand inside it.
    EXPECT_EQ(totals.collection_count, 2);
    exec_ok(db, "INSERT INTO audio_metadata(asset_id, duration, indexed_at) VALUES (1, '3:07', 1), (2, '42', 1)");
    auto stats = *query_filtered_stats(db, "FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id WHERE a.id<?1",
                                       sql_params(3));
    // Durations are stored as text. 3:07 gives 3 * 60 + 7 = 187, and the plain 42 of asset 2 adds
    // nothing although the filter lets it through.
    EXPECT_EQ(stats.total_duration_seconds, 187);

    // The order asked for is kept, the repeated 3 comes once and the unknown 12 is left out.
    auto paths = *query_asset_paths(db, {3, 1, 3, 12});
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].id, 3);
    EXPECT_EQ(paths[1].id, 1);

    // A row that does not convert is fatal in a strict list.
    exec_ok(db, "UPDATE assets SET filename=CAST(x'ff' AS TEXT) WHERE id=2");
    // One bad row fails the whole read; the good rows around it are not returned.
    auto strict = db.query_rows("SELECT filename FROM assets ORDER BY id", {}, [](const Row& r) { return r.text(0); });
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error().message, "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 0");
}

TEST(CatalogueListSteps, FoldersKeywordsAndOrders) {
    // Mai lies two levels below the root /f. Its parent is named even though /f/2024 has no entry
    // of its own.
    auto tree = collect_folder_tree_entries({{"/f/2024/Mai", 3}}, {}, {"/f"});
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].parent_path, "/f/2024");
    EXPECT_EQ(tree[0].depth, 2);
    EXPECT_EQ(tree[0].name, "Mai");
    auto stats = collect_stats_folder_entries({"/f", "/f/2024/Mai"}, {"/f"});
    // In the statistics list /f/2024 is not among the given folders, so Mai gets no parent here.
    EXPECT_EQ(stats[1].parent_path, std::nullopt);
    EXPECT_EQ(collect_stats_folder_entries({"/x/y"}, {"/f"})[0].depth, 3);

}

}  // namespace
}  // namespace lumarko
