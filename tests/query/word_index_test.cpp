// The word index of the search: on the benchmarks' synthetic catalogue (made small) every
// search of a table gives through the index exactly the rows, order and counts of the plain
// statement, in several time zones and while writes wait to be indexed; so does every page of a
// place key read through the place rows.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "../../bench/synthetic_catalogue.h"
#include "word_index/word_index.h"
#include "query/query.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

// One catalogue is built for the suite and shared, so a test sees what earlier ones left behind
// and the order of the tests matters. The first needs an index with nothing pending and the two
// place texts that cannot be spelled out; the test that changes and deletes rows comes last.
class WordIndexFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string tmpl = (fs::temp_directory_path() / "lk-words-XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        file_ = dir_ / "catalog.sqlite3";
        bench::SyntheticCatalogueShape shape;
        shape.assets = 2000;
        shape.collections = 20;
        shape.links = 1000;
        auto made = bench::make_synthetic_catalogue(file_, shape);
        ASSERT_TRUE(made) << made.error();
        // The updates run before the migration so that their texts are there when the index is
        // built. Row 5 gets a name with 32 commas: 30 from replacing the "00" of each zero byte,
        // two from the text after them. Row 7 gets an address with the byte 0xFF, which is never
        // valid in UTF-8.
        auto db = open_catalog_connection(file_);
        ASSERT_TRUE(db);
        // Places as the place tree sees them, and letters of every case in names and fields.
        auto r = db->exec(
            "UPDATE assets SET "
            "location_name=CASE WHEN id % 3 = 0 THEN 'Ort' || (id % 40) || ', Region' || (id % 10) || ', Land' || "
            "(id % 4) ELSE location_name END, "
            "location_address=CASE WHEN id % 3 = 1 THEN 'Europa › Land' || (id % 4) || ' › Region' || (id % 10) "
            "WHEN id % 3 = 2 THEN 'Weg ' || (id % 9) || ', 12345 Ort' || (id % 40) || ', Land' || (id % 4) END;"
            "UPDATE assets SET keywords='ÄRZTE, Straße' WHERE id % 97 = 0;"
            "UPDATE assets SET keywords='ärzte, STRAẞE, Σοφία' WHERE id % 89 = 0;"
            "UPDATE assets SET filename='Übung ' || id || '.jpg' WHERE id % 83 = 0;"
            "UPDATE audio_metadata SET artist='DIE ÄRZTE' WHERE asset_id % 7 = 0;"
            // Place texts the place rows cannot spell out: too many separators, ill-formed.
            "UPDATE assets SET location_name=replace(hex(zeroblob(30)), '00', ', x') || ', Region3, Land3' WHERE id=5;"
            "UPDATE assets SET location_name=NULL, location_address='Europa › Land3 › Region3 › ' || CAST(x'ff41' AS "
            "TEXT) WHERE id=7;"
            "UPDATE assets SET location_name='  ', location_address=' Land2 ' WHERE id % 101 = 0;");
        ASSERT_TRUE(r) << r.error().message;
        // Written through the migration as an older catalogue would be: built at open.
        *db = CatalogConnection{};
        auto migrated = open_and_migrate_catalog(file_);
        ASSERT_TRUE(migrated) << migrated.error();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The SQL is kept for failure texts and left out of ==: the two ways of matching may differ in
    // their statement but must agree in rows, order and count.
    struct Answer {
        std::vector<std::int64_t> ids;
        std::int64_t count = 0;
        std::string sql;
        bool operator==(const Answer& o) const { return ids == o.ids && count == o.count; }
    };

    // Asks twice: for the ids with sort and paging, then for COUNT(*) without either, so count is
    // the full number of hits even when ids is one page. The checks are EXPECT because
    // googletest's ASSERT needs a function returning void; a text that fails to build gives an
    // empty answer and a failed test.
    static Answer answer(CatalogConnection& db, std::string_view search, const AssetScope& scope,
                         SearchMatching matching, AssetQueryPaging paging = {}) {
        Answer out;
        auto q = build_asset_query("a.id", search, scope, AssetSortOrder::modified_desc, paging, matching);
        EXPECT_TRUE(q) << search;
        if (!q) return out;
        out.sql = q->sql;
        auto rows = db.query_rows(q->sql, q->params, [](const Row& r) { return r.integer(0); });
        EXPECT_TRUE(rows) << search << ": " << (rows ? "" : rows.error().message);
        if (rows) out.ids = *rows;
        auto n = build_asset_query("COUNT(*)", search, scope, std::nullopt, {}, matching);
        auto count = db.query_int(n->sql, n->params);
        EXPECT_TRUE(count) << search;
        out.count = count.value_or(-1);
        return out;
    }

    // Every query of the table on every scope, indexed against plain; how many were non-empty.
    static int compare_all(CatalogConnection& db, const std::string& label) {
        // The texts mix ordinary words with ones that are hard for a trigram index: words under
        // three characters such as "ä" and "ab", the wildcards "_" and "%", dates in both
        // notations, comparisons, and quotes, which have a meaning of their own in a MATCH
        // expression.
        static const char* searches[] = {
            "* urlaub", "* URLAUB", "* Urlaub strand", "* urlaub | berge", "* 2021", "* 2021-05", "* 17.05.",
            "* 05.2021", "* canon", "* 2020 canon", "* 6000", "* 12345", "* rügen", "* RÜGEN", "* BINZ", "* sänger",
            "* ärzte", "* ÄRZTE", "* straße", "* STRASSE", "* σοφία", "* die ärzte", "* canon | nikon", "* ort berlin",
            "* ort land3", "* kamera canon", "* künstler sänger", "* künstler ärzte", "* titel lied", "* breite >=4000",
            "* laufzeit >3:00", "* jazz", "* h264", "* mov,mp4", "* s_mmer", "* 2%1", "* ä", "* ße", "* ort3",
            "* region1 | land2", "* tempo.100-200", "* südsee", "* ärztelied", "img_12", "IMG_123", "quel%2/img", "IMG_12 | vid_3", "titel 1", "übung", "ÜBUNG 8",
            "quelle2 * strand", "monat 05 * 2020", "tag 0 * canon 2019", "* ab", "mp3 * pop", "'\"* \"urlaub\"",
        };
        std::vector<AssetScope> scopes(4);
        scopes[1].folder_path = std::string(bench::kSyntheticRoot) + "/Quelle2";
        scopes[2].location_key = "place:land3 › region3";
        scopes[3].collection_id = 1;
        int non_empty = 0;
        for (const auto& scope : scopes)
            for (const char* search : searches) {
                auto plain = answer(db, search, scope, SearchMatching::plain);
                auto indexed = answer(db, search, scope, SearchMatching::indexed);
                EXPECT_EQ(indexed, plain) << label << ": " << search << "\n" << indexed.sql;
                // The unrestricted scope is recognised by its address, which works only while the
                // loop takes scope by reference. The page covers hits 21 to 70; only ids are
                // compared, because the count ignores paging and was checked above.
                if (&scope == &scopes[0]) {
                    auto page = answer(db, search, scope, SearchMatching::indexed, {.limit = 50, .offset = 20});
                    auto plain_page = answer(db, search, scope, SearchMatching::plain, {.limit = 50, .offset = 20});
                    EXPECT_EQ(page.ids, plain_page.ids) << label << ": " << search;
                }
                // Two empty answers are equal and prove little, so the caller gets the number of
                // searches with hits and can require a minimum.
                non_empty += plain.count > 0;
            }
        return non_empty;
    }

    // Every place key of the table, alone and with a search or a folder, in both modification
    // orders, as whole lists and as pages: the place rows give the plain statement's rows.
    static int compare_places(CatalogConnection& db, const std::string& label) {
        // A key is only compared with what the plain statement finds for it, so one without hits
        // is a valid entry too. Variants in case and spacing, such as "place:LAND3 › Region3",
        // check that both ways read a key alike.
        static const char* keys[] = {
            "place:land3 › region3", "place:LAND3 › Region3", "place:europa › land3 › region3", "place:land2",
            "land1 › region5", "  land0 ›  region0 ", "auto:land1|region5", "auto:Europa|Land3", "manual:Ort7",
            "ort12", "place:rügen › binz", "place:RÜGEN", "place:land9 › region3", "place:nirgendwo", "Weg 3, 12345",
            "place:x", "place:region3 › ort13",
        };
        std::vector<AssetScope> scopes(3);
        scopes[1].folder_path = std::string(bench::kSyntheticRoot) + "/Quelle2";
        scopes[2].collection_id = 1;
        int non_empty = 0;
        // True only if no asset waits to be indexed and none has the empty place, which marks a
        // text that every key must read for itself. A failed query gives 1 and counts as not
        // current, so the checks that depend on complete place rows are then left out.
        bool rows_current = db.query_int("SELECT EXISTS (SELECT 1 FROM asset_words_pending) OR EXISTS (SELECT 1 FROM "
                                         "asset_places WHERE place='')")
                                .value_or(1) == 0;
        for (const char* key : keys)
            for (auto scope : scopes)
                for (const char* search : {"", "* canon", "img_1"})
                    for (auto sort : {AssetSortOrder::modified_desc, AssetSortOrder::modified_asc})
                        for (AssetQueryPaging paging : {AssetQueryPaging{.limit = 25, .offset = 0},
                                                        AssetQueryPaging{.limit = 30, .offset = 40},
                                                        AssetQueryPaging{.limit = 5000, .offset = 0}}) {
                            // Searches within the place alone; the scopes add a folder, a collection.
                            if (*search && (scope.folder_path || scope.collection_id)) continue;
                            scope.location_key = key;
                            // scope, sort and paging are captured by reference, so the same lambda
                            // builds another statement once place_rows_current is set. A failed
                            // query gives {-1}, which cannot pass for an empty place.
                            auto ids = [&](SearchMatching matching, std::string* sql = nullptr) {
                                auto q = build_asset_query("a.id", search, scope, sort, paging, matching);
                                EXPECT_TRUE(q) << key;
                                if (sql) *sql = q->sql;
                                return db.query_rows(q->sql, q->params, [](const Row& r) { return r.integer(0); })
                                    .value_or(std::vector<std::int64_t>{-1});
                            };
                            std::string sql;
                            auto plain = ids(SearchMatching::plain), indexed = ids(SearchMatching::indexed, &sql);
                            EXPECT_EQ(indexed, plain) << label << ": " << key << " " << search << "\n" << sql;
                            // Equal rows would also come from a fallback to the plain statement;
                            // the SQL text shows that asset_places was really read.
                            EXPECT_NE(sql.find("FROM asset_places p"), std::string::npos) << key << "\n" << sql;
                            // Counts combinations, not keys: the unrestricted scope gives 3
                            // searches * 2 orders * 3 pages = 18, the other two give 6 each, so
                            // one key can add up to 30.
                            non_empty += !plain.empty();
                            // paging is a fresh copy in each round, so the flag set below does not
                            // carry over to the next one.
                            if (!rows_current) continue;
                            // Where the place rows are all current the page walks them alone; the
                            // page command finds that out itself.
                            paging.place_rows_current = true;
                            EXPECT_EQ(ids(SearchMatching::indexed, &sql), plain)
                                << label << ": " << key << " " << search << "\n" << sql;
                            auto page = query_asset_page(file_, *paging.offset, *paging.limit, search, scope,
                                                         sort == AssetSortOrder::modified_asc ? "modified_asc"
                                                                                              : "modified_desc");
                            EXPECT_TRUE(page) << (page ? "" : page.error());
                            std::vector<std::int64_t> page_ids;
                            for (const auto& item : page.value_or(std::vector<AssetListItem>{})) page_ids.push_back(item.id);
                            EXPECT_EQ(page_ids, plain) << label << ": " << key << " " << search;
                        }
        return non_empty;
    }

    // The zone belongs to the whole process, and tzset makes the C library read TZ again. The
    // tests that change it set UTC at their end, so the next one does not inherit theirs.
    static void use_zone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

    static inline fs::path dir_, file_;
};

