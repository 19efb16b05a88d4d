// Catalogue connection, schema, migration run and its one-off repairs.
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>
#include <set>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "catalogue/internal.h"
#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::int_of;
using testing::migrated;
using testing::TempDir;
using testing::text_of;

// Collects the names of all schema objects of one type, such as table or trigger. SQLite's own
// objects, for example the automatic indexes, are left out, because they follow from the table
// definitions. The set makes comparisons independent of creation order.
std::set<std::string> names_of(SqlConnection& db, const std::string& type) {
    std::set<std::string> out;
    auto st = db.prepare("SELECT name FROM sqlite_master WHERE type=?1 AND name NOT LIKE 'sqlite_%'");
    EXPECT_TRUE(st);
    (void)st->bind(sql_params(type));
    while (*st->step()) out.insert(*st->text(0));
    return out;
}

// Writes the schema and the metadata as one text in a fixed order, so that two states can be
// compared as strings. Automatic indexes have no SQL text; without COALESCE the NULL would turn
// their whole line into NULL.
std::string dump_schema_and_meta(SqlConnection& db) {
    std::string out;
    auto st = db.prepare("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
    while (*st->step()) out += *st->text(0) + "\n";
    auto meta = db.prepare("SELECT key || '=' || value FROM catalog_meta ORDER BY key");
    while (*meta->step()) out += *meta->text(0) + "\n";
    return out;
}

TEST(CatalogMigration, NewFileGetsFullSchemaWalAndMetadata) {
    TempDir dir;
    auto file = dir / "catalog.sqlite3";
    auto db = migrated(file);

    const std::set<std::string> tables = {
        "roots", "catalog_meta", "catalog_folders", "excluded_folders", "iphone_downloads", "topaz_jobs", "assets",
        "thumbnail_failures", "audio_metadata", "audio_analysis", "party_silence", "audio_loudness",
        "location_cache", "manual_locations", "asset_analysis", "nodes", "node_assets", "folder_asset_order",
        "crop_missing_masks", "slideshow_projects", "slideshow_project_assets", "jobs", "file_journal",
        "asset_words_pending", "asset_places"};
    auto found = names_of(db, "table");
    // A prefix test is enough because full-text shadow tables are named after their table.
    // asset_words_pending shares the prefix but is an ordinary table, so it is let through by
    // name.
    std::set<std::string> plain;
    // The two full-text tables and their own shadow tables aside.
    for (const auto& t : found)
        if (!t.starts_with("asset_search") && (!t.starts_with("asset_words") || t == "asset_words_pending")) plain.insert(t);
    EXPECT_EQ(plain, tables);
    EXPECT_TRUE(found.count("asset_search"));
    EXPECT_TRUE(found.count("asset_words"));
    // The whole set is compared, so a trigger added to the schema has to be added here as well.
    EXPECT_EQ(names_of(db, "trigger"),
              (std::set<std::string>{"assets_ai", "assets_ad", "assets_au", "asset_words_ai", "asset_words_ad",
                                     "asset_words_au", "audio_metadata_words_ai", "audio_metadata_words_ad",
                                     "audio_metadata_words_au", "audio_analysis_words_ai", "audio_analysis_words_ad",
                                     "audio_analysis_words_au", "assets_local_time_ai", "assets_local_time_au"}));
    // Only these indexes are looked for; further ones do not fail the test.
    for (const char* idx : {"idx_assets_uuid", "idx_assets_natural_filename", "idx_node_assets_order",
                            "idx_assets_location", "idx_nodes_unique_name", "idx_assets_normalized_path"})
        EXPECT_TRUE(names_of(db, "index").count(idx)) << idx;

    EXPECT_EQ(text_of(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(text_of(db, "SELECT value FROM catalog_meta WHERE key='name'"), "Hauptkatalog");
    // The pattern is a version 4 UUID behind a fixed prefix: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(text_of(db, "SELECT value FROM catalog_meta WHERE key='cache_id'"),
                                 std::regex("catalog-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // A new file has nothing to repair, yet the one-off repairs are marked as done, so they do not
    // start later on rows that never needed them.
    for (const char* flag : {"video_dimensions_csv_retry_v1", "video_dimensions_turned_v2", "coarse_location_repaired_v1",
                             "address_location_merge_v1", "generated_image_info_v1"})
        EXPECT_EQ(text_of(db, std::string("SELECT value FROM catalog_meta WHERE key='") + flag + "'"), "1") << flag;

    // The added asset columns follow trash_original_path in the order of the migration list.
    std::vector<std::string> cols;
    auto st = db.prepare("SELECT name FROM pragma_table_info('assets')");
    while (*st->step()) cols.push_back(*st->text(0));
    // ALTER TABLE appends columns at the end, so the tail shows the order in which they were
    // added. A new column in the migration list changes both the 11 and the list below.
    std::vector<std::string> tail(cols.end() - 11, cols.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"trash_original_path", "crop_zoom", "crop_offset_x", "crop_offset_y",
                                              "crop_rotation", "panorama_sources", "video_codec", "video_container",
                                              "video_codec_indexed_at", "video_metadata_checked_at",
                                              "local_modified_at"}));

    std::string before = dump_schema_and_meta(db);
    ASSERT_TRUE(open_and_migrate_catalog(file));
    // The metadata is part of the dump, so a second run must also keep the cache id instead of
    // drawing a new one.
    EXPECT_EQ(dump_schema_and_meta(db), before);
}

// Any schema change makes the open transactions of other connections fail, so a run on a current
// file changes none; triggers of an older version are still put right.
TEST(CatalogMigration, RunOnACurrentFileLeavesItsSchemaAlone) {
    TempDir dir;
    auto file = dir / "catalog.sqlite3";
    auto db = migrated(file);
    // SQLite raises this counter at every schema change, even when an object is dropped and
    // created again with the same text. It therefore shows what a comparison of the schema text
    // would miss.
    const auto version = int_of(db, "PRAGMA schema_version");
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(open_and_migrate_catalog(file));
        EXPECT_EQ(int_of(db, "PRAGMA schema_version"), version) << run;
    }
    // A reader's transaction stays usable across a run.
    exec_ok(db, "BEGIN; SELECT COUNT(*) FROM assets;");
    ASSERT_TRUE(open_and_migrate_catalog(file));
    // The SELECT above has fixed the reader's snapshot, which a bare BEGIN does not do. In WAL
    // mode this insert would fail if another connection had committed anything since then, so a
    // run on a current file must not write at all.
    exec_ok(db, "INSERT INTO catalog_meta(key, value) VALUES('probe', '1'); COMMIT;");

    const std::string current = dump_schema_and_meta(db);
    // Two triggers get a different body under their old name and two are missing. The run has to
    // notice both, so looking for the names alone is not enough.
    exec_ok(db, "DROP TRIGGER assets_au; CREATE TRIGGER assets_au AFTER UPDATE ON assets BEGIN SELECT 1; END;"
                "DROP TRIGGER asset_words_ad; DROP TRIGGER audio_analysis_words_au;"
                "DROP TRIGGER assets_local_time_ai; CREATE TRIGGER assets_local_time_ai AFTER INSERT ON assets BEGIN SELECT 2; END;");
    ASSERT_TRUE(open_and_migrate_catalog(file));
    EXPECT_EQ(dump_schema_and_meta(db), current);
}

// The collation is registered by the app on its own connections and is not stored in the file.
// Another program cannot keep the natural file-name index up to date, so its insert is refused and
// no wrongly sorted entry gets in.
TEST(CatalogMigration, PlainSqliteShellCannotWriteAssetsWithoutTheCollation) {
    TempDir dir;
    auto file = dir / "catalog.sqlite3";
    { auto db = migrated(file); }
    std::string out = testing::run_shell("sqlite3 '" + file.string() +
        "' \"INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES('/a','a','jpg',1,1,1)\"");
    EXPECT_NE(out.find("no such collation sequence: NATURAL_FILENAME"), std::string::npos) << out;
}

// An old catalogue: assets without UUIDs and later columns, collections without positions.
void build_old_catalogue(SqlConnection& db) {
    // Each asset serves a repair: 1 has audio tags in the camera columns, 2 is audio without tags,
    // 3 is a photo with coordinates and a manual place, 4 is its crop without camera data, and 5
    // is a hidden file. The cache keys are thousandths of a degree, rounded: 48.1374 gives 48137
    // and 11.5755 gives 11576. The members of collection 1 are inserted out of order, two of them
    // with the same added_at.
    exec_ok(db, R"SQL(
CREATE TABLE roots (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL, last_scan_at INTEGER);
CREATE TABLE catalog_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE assets (id INTEGER PRIMARY KEY, root_id INTEGER REFERENCES roots(id) ON DELETE SET NULL,
  path TEXT NOT NULL UNIQUE, filename TEXT NOT NULL, extension TEXT NOT NULL, file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL, imported_at INTEGER NOT NULL, camera_make TEXT, camera_model TEXT, lens TEXT,
  shutter TEXT, gps_latitude REAL, gps_longitude REAL, location_name TEXT, location_address TEXT,
  manual_location_name TEXT, metadata_indexed_at INTEGER);
CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES nodes(id) ON DELETE CASCADE,
  name TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, UNIQUE(parent_id, name));
CREATE TABLE node_assets (node_id INTEGER NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE, added_at INTEGER NOT NULL,
  PRIMARY KEY(node_id, asset_id));
CREATE TABLE location_cache (lat_key INTEGER NOT NULL, lon_key INTEGER NOT NULL, location_name TEXT,
  updated_at INTEGER NOT NULL, PRIMARY KEY(lat_key, lon_key));
CREATE TABLE thumbnail_failures (asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL, error TEXT NOT NULL);
INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, camera_make, lens) VALUES
  (1, '/m/song.mp3', 'song.mp3', 'mp3', 10, 100, 50, 'Artist', 'Title'),
  (2, '/m/cover.MP3', 'cover.MP3', 'MP3', 10, 100, 50, NULL, NULL),
  (3, '/p/foto.jpg', 'foto.jpg', 'jpg', 10, 200, 50, 'Canon', NULL),
  (4, '/p/foto_crop_1.jpg', 'foto_crop_1.jpg', 'jpg', 10, 300, 50, NULL, NULL),
  (5, '/p/.hidden.jpg', '.hidden.jpg', 'jpg', 10, 100, 50, NULL, NULL);
UPDATE assets SET gps_latitude=48.1374, gps_longitude=11.5755, location_name='alt' WHERE id=3;
UPDATE assets SET manual_location_name=' Strand ', location_address='' WHERE id=3;
UPDATE assets SET manual_location_name='strand', modified_at=50 WHERE id=4;
INSERT INTO location_cache VALUES (48137, 11576, 'München', 1);
INSERT INTO thumbnail_failures VALUES (1, 'f', 'Kein eingebettetes Albumcover vorhanden'),
  (3, 'f', 'Kein eingebettetes Albumcover vorhanden');
INSERT INTO nodes VALUES (1, NULL, 'Urlaub', 0, 1), (2, NULL, 'Arbeit', 1, 1);
INSERT INTO node_assets VALUES (1, 3, 30), (1, 1, 10), (1, 2, 10), (2, 4, 5);
)SQL");
}

