// Navigation records: the trash node, collection counts, the capture-time tree, manual places
// and the mapping of place lookup answers.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "base/records/audio_analysis_records.h"
#include "support/catalogue_fixture.h"
#include "base/json/json.h"
#include "catalog_files/internal.h"
#include "catalogue/internal.h"
#include "catalogue/navigation_records.h"
#include "location_tree/catalogue_reads.h"
#include "metadata/metadata.h"
#include "query/query.h"

namespace lumarko {
namespace {

using nlohmann::json;
using testing::TempDir;

// The trash node is present even with a count of 0, and its missing parent is written as null
// rather than left out.
TEST(NavigationRecords, EmptyCatalogueHasOnlyTheTrashNode) {
    CatalogNavigation nav{{}, {catalog_trash_node(0)}, 0};
    EXPECT_EQ(to_compact_json(nav).value(),
              R"({"nodes":[],"folders":[{"path":"__catalog_trash__","parent_path":null,"name":"Papierkorb",)"
              R"("depth":0,"asset_count":0,"is_missing":false,"is_trash":true}],"collection_asset_count":0})");
    EXPECT_EQ(to_compact_json(LocationBucket{"place:Deutschland", std::nullopt, "Deutschland", 2}).value(),
              R"({"key":"place:Deutschland","parent_key":null,"label":"Deutschland","asset_count":2})");
    EXPECT_EQ(to_compact_json(AudioAnalysisImportResult{4, 1}).value(), R"({"imported":4,"skipped":1})");
}

TEST(NavigationRecords, PlaceLookupAnswers) {
    // Parts are joined from the country down to the smaller places, and a repeated part keeps its
    // first spelling: the city "bern" drops out after the state "Bern". A hamlet that is not a
    // string is skipped. Case is ignored for ASCII letters but É and é stay different, so both
    // forms of the region remain. An absent display_name is replaced by the joined path, while an
    // empty one stays empty. Without a usable part there is no place.
    const std::pair<const char*, std::optional<ResolvedPlace>> cases[] = {
        {R"({"display_name":"Bern, Schweiz","address":{"city":"bern","state":"Bern","country":"Schweiz"}})",
         ResolvedPlace{"Schweiz › Bern", "Bern, Schweiz"}},
        {R"({"address":{"village":"Au","county":"","hamlet":7,"island":"Reichenau"}})",
         ResolvedPlace{"Au › Reichenau", "Au › Reichenau"}},
        {R"({"display_name":"","address":{"town":"Ulm"}})", ResolvedPlace{"Ulm", ""}},
        {R"({"display_name":"Nirgendwo","address":{"road":"Hauptstraße"}})", std::nullopt},
        {R"({"display_name":"Nirgendwo"})", std::nullopt},
        // Parts are trimmed before they are compared and joined; blank ones drop out.
        {R"({"display_name":" Bremen ","address":{"country":" Deutschland\u00A0","state":"Bremen ","city":"\tBREMEN","county":" "}})",
         ResolvedPlace{"Deutschland › Bremen", " Bremen "}},
        {R"({"address":{"state":"RÉGION ÎLE-DE-FRANCE","county":"Région Île-de-France"}})",
         ResolvedPlace{"RÉGION ÎLE-DE-FRANCE › Région Île-de-France", "RÉGION ÎLE-DE-FRANCE › Région Île-de-France"}},
        {R"([1])", std::nullopt},
    };
    for (const auto& [answer, place] : cases) EXPECT_EQ(resolved_place_from_answer(json::parse(answer)), place) << answer;
}

// Each test gets its own directory and a freshly migrated catalogue, so rows from one test cannot
// reach another.
struct NavigationReads : ::testing::Test {
    // The catalogue is created and migrated first, and db is then a separate connection to the
    // finished file. If the first step fails, the assertion leaves SetUp and the test body does
    // not run.
    void SetUp() override {
        ASSERT_TRUE(open_and_migrate_catalog(dir / "catalog.sqlite3"));
        db = std::move(open_catalog_connection(dir / "catalog.sqlite3").value());
    }
    // A failed statement is reported with its SQL, but the assertion returns only from this
    // helper; the calling test goes on.
    void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql)) << sql; }
    // The id also forms the uuid and the path, so rows with different ids do not collide there. An
    // empty captured becomes SQL NULL, and a trashed asset is one whose trash_original_path is
    // filled.
    void asset(int id, std::int64_t modified, std::optional<std::int64_t> captured, bool trashed = false) {
        exec("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
             "captured_at, trash_original_path) VALUES(" + std::to_string(id) + ", 'u" + std::to_string(id) +
             "', '/f/" + std::to_string(id) + ".jpg', 'x.jpg', 'jpg', 1, " + std::to_string(modified) + ", 1, " +
             (captured ? std::to_string(*captured) : "NULL") + ", " + (trashed ? "'/f/t.jpg'" : "NULL") + ")");
    }
    TempDir dir;
    // Declared after dir and therefore destroyed before it, so the connection closes while the
    // directory object still exists.
    CatalogConnection db;
};

TEST_F(NavigationReads, CollectionCountsLeaveTrashedAssetsOut) {
    exec("INSERT INTO nodes(id, parent_id, name, position, created_at) VALUES(1, NULL, 'b', 0, 1), "
         "(2, NULL, 'A', 0, 1), (3, 1, 'Unter', 1, 1)");
    asset(1, 0, std::nullopt);
    asset(2, 0, std::nullopt, true);
    // The first two values are node and asset: asset 1 is in nodes 1 and 2, and the trashed asset
    // 2 is in node 2 only. Node 2 therefore counts 1 instead of 2.
    exec("INSERT INTO node_assets VALUES(1, 1, 1, 0), (2, 1, 1, 0), (2, 2, 1, 1)");
    // Both top nodes have position 0, so the name decides and "A" comes before "b" despite its
    // higher id. Node 3 has no assets and is still listed, with a count of 0.
    auto nodes = query_collection_nodes(db).value();
    EXPECT_EQ(nodes, (std::vector<CollectionNode>{{2, std::nullopt, "A", 0, 1}, {1, std::nullopt, "b", 0, 1},
                                                  {3, 1, "Unter", 1, 0}}));
    // Asset 1 sits in two nodes but counts once, so the total is 1 and not the sum of the node
    // counts.
    EXPECT_EQ(query_collection_asset_count(db).value(), 1);
}

TEST_F(NavigationReads, ManualLocationsPinnedFirstThenRecentlyUsed) {
    // Büro leads because it is pinned, although it was used least recently. Neu follows with 8.
    // Zuhause and alm tie at 5 and are ordered by name without regard to case; a bytewise
    // comparison would put the capital Z first. Alt is hidden and stays out despite the latest
    // use, 9.
    exec("INSERT INTO manual_locations(name, pinned, hidden, last_used_at) VALUES('Zuhause', 0, 0, 5), "
         "('alm', 0, 0, 5), ('Büro', 1, 0, 1), ('Alt', 0, 1, 9), ('Neu', 0, 0, 8)");
    EXPECT_EQ(query_manual_locations(db).value(),
              (std::vector<ManualLocation>{{"Büro", true}, {"Neu", false}, {"alm", false}, {"Zuhause", false}}));
}

}  // namespace
}  // namespace lumarko