TEST_F(WordIndexFixture, IndexedSearchesGiveThePlainAnswerInEveryTimeZone) {
    auto db = open_catalog_connection(file_);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_words_pending").value_or(-1), 0) << "built at open";
    // The fallbacks -1 and -2 differ so that two failed queries do not compare as equal.
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_words").value_or(-1),
              db->query_int("SELECT COUNT(*) FROM assets").value_or(-2));
    // The index does answer the words it can.
    auto q = build_asset_query("a.id", "* urlaub", {}, std::nullopt);
    EXPECT_NE(q->sql.find("asset_words WHERE fields MATCH"), std::string::npos) << q->sql;
    // Besides UTC the zones farthest ahead and behind; the next test runs in Berlin's.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
        // These zones are 14 hours ahead of UTC and 11 behind. The index is not refreshed between
        // them, so a date search such as "* 2021-05" has to follow the zone in force when it runs,
        // not the one in which the index was built.
        use_zone(zone);
        EXPECT_GT(compare_all(*db, zone), 60) << "the table must find something";
    }
    // These are rows 5 and 7 from the setup. While they exist compare_places treats the place rows
    // as not current, so the call below leaves out the checks with place_rows_current; the last
    // test runs those after correcting both rows.
    EXPECT_EQ(db->query_int("SELECT COUNT(DISTINCT asset_id) FROM asset_places WHERE place=''").value_or(-1), 2)
        << "ill-formed and separator-laden texts are read by every key";
    EXPECT_GT(compare_places(*db, "indexed"), 150) << "the place table must find something";
    use_zone("UTC");
}