TEST(CatalogMigration, OldCatalogueIsBroughtUpAndRepairedOnce) {
    TempDir dir;
    auto file = dir / "old.sqlite3";
    {
        // A bare connection builds the old file without migrating it, and the block closes it
        // before the run below.
        auto raw = SqlConnection::open(file, 0x6);
        ASSERT_TRUE(raw);
        build_old_catalogue(*raw);
    }
    auto db = migrated(file);

    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets"), 4) << "the hidden file leaves";
    // 36 characters is the length of a UUID text; DISTINCT shows that each remaining asset got its
    // own.
    EXPECT_EQ(int_of(db, "SELECT COUNT(DISTINCT asset_uuid) FROM assets WHERE length(asset_uuid)=36"), 4);
    // Positions by added_at, ties by asset id.
    EXPECT_EQ(text_of(db, "SELECT group_concat(asset_id || ':' || position, ',') FROM "
                          "(SELECT * FROM node_assets WHERE node_id=1 ORDER BY position)"),
              "1:0,2:1,3:2");
    // Positions start again at 0 in every collection.
    EXPECT_EQ(int_of(db, "SELECT position FROM node_assets WHERE node_id=2"), 0);
    // Audio tags kept in the camera columns move to audio_metadata.
    EXPECT_EQ(text_of(db, "SELECT artist || '/' || title || '/' || metadata_version || '/' || indexed_at "
                          "FROM audio_metadata WHERE asset_id=1"),
              "Artist/Title/2/50");
    // Asset 2 is audio too, but has no tags to move and so gets no row. The 50 in the row of asset
    // 1 is its import time.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM audio_metadata"), 1);
    // Coarse place from the location cache; manual name folded into the address and the list.
    EXPECT_EQ(text_of(db, "SELECT location_name FROM assets WHERE id=3"), "München");
    // The manual name is trimmed, and it may fill the address because that was an empty text.
    EXPECT_EQ(text_of(db, "SELECT location_address FROM assets WHERE id=3"), "Strand");
    // Once folded into the address, the manual name is cleared from the asset.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets WHERE manual_location_name IS NOT NULL"), 0);
    // The names of assets 3 and 4 differ only in spaces and case, so they form one entry with two
    // uses. The last use is the later of the two modification times, 200 and 50.
    EXPECT_EQ(text_of(db, "SELECT name || ':' || use_count || ':' || last_used_at FROM manual_locations"), "Strand:2:200");
    // The crop takes the source's camera maker; the failures stay, and without a kind, which the
    // thumbnail pass tries again.
    EXPECT_EQ(text_of(db, "SELECT camera_make FROM assets WHERE id=4"), "Canon");
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM thumbnail_failures"), 2);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM thumbnail_failures WHERE kind IS NULL"), 2) << "old rows keep no kind";
    // Counts every metadata entry with the value 1, so another finished-repair flag changes this
    // number.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM catalog_meta WHERE value='1'"), 6);
    // The search index knows the old rows.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'foto*'"), 2);

    // Repairs ran once: a new manual name is listed again but no longer folded.
    exec_ok(db, "UPDATE assets SET camera_make=NULL WHERE id=4; UPDATE assets SET manual_location_name='Berg' WHERE id=4");
    ASSERT_TRUE(open_and_migrate_catalog(file));
    // If the repair ran again, the crop would take Canon from its source once more.
    EXPECT_EQ(text_of(db, "SELECT COALESCE(camera_make, 'leer') FROM assets WHERE id=4"), "leer");
    EXPECT_EQ(text_of(db, "SELECT manual_location_name FROM assets WHERE id=4"), "Berg");
    // Strand and Berg: unlike the folding, the listing of manual names also happens in later runs.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM manual_locations"), 2);
}

