// The start's reads and clean-ups, planned for large catalogues, against their plain forms on
// one small catalogue with ties, trashed rows, dangling links and hidden names.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/uuid.h"
#include "catalogue/catalogue.h"
#include "catalog_files/internal.h"
#include "catalogue/internal.h"
#include "base/records/trash_records.h"
#include "catalogue/navigation_records.h"
#include "support/catalogue_fixture.h"
#include "query/query.h"
#include "query/catalogue_reads.h"

namespace lumarko {
namespace {

using testing::TempDir;
using testing::exec_ok;

// Runs the fast catalogue queries beside slower statements written out in the tests and expects
// equal results, including the order where rows are listed. SetUp fills a fresh database with
// fifteen assets, six nodes and their links and failures, and the fixed numbers in the tests
// follow from those rows. Some tests also read the query plan, since a wrong index would still
// give the right rows. GoogleTest builds the fixture anew for each test, so a test may change rows
// freely; left_after lets one test try two deletions from the same start.
class StartQueries : public ::testing::Test {
protected:
    void SetUp() override {
        db = testing::migrated(dir / "catalog.sqlite3");
        // Rows an older version may have left: links and failures of assets that are gone.
        exec_ok(db, "PRAGMA foreign_keys=OFF");
        // Ids run from 1 in this order, so 7 and 8 are trashed and 13 rows are live. Ids 2 and 3
        // share a file name, which leaves the id to decide their order. Four names begin with a
        // dot (9, 10, 11 and 15), and "-x.jpg" begins with the byte just before the dot, so a name
        // range that starts too low would catch it.
        const char* assets[][3] = {
            {"/r/Bild 10.jpg", "jpg", nullptr}, {"/r/Bild 2.jpg", "jpg", nullptr}, {"/s/Bild 2.jpg", "JPG", nullptr},
            {"/r/bild 2.jpg", "jpg", nullptr},  {"/r/Lied.MP3", "MP3", nullptr},   {"/r/b.flac", "flac", nullptr},
            {"/t/weg.jpg", "jpg", "/r/weg.jpg"}, {"/t/weg.mp3", "mp3", "/r/weg.mp3"}, {"/r/.versteckt", "", nullptr},
            {"/r/.A.jpg", "jpg", nullptr},      {"/r/..", "", nullptr},            {"/r/a.b", "b", nullptr},
            {"/r/-x.jpg", "jpg", nullptr},      {"/r/ä.jpg", "jpg", nullptr},      {"/r/.ä.wav", "wav", nullptr},
        };
        for (auto& [path, ext, trashed] : assets) {
            std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
            auto r = db.execute("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, "
                                "imported_at, trash_original_path) VALUES(?1, ?2, ?3, ?4, 1, 1, 1, ?5)",
                                sql_params(new_uuid_v4(), std::string(path), name, std::string(ext),
                                           trashed ? std::optional<std::string>(trashed) : std::nullopt));
            ASSERT_TRUE(r) << r.error().message;
        }
        // Node 1 links all 15 assets, node 3 the even ids and node 5 the trashed ones, so their
        // live counts are 13, 6 and 0. Node 2 links only the absent 9001 and counts 0; node 6
        // counts 1, for asset 2. Every asset but a.b gets a failure, and the three with extension
        // MP3, flac or mp3 get the cover message; the wav file does not.
        exec_ok(db, R"SQL(
INSERT INTO nodes(id, parent_id, name, position, created_at) VALUES
  (1, NULL, 'B', 0, 1), (2, NULL, 'a', 0, 1), (3, 1, 'a', 0, 1), (4, 1, 'leer', 2, 1), (5, 2, 'Z', 1, 1), (6, NULL, 'c', 1, 1);
INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 1, id, 1, 0 FROM assets;
INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 3, id, 1, id FROM assets WHERE id % 2 = 0;
INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 5, id, 1, 0 FROM assets WHERE trash_original_path IS NOT NULL;
INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES (2, 9001, 1, 0), (6, 9002, 1, 0), (6, 2, 1, 0);
INSERT INTO thumbnail_failures(asset_id, fingerprint, error)
  SELECT id, 'f', CASE WHEN extension IN ('MP3', 'flac', 'mp3') THEN 'Kein eingebettetes Albumcover vorhanden' ELSE 'kaputt ' || id END
  FROM assets WHERE filename <> 'a.b';
INSERT INTO thumbnail_failures(asset_id, fingerprint, error) VALUES (9003, 'f', 'Kein eingebettetes Albumcover vorhanden');
)SQL");
    }