// A page asks the index how many rows hold its words and may take the plain statement instead:
// "quelle" is in every path, the others in some rows.
TEST_F(WordIndexFixture, PagesGiveThePlainPageWhicheverWayTheyAreRead) {
    auto db = open_catalog_connection(file_);
    ASSERT_TRUE(db);
    // A word that every row holds is the extreme case for that choice, and this makes sure that
    // the data still provides it. The inner double quotes make the word a string in the MATCH
    // expression.
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_words WHERE names MATCH '\"quelle\"'").value_or(-1),
              db->query_int("SELECT COUNT(*) FROM assets").value_or(-2));
    for (const char* search : {"quelle", "quelle * canon", "* canon", "img_1", "quel%e", "* ärzte"}) {
        auto plain = answer(*db, search, {}, SearchMatching::plain, {.limit = 50, .offset = 20});
        for (const char* sort : {"modified_desc", "name_asc"}) {
            auto page = query_asset_page(file_, 20, 50, search, {}, sort);
            ASSERT_TRUE(page) << search << ": " << page.error();
            // 70 is offset 20 plus limit 50, so the id list ends exactly where the page ends. The
            // list is checked against the plain statement first and the page against the list
            // after it.
            auto ids = query_asset_ids(file_, search, {}, sort, 70);
            ASSERT_TRUE(ids) << search << ": " << ids.error();
            auto q = build_asset_query("a.id", search, {}, parse_asset_sort_order(sort), {.limit = 70},
                                       SearchMatching::plain);
            EXPECT_EQ(*ids, db->query_rows(q->sql, q->params, [](const Row& r) { return r.integer(0); }).value())
                << search << " " << sort;
            std::vector<std::int64_t> page_ids;
            for (const auto& item : *page) page_ids.push_back(item.id);
            // The comparison starts at the 21st id, so a search added to the table needs at least
            // 20 hits.
            EXPECT_EQ(page_ids, std::vector<std::int64_t>(ids->begin() + 20, ids->end())) << search << " " << sort;
            if (std::string_view(sort) == "modified_desc") EXPECT_EQ(page_ids, plain.ids) << search;
        }
    }
}