// Sets TZ for the lifetime of the object.
struct ZoneOverride {
    // A copy is needed, because the text getenv returns may change once TZ is set. Both members
    // are initialised before the constructor body sets the new zone.
    std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    // Tells an unset TZ from an empty one, as saved is empty in both cases.
    bool had = std::getenv("TZ") != nullptr;
    // The C library takes over a changed TZ reliably only after tzset.
    explicit ZoneOverride(const char* zone) { setenv("TZ", zone, 1), tzset(); }
    // The comma binds weaker than the conditional, so tzset runs whether TZ is put back or
    // removed.
    ~ZoneOverride() { had ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ"), tzset(); }
};

// The local copy of each modification time is written by any writer and written anew when the
// catalogue is opened under other zone rules.
TEST(CatalogMigration, LocalModificationTimesFollowTheZone) {
    TempDir dir;
    auto file = dir / "catalog.sqlite3";
    const std::int64_t winter = 1709251200, summer = 1719835200;  // 2024-03-01 and 2024-07-01, 12:00 UTC
    {
        // Declared before the connection, so the connection closes while UTC still applies.
        ZoneOverride utc("UTC");
        auto db = migrated(file);
        exec_ok(db, fmt::format("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES('/m/a.jpg', 'a.jpg', 'jpg', 1, {0}, 0), ('/m/b.jpg', 'b.jpg', 'jpg', 1, {1}, 0)",
                                winter, summer));
        EXPECT_EQ(text_of(db, "SELECT group_concat(local_modified_at - modified_at) FROM assets ORDER BY id"), "0,0");
    }
    // Berlin is one hour ahead of UTC on 1 March and two hours ahead on 1 July, hence 3600 and
    // 7200. With one date on each side of the clock change, a single fixed offset for all rows
    // would fail.
    ZoneOverride berlin("Europe/Berlin");
    auto db = migrated(file);
    EXPECT_EQ(text_of(db, "SELECT group_concat(local_modified_at - modified_at) FROM assets ORDER BY id"), "3600,7200");
    // A write under the new rules follows them at once.
    exec_ok(db, fmt::format("UPDATE assets SET modified_at={} WHERE id=1", summer));
    // Asset 1 started with the March date and an offset of 3600. With the July date it gets 7200,
    // so the offset follows the date in the row and not the day of the write.
    EXPECT_EQ(int_of(db, "SELECT local_modified_at - modified_at FROM assets WHERE id=1"), 7200);
}

// A plain table already named like the search index lets every repair run and then fails the
// index check at the very end; the file must come out as it went in.
TEST(CatalogMigration, AFailingStepLeavesTheFileAsItWas) {
    TempDir dir;
    auto file = dir / "old.sqlite3";
    {
        auto raw = SqlConnection::open(file, 0x6);
        ASSERT_TRUE(raw);
        build_old_catalogue(*raw);
        // The name is taken by a table without full-text search, which the run does not expect.
        exec_ok(*raw, "CREATE TABLE asset_search (filename TEXT, path TEXT)");
    }
    // Every object and row, as the plain shell writes them out.
    auto contents = [&] { return testing::run_shell("sqlite3 '" + file.string() + "' .dump"); };
    const std::string before = contents();
    // Without this check a shell that failed both times would give two equal texts, and the
    // comparison at the end would prove nothing.
    ASSERT_NE(before.find("INSERT INTO assets"), std::string::npos) << before;

    auto r = open_and_migrate_catalog(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Die Katalogdatei hat nicht den erwarteten Aufbau");
    // The repairs before the failing step had already removed the hidden file and handed out
    // UUIDs. An equal dump shows that they were undone together with the failed step.
    EXPECT_EQ(contents(), before);
}

TEST(CatalogMigration, SearchIndexFollowsRenamesAndIsRebuiltWhenBroken) {
    TempDir dir;
    auto file = dir / "c.sqlite3";
    auto db = migrated(file);
    exec_ok(db, "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES('/a/Strand.jpg', 'Strand.jpg', 'jpg', 1, 1, 1)");
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'strand'"), 1);
    exec_ok(db, "UPDATE assets SET path='/a/Berg.jpg', filename='Berg.jpg'");
    // An update has to take the old words out of the index as well as put the new ones in.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'strand'"), 0);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'berg'"), 1);
    // Changes made while the triggers are gone leave the index stale; the next run repairs it.
    exec_ok(db, "DROP TRIGGER assets_au; UPDATE assets SET path='/a/Wald.jpg', filename='Wald.jpg'");
    // Putting the trigger back is not enough, since the row changed while nothing kept the index
    // in step. The run must also notice that the index no longer fits the table and build it anew.
    ASSERT_TRUE(open_and_migrate_catalog(file));
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'wald'"), 1);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'berg'"), 0);
}