    // The ids left in a table after `change`, which is then undone.
    std::vector<std::int64_t> left_after(const std::string& table, const std::function<void()>& change) {
        exec_ok(db, "SAVEPOINT probe");
        change();
        auto ids = db.query_rows("SELECT rowid FROM " + table + " ORDER BY rowid", {}, [](const Row& r) { return r.integer(0); });
        // ROLLBACK TO undoes the change but leaves the savepoint open; without the RELEASE the
        // connection would stay in a transaction.
        exec_ok(db, "ROLLBACK TO probe; RELEASE probe");
        return ids ? *ids : std::vector<std::int64_t>{};
    }

    // Declared before db, so the connection is destroyed first and the folder after it.
    TempDir dir;
    CatalogConnection db;
};

// The inner join to assets drops links to ids that are gone, and the left join from nodes keeps
// nodes without live assets, with a count of 0.
TEST_F(StartQueries, CollectionCountsEqualThePlainJoin) {
    auto plain = db.query_rows(
        "WITH counts AS (SELECT na.node_id, COUNT(*) AS asset_count FROM node_assets na JOIN assets a ON "
        "a.id=na.asset_id WHERE a.trash_original_path IS NULL GROUP BY na.node_id) SELECT n.id, n.parent_id, n.name, "
        "n.position, COALESCE(c.asset_count, 0) FROM nodes n LEFT JOIN counts c ON c.node_id=n.id "
        "ORDER BY n.position, n.name COLLATE NOCASE, COALESCE(n.parent_id, -1)",
        {}, [](const Row& r) -> SqlResult<CollectionNode> {
            return CollectionNode{LK_TRY(r.integer(0)), LK_TRY(r.opt_integer(1)), LK_TRY(r.text(2)), LK_TRY(r.integer(3)),
                                  LK_TRY(r.integer(4))};
        });
    ASSERT_TRUE(plain) << plain.error().message;
    auto fast = query_collection_nodes(db);
    ASSERT_TRUE(fast) << fast.error().message;
    EXPECT_EQ(*fast, *plain);
    ASSERT_EQ(fast->size(), 6u);
    // Position 0 holds B, a and a. Without regard to case both a come first, the root one (-1)
    // before the child of node 1, which puts B at index 2; a byte order would put B first.
    EXPECT_EQ((*fast)[2].name, "B");
    EXPECT_EQ((*fast)[2].asset_count, 13) << "its live assets: the trashed ones are left out";
}

TEST_F(StartQueries, FailureCandidatesEqualThePlainJoin) {
    // Each expected error is the path, a line feed and the stored message, the form in which the
    // cleanup list gives it.
    auto plain = db.query_rows(
        "SELECT a.id, a.path || char(10) || f.error FROM assets a LEFT JOIN thumbnail_failures f ON f.asset_id=a.id "
        "WHERE a.trash_original_path IS NULL AND f.asset_id IS NOT NULL AND f.error <> 'Kein eingebettetes Albumcover vorhanden' "
        "ORDER BY a.filename COLLATE NATURAL_FILENAME, a.id",
        {}, [](const Row& r) -> SqlResult<std::pair<std::int64_t, std::string>> {
            return std::pair{LK_TRY(r.integer(0)), LK_TRY(r.text(1))};
        });
    ASSERT_TRUE(plain) << plain.error().message;
    auto fast = list_cleanup_candidates(db, "failures");
    ASSERT_TRUE(fast) << fast.error();
    std::vector<std::int64_t> ids;
    std::vector<std::string> errors;
    for (auto& [id, error] : *plain) {
        ids.push_back(id);
        errors.push_back(error);
    }
    EXPECT_EQ(fast->assetIds, ids);
    EXPECT_EQ(fast->errors, errors);
    // 14 failures belong to existing assets. 3 carry the cover message, and of the other 11 one is
    // for the trashed weg.jpg, which leaves 10.
    EXPECT_EQ(ids.size(), 10u) << "audio files without a cover are no faults";
}

TEST_F(StartQueries, StartCleanupsRemoveWhatThePlainFormsRemove) {
    auto plain_hidden = left_after("assets", [&] { exec_ok(db, "DELETE FROM assets WHERE filename GLOB '.*'"); });
    // An ASSERT inside the lambda returns from the lambda only, so left_after still rolls back.
    auto hidden = left_after("assets", [&] { ASSERT_TRUE(delete_hidden_file_assets(db)); });
    EXPECT_EQ(hidden, plain_hidden);
    // 15 rows less the four dotted names; the trashed rows stay, as only the name decides.
    EXPECT_EQ(hidden.size(), 11u);
}

TEST_F(StartQueries, DateOrderPagesEqualTheSortedTableAndReadTheIndex) {
    // Ties on the date (and captured dates beside modification times) so the id decides.
    exec_ok(db, "UPDATE assets SET captured_at = CASE WHEN id % 3 = 0 THEN NULL ELSE 10 - id % 4 END, modified_at = id % 2 + 5");
    for (const char* sort : {"captured_desc", "captured_asc"}) {
        std::string order = std::string(sort) == "captured_desc" ? "DESC" : "ASC";
        // NOT INDEXED forces a table scan with a sort, so the expected order cannot come from the
        // index under test. Ids 1, 5 and 13 all get the date 10 - 1 = 9 and are told apart by id,
        // which runs in the same direction as the date.
        auto plain = db.query_rows("SELECT id FROM assets NOT INDEXED WHERE trash_original_path IS NULL ORDER BY "
                                   "COALESCE(captured_at, local_modified_at) " + order + ", id " + order,
                                   {}, [](const Row& r) { return r.integer(0); });
        ASSERT_TRUE(plain) << plain.error().message;
        std::vector<std::int64_t> paged;
        // 13 live rows in pages of 4 start at 0, 4, 8 and 12, the last page with one row. A tie
        // ordered differently from page to page would show as a repeated or lost id.
        for (std::int64_t offset = 0; offset < 14; offset += 4) {
            auto page = query_asset_page(dir / "catalog.sqlite3", offset, 4, "", AssetScope{}, sort);
            ASSERT_TRUE(page) << page.error();
            for (const auto& item : *page) paged.push_back(item.id);
        }
        EXPECT_EQ(paged, *plain) << sort;
    }
    // The unary plus keeps SQLite from using an index for the NULL test, which leaves the ORDER BY
    // to choose one. Column 3 of a plan row is its readable text.
    auto plan = db.query_rows("EXPLAIN QUERY PLAN SELECT id FROM assets a WHERE +a.trash_original_path IS NULL ORDER BY "
                              "COALESCE(a.captured_at, a.local_modified_at) DESC, a.id DESC LIMIT 200",
                              {}, [](const Row& r) { return r.text(3); });
    ASSERT_TRUE(plan) << plan.error().message;
    ASSERT_FALSE(plan->empty());
    EXPECT_NE(plan->front().find("idx_assets_wall_clock"), std::string::npos) << plan->front();
}

TEST_F(StartQueries, LiveRowsInTrashFoldersAreReadFromTheirIndex) {
    // LIKE ignores ASCII case, so the index must hold "/trash/FILES/" as the scan finds it.
    for (const char* path : {"/home/u/.local/share/Trash/files/a.jpg", "/m/.Trash-1000/files/b.jpg", "/m/x/trash/FILES/c.jpg",
                             "/m/Trash/file/d.jpg", "/m/.Trashcan/e.jpg"})
        exec_ok(db, fmt::format("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES('{}', '{}', 'n.jpg', 'jpg', 1, 1, 1)", new_uuid_v4(), path));
    exec_ok(db, "UPDATE assets SET trash_original_path='/r/f.jpg' WHERE path='/m/.Trash-1000/files/b.jpg'");
    auto ids = [&](const std::string& sql) {
        auto rows = db.query_rows(sql, {}, [](const Row& r) { return r.integer(0); });
        EXPECT_TRUE(rows) << rows.error().message;
        return rows ? *rows : std::vector<std::int64_t>{};
    };
    auto plain = ids("SELECT id FROM assets NOT INDEXED WHERE +trash_original_path IS NULL AND " LK_IN_TRASH_FOLDER " ORDER BY id");
    EXPECT_EQ(ids("SELECT id FROM assets WHERE +trash_original_path IS NULL AND " LK_IN_TRASH_FOLDER " ORDER BY id"), plain);
    // a.jpg and c.jpg are left: b.jpg is marked as trashed, d.jpg lies under "file" instead of
    // "files", and ".Trashcan" is another folder name.
    EXPECT_EQ(plain.size(), 2u);
    auto plan = db.query_rows("EXPLAIN QUERY PLAN SELECT id, path FROM assets WHERE +trash_original_path IS NULL AND " LK_IN_TRASH_FOLDER, {},
                              [](const Row& r) { return r.text(3); });
    ASSERT_TRUE(plan && !plan->empty());
    EXPECT_NE(plan->front().find("idx_assets_in_trash_folder"), std::string::npos) << plan->front();
}

TEST_F(StartQueries, WholeCatalogueTotalsEqualThePlainForms) {
    // Different sizes make a wrong row visible in the sum: the live ids add up to 120 - 15 = 105,
    // so the bytes are 105 * 1000 + 13 * 7 = 105091.
    exec_ok(db, "UPDATE assets SET file_size = id * 1000 + 7");
    exec_ok(db, "INSERT INTO audio_metadata(asset_id, indexed_at, duration) SELECT id, 1, CASE filename WHEN 'Lied.MP3' THEN '3:05' "
                "WHEN 'b.flac' THEN '95' ELSE '2:00' END FROM assets WHERE lower(extension) IN ('mp3', 'flac', 'wav')");
    auto plain = query_filtered_stats(db, "FROM assets a NOT INDEXED LEFT JOIN audio_metadata am ON am.asset_id=a.id LEFT JOIN "
                                          "audio_analysis aa ON aa.asset_id=a.id WHERE +a.trash_original_path IS NULL", {});
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->asset_count, 13);
    EXPECT_EQ(plain->total_duration_seconds, 305) << "3:05 and 2:00; the trashed song and a plain number count nothing";
    auto fast = query_asset_stats(dir / "catalog.sqlite3", "", AssetScope{});
    ASSERT_TRUE(fast) << fast.error();
    auto same = [](const CatalogTotals& a, const CatalogTotals& b) {
        return std::tuple{a.asset_count, a.total_bytes, a.collection_count, a.total_duration_seconds} ==
               std::tuple{b.asset_count, b.total_bytes, b.collection_count, b.total_duration_seconds};
    };
    EXPECT_TRUE(same(*fast, *plain));
    auto totals = query_catalog_totals(db);
    ASSERT_TRUE(totals) << totals.error().message;
    EXPECT_EQ(std::tuple(totals->asset_count, totals->total_bytes, totals->collection_count),
              std::tuple(plain->asset_count, plain->total_bytes, plain->collection_count));
    // DISTINCT counts an asset once however many nodes link it: asset 2 is in nodes 1, 3 and 6.
    // Node 1 links every asset, so the result is the 13 live ones.
    auto linked = db.query_int("SELECT COUNT(DISTINCT na.asset_id) FROM node_assets na JOIN assets a NOT INDEXED ON "
                               "a.id=na.asset_id WHERE a.trash_original_path IS NULL");
    ASSERT_TRUE(linked);
    auto collected = query_collection_asset_count(db);
    ASSERT_TRUE(collected) << collected.error().message;
    EXPECT_EQ(*collected, *linked);
    // A narrowed scope still takes the built statement.
    AssetScope audio;
    // Leaves Lied.MP3, b.flac and .ä.wav, so the count drops to 3 while the duration stays 185 +
    // 120 = 305.
    audio.media_types = std::vector<std::string>{"audio"};
    auto songs = query_asset_stats(dir / "catalog.sqlite3", "", audio);
    ASSERT_TRUE(songs) << songs.error();
    EXPECT_EQ(songs->asset_count, 3);
    EXPECT_EQ(songs->total_duration_seconds, 305);
    // INDEXED BY makes the statement fail if the index cannot serve it. COVERING in the plan means
    // that file_size comes from the index too, without reading the table rows.
    auto plan = db.query_rows("EXPLAIN QUERY PLAN SELECT COUNT(*), SUM(file_size) FROM assets INDEXED BY idx_assets_live "
                              "WHERE trash_original_path IS NULL", {}, [](const Row& r) { return r.text(3); });
    ASSERT_TRUE(plan && !plan->empty());
    EXPECT_NE(plan->front().find("COVERING INDEX idx_assets_live"), std::string::npos) << plan->front();
}

TEST_F(StartQueries, ConnectionsKeepNoAllocationStatistics) {
    // Kept, they would make every allocation of every connection wait for one process-wide lock.
    auto rows = db.query_rows("SELECT path FROM assets", {}, [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(rows) << rows.error().message;
    sqlite3_int64 used = -1, peak = -1;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 0), SQLITE_OK);
    // SQLite has allocated memory by now for the open connection and the query, so 0 means that
    // the counting is off, not that nothing was used.
    EXPECT_EQ(used, 0);
}

}  // namespace
}  // namespace lumarko