// A catalogue whose word index came before the place rows gets them all at open.
TEST_F(WordIndexFixture, PlaceRowsMissingFromAnOlderIndexAreWrittenAtOpen) {
    auto db = open_catalog_connection(file_);
    ASSERT_TRUE(db);
    auto rows = db->query_int("SELECT COUNT(*) FROM asset_places").value_or(-1);
    EXPECT_GT(rows, db->query_int("SELECT COUNT(*) FROM assets").value_or(0));
    // Only the place rows go; asset_words stays complete. The open therefore has to notice the
    // missing table by itself and cannot rely on rows waiting to be indexed.
    auto r = db->exec("DROP TABLE asset_places");
    ASSERT_TRUE(r) << r.error().message;
    *db = CatalogConnection{};
    auto migrated = open_and_migrate_catalog(file_);
    ASSERT_TRUE(migrated) << migrated.error();
    db = open_catalog_connection(file_);
    ASSERT_TRUE(db);
    // The total is the same as before and nothing is pending: the open has done the work itself
    // and left none of it to a later refresh.
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_places").value_or(-1), rows);
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_words_pending").value_or(-1), 0);
}

TEST_F(WordIndexFixture, WritesNotYetIndexedAreSearchedPlainly) {
    auto db = open_catalog_connection(file_);
    ASSERT_TRUE(db);
    // Moving captured_at by 40 days changes the month, so date words already in the index become
    // wrong for those rows and may not be used until they are written again. The two inserts into
    // audio_analysis select the same assets, so the second meets a conflict on each of its rows.
    use_zone("Europe/Berlin");
    // Through the program's connection and, as another program would, without it: the triggers
    // need nothing but SQL.
    auto r = db->exec(
        "UPDATE assets SET keywords='Zahnärzte' WHERE id % 50 = 1;"
        "UPDATE assets SET captured_at=captured_at + 86400 * 40 WHERE id % 31 = 0;"
        "DELETE FROM assets WHERE id % 211 = 0;"
        "UPDATE audio_metadata SET title='Urlaubslied' WHERE asset_id % 5 = 0;"
        "DELETE FROM audio_metadata WHERE asset_id % 13 = 0;"
        // An outer conflict rule overrides any a trigger would set.
        "INSERT INTO audio_analysis(asset_id, bpm, genre_labels) SELECT asset_id, 99, 'Südsee' FROM audio_metadata "
        "WHERE asset_id % 3 = 0 ON CONFLICT(asset_id) DO UPDATE SET genre_labels=excluded.genre_labels;"
        "INSERT INTO audio_analysis(asset_id, bpm, genre_labels) SELECT asset_id, 98, 'SÜDSEE' FROM audio_metadata "
        "WHERE asset_id % 3 = 0 ON CONFLICT(asset_id) DO UPDATE SET genre_labels=excluded.genre_labels;"
        "INSERT OR REPLACE INTO audio_metadata(asset_id, title, indexed_at) SELECT asset_id, 'Ärztelied', 0 "
        "FROM audio_metadata WHERE asset_id % 4 = 0;"
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, keywords) "
        "VALUES('/bench/Medien/Quelle2/Neu/ÄRZTE.jpg', 'ÄRZTE.jpg', 'jpg', 2021, 1600000000, 1600000000, 'Urlaub');");
    ASSERT_TRUE(r) << r.error().message;
    // Places changed, and times the place rows' order is read by, on both ways in.
    r = db->exec(
        "UPDATE assets SET location_address='Europa › Land9 › Region3' WHERE id % 23 = 1;"
        "UPDATE assets SET modified_at=modified_at + 86400 * 400 WHERE id % 19 = 0;"
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, location_address) "
        "VALUES('/bench/Medien/Quelle2/Neu/ort.jpg', 'ort.jpg', 'jpg', 10, 1600000001, 1600000001, "
        "'Europa › Land3 › Region3 › Ort13');");
    ASSERT_TRUE(r) << r.error().message;
    // The sqlite3 program must be installed for this test; it writes to the file while db stays
    // open. Taking 300 days off modified_at changes the order, so waiting rows have to be sorted
    // by their new time and not by the one still kept in asset_places.
    std::string shell = "sqlite3 '" + file_.string() + "' \"UPDATE assets SET location_name='Binz, Rügen' WHERE id % 17 = 0; "
                        "UPDATE assets SET modified_at=modified_at - 86400 * 300 WHERE id % 37 = 0\"";
    ASSERT_EQ(std::system(shell.c_str()), 0);
    EXPECT_GT(db->query_int("SELECT COUNT(*) FROM asset_words_pending").value_or(0), 100);
    compare_all(*db, "pending");
    compare_places(*db, "pending");
    // Half caught up: some changed rows are written, the rest still noted.
    auto part = refresh_asset_words(*db, 1000, 150);
    ASSERT_TRUE(part && *part);
    EXPECT_GT(db->query_int("SELECT COUNT(*) FROM asset_words_pending").value_or(0), 0);
    compare_places(*db, "partly");
    auto refreshed = refresh_asset_words(*db, 1000);
    ASSERT_TRUE(refreshed && *refreshed);
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_words_pending").value_or(-1), 0);
    compare_all(*db, "refreshed");
    compare_places(*db, "refreshed");
    // asset_places keeps its own copy of modified_at to sort by. A row with an outdated time would
    // put a page out of order, and one whose asset is gone has nothing to list, so none of either
    // kind may remain.
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_places p WHERE NOT EXISTS (SELECT 1 FROM assets a WHERE "
                            "a.id=p.asset_id AND a.modified_at=p.modified_at)")
                  .value_or(-1),
              0)
        << "deleted and changed assets leave no place rows behind";
    // Without texts every key reads, the page walks the place rows alone.
    r = db->exec("UPDATE assets SET location_name='Binz, Rügen', location_address=NULL WHERE id IN (5, 7)");
    ASSERT_TRUE(r) << r.error().message;
    // The update alone leaves the empty places of rows 5 and 7 standing; they disappear when the
    // refresh writes both rows anew.
    refreshed = refresh_asset_words(*db, 1000);
    ASSERT_TRUE(refreshed && *refreshed);
    EXPECT_EQ(db->query_int("SELECT COUNT(*) FROM asset_places WHERE place=''").value_or(-1), 0);
    // Nothing waits and no empty place is left, so here rows_current is true and compare_places
    // also runs its checks with place_rows_current and through query_asset_page.
    compare_places(*db, "current");
    use_zone("UTC");
}

}  // namespace
}  // namespace lumarko