TEST(CatalogConnectionSetup, PragmasAndDefensiveMode) {
    TempDir dir;
    auto file = dir / "c.sqlite3";
    auto db = migrated(file);
    // These settings belong to the connection and not to the file, and SQLite usually starts with
    // foreign keys off, so they have to be set at every open.
    EXPECT_EQ(int_of(db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(int_of(db, "PRAGMA synchronous"), 1);
    // In milliseconds: a connection waits up to five seconds for a lock before it reports the file
    // as busy.
    EXPECT_EQ(int_of(db, "PRAGMA busy_timeout"), 5000);
    // A file from outside cannot rewrite its own schema through us.
    auto r = db.exec("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql='x' WHERE name='jobs'");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Die Katalogdatei enthält Bestandteile, die hier nicht erlaubt sind");

    // A picked file's own views and triggers may not reach unsafe virtual tables or functions.
    exec_ok(db, "CREATE VIEW sneaky AS SELECT * FROM asset_search");
    // The view was made through the ordinary connection. Opening the same file as picked shows
    // that the refusal comes from the open mode and not from the file.
    auto foreign = open_catalog_connection(file, CatalogOpen::picked);
    ASSERT_TRUE(foreign);
    auto v = foreign->exec("SELECT * FROM sneaky");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "Die Katalogdatei enthält Bestandteile, die hier nicht erlaubt sind");

    // SQLite can create a missing file but not the folder it should lie in, so the open itself
    // fails.
    auto bad = open_catalog_connection(dir / "missing-folder" / "c.sqlite3");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Katalogdatei konnte nicht geöffnet werden");
}

TEST(CatalogMeta, AccessorsAndDefaults) {
    TempDir dir;
    auto db = migrated(dir / "c.sqlite3");
    // Setting no value removes the entry, and reading the name then falls back to the default.
    ASSERT_TRUE(set_catalog_meta(db, "name", std::nullopt));
    EXPECT_EQ(*read_catalog_name(db), "Hauptkatalog");
    // An empty text is a stored value, so the default does not replace it.
    ASSERT_TRUE(set_catalog_meta(db, "name", ""));
    EXPECT_EQ(*read_catalog_name(db), "");
    ASSERT_TRUE(set_catalog_meta(db, "cache_id", std::nullopt));
    EXPECT_EQ(*catalog_cache_id(db), "main");
    // Removing an entry that does not exist is no error.
    ASSERT_TRUE(set_catalog_meta(db, "nothing", std::nullopt));
    EXPECT_EQ(*get_catalog_meta(db, "nothing"), std::nullopt);
    ASSERT_TRUE(set_catalog_meta(db, "saved_path", "/a"));
    ASSERT_TRUE(set_catalog_meta(db, "saved_path", "/b"));
    // The outer dereference is for the successful read, the inner one for the value being there.
    EXPECT_EQ(**get_catalog_meta(db, "saved_path"), "/b");
    // Eight characters of prefix plus the 36 of the UUID.
    EXPECT_EQ(new_cache_id().size(), 44u);
    EXPECT_NE(new_cache_id(), new_cache_id());
    EXPECT_TRUE(is_uuid_text(new_uuid_v4()));
    // This text has 36 characters as well, so the check must look at the characters and not only
    // at the length.
    EXPECT_FALSE(is_uuid_text("../../etc/passwd-0000-0000-000000000"));
}

TEST(GeneratedImageInfo, DerivedImagesTakeTheirSourcesEmptyFields) {
    struct Case {
        const char* derived;
        std::vector<const char*> sources;  // beside it, in id order
        int expected_source;               // index into sources, -1 = not paired
    };
    // A crop suffix needs a number, the name before a suffix must not be empty, the source must
    // lie in the same folder, and case does not matter. With several candidates the one with the
    // derived image's own extension wins: foto-N5.png takes foto.png over foto.jpg. Between
    // foto.jpg and foto.tif nothing decides, so the image stays unpaired.
    const Case cases[] = {
        {"/p/foto_crop_3.jpg", {"/p/foto.jpg"}, 0},
        {"/p/Foto_CROP_3.JPG", {"/p/foto.jpg"}, 0},
        {"/p/foto_crop_.jpg", {"/p/foto.jpg"}, -1},
        {"/p/foto_crop_x.jpg", {"/p/foto.jpg"}, -1},
        {"/p/_crop_1.jpg", {"/p/x.jpg"}, -1},
        {"/p/foto-topaz-2x-1.jpg", {"/p/foto.jpg"}, 0},
        {"/p/foto.ki.jpg", {"/p/foto.jpg"}, 0},
        {"/p/foto.ki-2.jpg", {"/p/foto.jpg"}, 0},
        {"/p/foto-N10.png", {"/p/foto.jpg"}, 0},
        {"/p/foto-specular.png", {"/p/foto.jpg"}, 0},
        {"/p/foto-2.jpg", {"/p/foto.jpg"}, -1},
        {"/p/foto-scale.jpg", {"/p/foto.jpg"}, -1},
        {"/p/foto-N5.png", {"/p/foto.jpg", "/p/foto.tif"}, -1},
        {"/p/foto-N5.png", {"/p/foto.png", "/p/foto.jpg"}, 0},
        {"/p/-specular.png", {"/p/x.png"}, -1},
        {"/q/foto_crop_1.jpg", {"/p/foto.jpg"}, -1},
    };
    // A new catalogue for each case keeps the images of one case from serving as sources in
    // another.
    for (const auto& c : cases) {
        TempDir dir;
        auto db = migrated(dir / "c.sqlite3");
        // The migration has already marked the repair as done on the empty file; without removing
        // the mark the call below would have nothing to do.
        exec_ok(db, "DELETE FROM catalog_meta WHERE key='generated_image_info_v1'");
        int id = 1;
        for (const char* s : c.sources) {
            std::filesystem::path p(s);
            // Camera name and capture time contain the id, so the result shows which source was
            // used. The extension is stored without its dot.
            auto r = db.execute("INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, "
                                "rating, camera_make, keywords, captured_at) VALUES(?1, ?2, ?3, ?4, 1, 1, 1, ?5, ?6, ?7, ?8)",
                                sql_params(id, s, p.filename().string(), p.extension().string().substr(1), 4,
                                           "Cam" + std::to_string(id), "Strand", 1000 + id));
            ASSERT_TRUE(r) << r.error().message;
            ++id;
        }
        std::filesystem::path d(c.derived);
        // The empty keywords count as missing and may be filled, while the image's own prompt must
        // survive. The fixed id 100 stays clear of the sources, which count up from 1.
        ASSERT_TRUE(db.execute("INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at, "
                               "keywords, ai_prompt) VALUES(100, ?1, ?2, ?3, 1, 1, 1, '', 'eigener')",
                               sql_params(c.derived, d.filename().string(), d.extension().string().substr(1))));
        ASSERT_TRUE(repair_generated_image_info(db));
        std::string got = text_of(db, "SELECT rating || '|' || COALESCE(camera_make, '-') || '|' || COALESCE(keywords, '-') "
                                      "|| '|' || COALESCE(captured_at, '-') || '|' || ai_prompt FROM assets WHERE id=100");
        // Source index 0 has id 1 and gives 4|Cam1|Strand|1001|eigener. Without a source the
        // rating stays 0 and the NULL fields print as a dash, while the empty keywords print as
        // nothing.
        std::string want = c.expected_source < 0
            ? "0|-||-|eigener"
            : "4|Cam" + std::to_string(c.expected_source + 1) + "|Strand|" + std::to_string(1001 + c.expected_source) + "|eigener";
        EXPECT_EQ(got, want) << c.derived;
        // The mark is set even if no source was found, so the repair is not tried again.
        EXPECT_EQ(text_of(db, "SELECT value FROM catalog_meta WHERE key='generated_image_info_v1'"), "1");
    }
}

// Each command opens and closes its own connection; the last one to close cleans up the WAL
// while others open. None of them may see "database is locked".
TEST(CatalogConnectionSetup, ConnectionsOpenedAndClosedConcurrentlyNeverSeeALockedFile) {
    TempDir dir;
    auto file = dir / "catalog.sqlite3";
    // The returned connection is dropped at once. If it stayed open, no thread's connection could
    // be the last to close, and the WAL clean-up this test is about would not happen.
    ASSERT_TRUE(open_and_migrate_catalog(file));
    std::atomic<int> failures{0};
    std::string first_failure;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; ++i) {
                // Opened anew in every pass, which makes 12 * 150 = 1800 opens and closes that
                // overlap between the threads.
                auto db = open_catalog_connection(file);
                std::expected<void, std::string> r;
                if (!db) r = std::unexpected(db.error());
                else if (t % 4 == 0) {
                    // Threads 0, 4 and 8 write and the other nine read, so opens and clean-ups
                    // also meet real writes.
                    auto w = db->execute("INSERT OR REPLACE INTO catalog_meta(key, value) VALUES('stress', ?1)",
                                         sql_params(std::to_string(i)));
                    if (!w) r = std::unexpected(sql_error_text(w.error()));
                } else {
                    auto q = db->query_int("SELECT COUNT(*) FROM assets");
                    if (!q) r = std::unexpected(sql_error_text(q.error()));
                }
                if (!r) {
                    // The lock guards the text; since the counter is raised only under it, just
                    // the first failure is kept.
                    std::lock_guard g(m);
                    if (failures++ == 0) first_failure = r.error();
                }
            }
        });
    // After the joins no thread can touch first_failure any more, so it is read without the lock.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << first_failure;
}

}  // namespace
}  // namespace lumarko
