// Catalogue files as a whole: save, new, install, backups, statistics, clean-up, replace, add
// and compare, on real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalog_files/internal.h"
#include "catalogue/internal.h"
#include "support/catalogue_fixture.h"
#include "catalogue/navigation_records.h"

namespace lumarko {
namespace {

using testing::exec_ok;
using testing::int_of;
using testing::migrated;
using testing::TempDir;
using testing::text_of;
namespace fs = std::filesystem;

// Inserts one asset row directly. The file name is cut from the path, but the extension is 'jpg'
// whatever the path says, and both times are 1. Columns not listed keep their schema defaults,
// which later UPDATE statements in the tests build on. The ASSERT leaves only this helper; the
// calling test runs on.
void add_asset(SqlConnection& db, const std::string& path, const std::string& uuid, std::int64_t size = 10,
               std::int64_t rating = 0) {
    auto name = fs::path(path).filename().string();
    auto r = db.execute("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, rating) "
                        "VALUES(?1, ?2, ?3, 'jpg', ?4, 1, 1, ?5)",
                        sql_params(uuid, path, name, size, rating));
    ASSERT_TRUE(r) << r.error().message;
}

// Every test gets its own temporary folder with a freshly migrated, empty catalogue at
// data/catalog.sqlite3. The fixture holds no connection itself. Tests open one in a small scope
// and let it go before a step that swaps the active file, because such a step is refused while
// another connection has the file open.
class CatalogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        active = dir / "data" / "catalog.sqlite3";
        fs::create_directories(active.parent_path());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can count on
        // an existing, migrated file.
        ASSERT_TRUE(open_and_migrate_catalog(active));
    }
    // Moves the connection out without looking at the error, so it is meant for places where the
    // active file is known to open. Every call makes a new connection that belongs to the caller.
    CatalogConnection open() { return std::move(*open_catalog_connection(active)); }
    TempDir dir;
    fs::path active;
};

// The copy has to know where it lies: its saved_path must be the target, not whatever the active
// file holds.
TEST_F(CatalogFiles, SaveCopyCarriesItsOwnPathAndRefusesTheActiveFile) {
    { auto db = open(); add_asset(db, "/p/a.jpg", new_uuid_v4()); }
    auto target = dir / "Reise.sqlite3";
    auto saved = save_catalog_copy(active, target);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->assets, 1u);
    EXPECT_EQ(saved->collections, 0u);
    auto copy = migrated(target);
    EXPECT_EQ(text_of(copy, "SELECT value FROM catalog_meta WHERE key='saved_path'"), target.string());
    // Write-ahead logging is a lasting property of an SQLite file, so reading it back here shows
    // the mode the copy was left in.
    EXPECT_EQ(text_of(copy, "PRAGMA journal_mode"), "wal");

    fs::create_symlink(active, dir / "link.sqlite3");
    // Three spellings of one file: the plain path, one with a "." step in it, and a symbolic link.
    // Comparing path texts would let the link through and overwrite the active catalogue with
    // itself.
    for (auto same : {active, dir / "data" / "." / "catalog.sqlite3", dir / "link.sqlite3"})
        EXPECT_EQ(save_catalog_copy(active, same).error(), "Der aktive Katalog kann nicht auf sich selbst gespeichert werden")
            << same;
    EXPECT_TRUE(fs::exists(active));
}

TEST_F(CatalogFiles, NewCatalogReplacesTheActiveFileWithAnEmptyOne) {
    std::string old_cache;
    {
        // This scope ends before new_catalog_file runs. A connection still open at that point
        // would make the switch be refused, as the install test below shows.
        auto db = open();
        add_asset(db, "/p/a.jpg", new_uuid_v4());
        ASSERT_TRUE(set_catalog_meta(db, "saved_path", "/x/y.sqlite3"));
        old_cache = *catalog_cache_id(db);
    }
    // The blanks around the name are there on purpose: "  Reise " has to be stored as "Reise".
    auto made = new_catalog_file(active, "  Reise ");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path, active.string());
    auto db = open();
    EXPECT_EQ(*read_catalog_name(db), "Reise");
    // The new catalogue has never been saved anywhere, so the old "/x/y.sqlite3" must not survive
    // the switch. The cache id has to differ as well, so that it cannot be mistaken for the
    // catalogue it replaced.
    EXPECT_EQ(*get_catalog_meta(db, "saved_path"), std::nullopt);
    EXPECT_NE(*catalog_cache_id(db), old_cache);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets"), 0);
    EXPECT_FALSE(fs::exists(sibling_path(active, "catalog-new.tmp.sqlite3")));
}

TEST_F(CatalogFiles, InstallRefusesWhileAnotherConnectionKeepsTheFileOpen) {
    // A writer holds the active file open longer than the install waits: the switch is refused
    // and nothing the writer reported as written is lost.
    std::atomic<bool> started{false};
    // Counts only inserts that SQLite reported as done. Inserts refused while the switch is being
    // tried are allowed; what matters is that this number matches the rows found later.
    std::atomic<int> written{0};
    std::thread writer([&] {
        auto db = open_catalog_connection(active);
        started = true;
        // 70 rounds with a pause of 100 ms keep the connection open for at least seven seconds. If
        // the install's waiting time grew beyond that, the writer would be gone in time and the
        // switch would succeed, so the two must be kept apart.
        for (int i = 0; i < 70; ++i) {
            auto r = db->execute("INSERT INTO catalog_folders(path, created_at) VALUES(?1, 1)", sql_params("/w/" + std::to_string(i)));
            if (r) ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto made = new_catalog_file(active, "Neu");
    // Joined before the ASSERT, which may return from the test: destroying a thread that is still
    // joinable ends the whole process.
    writer.join();
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().ends_with("Der Katalog wurde nicht verändert.")) << made.error();
    auto db = open();
    // Equality shows both halves of the promise: no reported row is missing, and none has been
    // added. The name checked next is still the one the catalogue had from the start.
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM catalog_folders"), written.load());
    EXPECT_EQ(*read_catalog_name(db), "Hauptkatalog");

    // Once the writer is gone the switch goes through.
    db = CatalogConnection{};
    // Possible only because the test's own connection was let go on the line before. It would hold
    // the file open just as the writer did.
    auto again = new_catalog_file(active, "Neu");
    ASSERT_TRUE(again) << again.error();
    auto fresh = open();
    EXPECT_EQ(*read_catalog_name(fresh), "Neu");
}

// Goes from one real backup to a crowded folder, to see which files count for a prefix, which are
// pruned, and where the prefix comes from.
TEST_F(CatalogFiles, BackupsAreNamedByCatalogueAndPrunedToThree) {
    auto backups = dir / "data" / "backups";
    auto made = create_catalog_backup_file(active, backups);
    ASSERT_TRUE(made) << made.error();
    std::string name = made->filename().string();
    EXPECT_TRUE(name.starts_with("Hauptkatalog-Sicherheitskopie-")) << name;
    // Only the length is compared, with the letters standing in for the digits of date and time,
    // since the moment of the backup is not known here.
    EXPECT_EQ(name.size(), std::string("Hauptkatalog-Sicherheitskopie-YYYYMMDD-HHMMSS.sqlite3").size());
    auto status = *catalog_backup_status_of(active, backups);
    EXPECT_EQ(status.count, 1u);
    EXPECT_EQ(status.backup_prefix, "Hauptkatalog-Sicherheitskopie-");

    const std::string prefix = "Hauptkatalog-Sicherheitskopie-";
    auto now = fs::file_time_type::clock::now();
    // The modification time sets the age: i = 0 is ten hours old and i = 4 six hours old. The
    // digits in the names rise in the same order, so name and age agree in this test.
    for (int i = 0; i < 5; ++i) {
        auto p = backups / (prefix + "2024010" + std::to_string(i) + "-000000.sqlite3");
        fs::copy_file(*made, p);
        fs::last_write_time(p, now - std::chrono::hours(10 - i));
    }
    // An extension in capitals still counts as a backup, and as a fresh copy it is the newest. The
    // "Other" file next to it has a foreign prefix and must be neither counted nor deleted.
    fs::copy_file(*made, backups / (prefix + "x.SQLITE3"));
    fs::copy_file(*made, backups / "Other-Sicherheitskopie-1.sqlite3");
    fs::remove(*made);
    // The result is the number of backups left, not the number deleted. Five dated files and
    // x.SQLITE3 make six; the newest three, x.SQLITE3, 20240104 and 20240103, stay. In
    // BackupListingsAndPruningSeeOnlyWholeBackups four become three and the answer is 3 as well.
    EXPECT_EQ(*prune_catalog_backups(backups, prefix), 3u);
    EXPECT_FALSE(fs::exists(backups / (prefix + "20240100-000000.sqlite3")));
    EXPECT_FALSE(fs::exists(backups / (prefix + "20240101-000000.sqlite3")));
    EXPECT_TRUE(fs::exists(backups / (prefix + "20240104-000000.sqlite3")));
    EXPECT_TRUE(fs::exists(backups / (prefix + "x.SQLITE3")));
    // The prefix decides which files may be deleted, so its form is checked first. Refused are one
    // with no name before the marker, one without the closing dash, and two with a path separator,
    // where "\" counts too.
    for (auto bad : {"-Sicherheitskopie-", "Haupt-Sicherheitskopie", "../x-Sicherheitskopie-", "a\\b-Sicherheitskopie-"})
        EXPECT_EQ(prune_catalog_backups(backups, bad).error(), "Ungültige Zuordnung der Sicherheitskopien") << bad;
    // A folder that does not exist is no error, it simply holds no backups.
    EXPECT_EQ(*prune_catalog_backups(dir / "none", prefix), 0u);

    // A saved copy names the backups by its file stem.
    { auto db = open(); ASSERT_TRUE(set_catalog_meta(db, "saved_path", "/x/Urlaub 2024.sqlite3")); }
    // saved_path now takes precedence over the catalogue's name: the stem of "/x/Urlaub
    // 2024.sqlite3" replaces "Hauptkatalog" in the prefix.
    EXPECT_EQ(catalog_backup_prefix(active), "Urlaub 2024-Sicherheitskopie-");
}

TEST_F(CatalogFiles, SanitizedFileNames) {
    // Blanks at the ends go first, then each unfit character becomes "_", then underscores at the
    // ends go. So "Größe" gives one underscore per letter, not per byte, and "..." turns into
    // "___", then into nothing, and falls back to "Katalog". "_ a" keeps its blank, because that
    // blank reaches the front only after blanks were trimmed.
    const std::pair<const char*, const char*> cases[] = {{"Urlaub 2024", "Urlaub 2024"}, {"Größe", "Gr__e"}, {"...", "Katalog"},
                                                          {"  Reise.Bilder  ", "Reise_Bilder"}, {"_ a", " a"}, {"", "Katalog"}};
    for (auto [in, out] : cases) EXPECT_EQ(sanitize_catalog_file_name(in), out) << in;
}

TEST_F(CatalogFiles, StatisticsAndCleanup) {
    // Parsed as ordered_json, which keeps the keys in the order they were written, so the
    // comparison of the dump also fixes the order of the fields.
    auto stats = nlohmann::ordered_json::parse(*catalog_stats_json(active, dir / "data" / "catalog-caches", {}));
    EXPECT_EQ(stats.dump(), R"({"asset_count":0,"collection_count":0,"total_bytes":0,"total_duration_seconds":0,)"
                            R"("navigation":{"nodes":[],"folders":[],"collection_asset_count":0}})");
    auto db = open();
    // Action names are matched exactly. Neither another case nor a leading blank is forgiven, and
    // an unknown name is an error instead of an empty list.
    EXPECT_EQ(list_cleanup_candidates(db, "All").error(), "Unbekannte Aufräumaktion");
    EXPECT_EQ(list_cleanup_candidates(db, " failures").error(), "Unbekannte Aufräumaktion");
    EXPECT_TRUE(list_cleanup_candidates(db, "all")->assetIds.empty());

    // The four rows differ in what the actions look for: u1 and u3 have size 0, u2 has size 5, and
    // u4 will be marked as trashed with size 7.
    add_asset(db, "/r/Bild 10.jpg", "u1", 0);
    add_asset(db, "/r/Bild 2.jpg", "u2", 5);
    add_asset(db, "/r/sub/Bild 2.jpg", "u3", 0);
    add_asset(db, "/gone/trashed.jpg", "u4", 7);
    // u1 gets an empty thumbnail path and u2 a filled one, while u3 stays untouched. Collection 1
    // holds all four assets and collection 2 repeats u2. Folder /elsewhere lies under no root.
    // Each of these decides one of the expectations below.
    exec_ok(db, R"SQL(UPDATE assets SET thumb_path='' WHERE asset_uuid='u1'; UPDATE assets SET thumb_path='/t/u2.jpg' WHERE asset_uuid='u2';
UPDATE assets SET trash_original_path='/gone/orig.jpg' WHERE asset_uuid='u4';
INSERT INTO thumbnail_failures(asset_id, fingerprint, error) SELECT id, 'f', 'kaputt' FROM assets WHERE asset_uuid IN ('u1', 'u3');
INSERT INTO roots(path, display_name) VALUES ('/r', 'r');
INSERT INTO catalog_folders(path, created_at) VALUES ('/r/sub/deep', 1), ('/elsewhere', 1);
INSERT INTO nodes(id, name, created_at) VALUES (1, 'B', 1), (2, 'a', 1);
INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 1, id, 1 FROM assets; INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 2, id, 1 FROM assets WHERE asset_uuid='u2';)SQL");
    auto ids = [&](const char* uuid) { return int_of(db, std::string("SELECT id FROM assets WHERE asset_uuid='") + uuid + "'"); };
    auto failures = *list_cleanup_candidates(db, "failures");
    // The list is ordered by file name with numbers read as numbers: "Bild 2.jpg" (u3) comes
    // before "Bild 10.jpg" (u1). Plain text order would turn them round.
    EXPECT_EQ(failures.assetIds, (std::vector<std::int64_t>{ids("u3"), ids("u1")}));
    // The texts run parallel to assetIds: entry i belongs to id i, with the path on the first line
    // and the stored error on the second.
    EXPECT_EQ(failures.errors, (std::vector<std::string>{"/r/sub/Bild 2.jpg\nkaputt", "/r/Bild 10.jpg\nkaputt"}));
    EXPECT_EQ(list_cleanup_candidates(db, "empty")->assetIds.size(), 2u);
    // An empty thumbnail path and one never set both count as no preview, which gives u1 and u3.
    EXPECT_EQ(list_cleanup_candidates(db, "no-preview")->assetIds, (std::vector<std::int64_t>{ids("u3"), ids("u1")}));
    // "all" is not the union of the other actions: u2 has a thumbnail, a size and no recorded
    // failure, yet it is listed. Only the trashed u4 is left out.
    EXPECT_EQ(list_cleanup_candidates(db, "all")->assetIds, (std::vector<std::int64_t>{ids("u2"), ids("u3"), ids("u1")}));

    stats = nlohmann::ordered_json::parse(*catalog_stats_json(active, dir / "data" / "catalog-caches", {}));
    EXPECT_EQ(stats["asset_count"], 3) << "a trashed asset is not counted";
    // Reconciling the trash is handed in by the application (tested with the collections).
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets"), 4);
    // 0 + 5 + 0 bytes; the 7 bytes of the trashed asset are not added.
    EXPECT_EQ(stats["total_bytes"], 5);
    // Counts distinct assets that are not in the trash. Collection 1 gives u1, u2 and u3, and u2
    // in collection 2 is not counted again; adding up both collections would give 4.
    EXPECT_EQ(stats["navigation"]["collection_asset_count"], 3);
    // "a" before "B" shows an order that ignores case, since by bytes the capital would come
    // first.
    EXPECT_EQ(stats["navigation"]["nodes"][0]["name"], "a");
    EXPECT_EQ(stats["navigation"]["nodes"][1]["asset_count"], 3);
    // /elsewhere is missing because no root contains it. /r/sub/deep has depth 2, counted in path
    // steps from /r, although its parent_path is null: /r/sub is not a catalogue folder itself.
    EXPECT_EQ(stats["navigation"]["folders"].dump(),
              R"([{"path":"/r","parent_path":null,"name":"r","depth":0,"asset_count":0,"is_missing":false,"is_trash":false},)"
              R"({"path":"/r/sub/deep","parent_path":null,"name":"deep","depth":2,"asset_count":0,"is_missing":false,"is_trash":false}])");
}

TEST_F(CatalogFiles, ReplaceKeepsWhatTheActiveCatalogueKnew) {
    auto caches = dir / "data" / "catalog-caches";
    auto thumbs = dir / "thumbs";
    fs::create_directories(thumbs);
    // The only thumbnail that really exists on disk. Its name is the uuid the incoming catalogue
    // gives to known.jpg.
    std::ofstream(thumbs / "00000000-0000-4000-8000-000000000001.jpg") << "jpg";
    auto chosen = dir / "chosen.sqlite3";
    {
        auto c = migrated(chosen);
        add_asset(c, "/p/known.jpg", "00000000-0000-4000-8000-000000000001");
        add_asset(c, "/p/new.jpg", "00000000-0000-4000-8000-000000000002");
        add_asset(c, "/p/nothumb.jpg", "00000000-0000-4000-8000-000000000003");
        // Three thumbnail paths for three outcomes: one with the right name and a file, one whose
        // name is not the asset's uuid, and one with the right name but no file. The trigger would
        // delete every asset on the next update of roots, so it must not come along.
        exec_ok(c, "INSERT INTO roots(path, display_name) VALUES('/p', 'p');"
                   "UPDATE assets SET thumb_path='" + (thumbs / "00000000-0000-4000-8000-000000000001.jpg").string() + "' WHERE asset_uuid='00000000-0000-4000-8000-000000000001';"
                   "UPDATE assets SET thumb_path='/t/wrong-name.jpg' WHERE asset_uuid='00000000-0000-4000-8000-000000000002';"
                   "UPDATE assets SET thumb_path='/t/00000000-0000-4000-8000-000000000003.jpg' WHERE asset_uuid='00000000-0000-4000-8000-000000000003';"
                   "CREATE TRIGGER sneaky AFTER UPDATE ON roots BEGIN DELETE FROM assets; END;");
    }
    {
        auto db = open();
        // The active catalogue knows the same path under another uuid and has a size and a visual
        // hash for it, which the incoming file lacks.
        add_asset(db, "/p/known.jpg", "00000000-0000-4000-8000-000000000004");
        exec_ok(db, "INSERT INTO roots(path, display_name) VALUES('/p', 'p'); UPDATE assets SET width=640, height=480; INSERT INTO asset_analysis(asset_id, visual_hash, updated_at) "
                    "SELECT id, 'abc', 1 FROM assets");
    }
    // The command refuses the active file itself; the step on its own leaves it as it was.
    ASSERT_TRUE(replace_catalog_file(active, active, false, caches, {}));
    // The trash marks are reconciled on the incoming copy, and a failure there keeps the active one.
    fs::path reconciled_caches;
    // Marks one asset in the connection it is handed and notes the cache folder, so the checks
    // below can show that the step ran on the incoming copy with the folder given by the caller.
    const TrashReconciler mark_new = [&](SqlConnection& c, const fs::path& caches_dir) -> std::expected<void, std::string> {
        reconciled_caches = caches_dir;
        if (auto u = c.execute("UPDATE assets SET trash_original_path=path WHERE path='/p/new.jpg'"); !u)
            return std::unexpected(sql_error_text(u.error()));
        return {};
    };
    const TrashReconciler refuse = [](SqlConnection&, const fs::path&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Papierkorb nicht lesbar"));
    };
    // Fails after the incoming copy has been prepared but before it takes the active file's place,
    // so the old uuid must still be found afterwards.
    EXPECT_EQ(replace_catalog_file(active, chosen, false, caches, refuse).error(), "Papierkorb nicht lesbar");
    {
        auto kept = open();
        EXPECT_EQ(text_of(kept, "SELECT asset_uuid FROM assets"), "00000000-0000-4000-8000-000000000004");
    }
    auto r = replace_catalog_file(active, chosen, false, caches, mark_new);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(reconciled_caches, caches);
    EXPECT_EQ(r->assets, 3u);
    ASSERT_TRUE(r->thumbnail_cache);
    // available and reused count the thumbnail that exists, missing the asset ending in 3, whose
    // file is not there, and invalid the asset ending in 2, whose path has the wrong name.
    EXPECT_EQ(r->thumbnail_cache->available, 1u);
    EXPECT_EQ(r->thumbnail_cache->reused, 1u);
    EXPECT_EQ(r->thumbnail_cache->missing, 1u);
    EXPECT_EQ(r->thumbnail_cache->invalid, 1u);
    auto db = open();
    // Assets are matched by path: known.jpg keeps the active uuid ending in 4 and its width of
    // 640, but takes the thumbnail of the incoming file, still named after the uuid ending in 1.
    EXPECT_EQ(text_of(db, "SELECT asset_uuid || ' ' || width || ' ' || thumb_path FROM assets WHERE path='/p/known.jpg'"),
              "00000000-0000-4000-8000-000000000004 640 " + (thumbs / "00000000-0000-4000-8000-000000000001.jpg").string());
    // Row ids may differ between the two files, so the join through assets checks that the
    // analysis hangs on the right asset after the move.
    EXPECT_EQ(text_of(db, "SELECT aa.visual_hash FROM asset_analysis aa JOIN assets a ON a.id=aa.asset_id"), "abc");
    EXPECT_EQ(text_of(db, "SELECT value FROM catalog_meta WHERE key='saved_path'"), chosen.string());
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='sneaky'"), 0);
    EXPECT_EQ(text_of(db, "SELECT path FROM assets WHERE trash_original_path IS NOT NULL"), "/p/new.jpg");
    db = CatalogConnection{};
    // The same file taken as a backup: saved_path must be empty afterwards, while the replacement
    // before had set it to the chosen file. A later save then does not write over the backup.
    auto b = replace_catalog_file(active, chosen, true, caches, {});
    ASSERT_TRUE(b) << b.error();
    db = open();
    EXPECT_EQ(*get_catalog_meta(db, "saved_path"), std::nullopt);

}

constexpr std::string_view kNotACatalogue =
    "Die gewählte Datei ist kein lesbarer Lumarko-Katalog. Der Katalog wurde nicht verändert.";

TEST_F(CatalogFiles, OnlyALumarkoCatalogueReplacesOrJoinsTheActiveOne) {
    {
        auto db = open();
        // Twelve rows make an untouched active catalogue easy to tell from an emptied or replaced
        // one.
        for (int i = 0; i < 12; ++i) add_asset(db, "/p/" + std::to_string(i) + ".jpg", new_uuid_v4());
    }
    // SQLite opens a file of zero bytes as a valid empty database, so opening without an error
    // proves nothing. The contents have to be looked at.
    std::ofstream(dir / "Leer.sqlite3").flush();
    std::ofstream(dir / "text.sqlite3") << "kein Katalog, nur Text, aber lang genug für einen Kopf von SQLite";
    // Both files are proper SQLite databases with one familiar table name each, assets here and
    // catalog_meta below. A single matching name must not be enough.
    testing::run_shell("sqlite3 '" + (dir / "fremd.sqlite3").string() + "' 'CREATE TABLE assets(id); CREATE TABLE x(y)'");
    testing::run_shell("sqlite3 '" + (dir / "halb.sqlite3").string() + "' 'CREATE TABLE catalog_meta(key, value)'");
    // A backup cut off half-way, as a stop in the middle of an old copy left it.
    auto whole = dir / "ganz.sqlite3";
    ASSERT_TRUE(copy_catalog_with_vacuum(active, whole, false));
    fs::copy_file(whole, dir / "kurz.sqlite3");
    // Half the size keeps the beginning of the file, so its header still looks right and the
    // damage shows only when the rest is read.
    fs::resize_file(dir / "kurz.sqlite3", fs::file_size(whole) / 2);
    for (auto name : {"Leer.sqlite3", "text.sqlite3", "fremd.sqlite3", "halb.sqlite3", "kurz.sqlite3"}) {
        // The refusal has to be the same for a chosen catalogue and for a backup, and the same
        // sentence again from adding and from the bare check.
        for (bool from_backup : {false, true}) {
            auto r = replace_catalog_file(active, dir / name, from_backup, dir / "caches", {});
            ASSERT_FALSE(r) << name;
            EXPECT_EQ(r.error(), kNotACatalogue) << name;
        }
        EXPECT_EQ(add_catalog_file(active, dir / name).error(), kNotACatalogue) << name;
        EXPECT_EQ(check_lumarko_catalog_file(dir / name).error(), kNotACatalogue) << name;
        // Opened anew in every round, so the count comes from the file as it now lies on disk and
        // damage is tied to the name that caused it.
        auto db = open();
        EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets"), 12) << name;
    }
    // The counterpart: the file from which the half was cut is accepted, so the refusals above are
    // not due to the way it was copied.
    EXPECT_TRUE(check_lumarko_catalog_file(whole));
}

TEST_F(CatalogFiles, BackupListingsAndPruningSeeOnlyWholeBackups) {
    auto backups = dir / "data" / "backups";
    auto made = create_catalog_backup_file(active, backups);
    ASSERT_TRUE(made) << made.error();
    const std::string prefix = "Hauptkatalog-Sicherheitskopie-";
    // Turns a day into a dated name: day 0 gives 20240110 and day 7 gives 20240117.
    auto name = [&](int day) { return backups / (prefix + "202401" + std::to_string(10 + day) + "-000000.sqlite3"); };
    auto now = fs::file_time_type::clock::now();
    // Days 0 to 2 become ten, nine and eight hours old. The original is set to twenty hours below,
    // so it is the oldest whole backup even though its name carries the latest date: age goes by
    // modification time.
    for (int day = 0; day < 3; ++day) {
        fs::copy_file(*made, name(day));
        fs::last_write_time(name(day), now - std::chrono::hours(10 - day));
    }
    fs::last_write_time(*made, now - std::chrono::hours(20));
    // Newer than all of them, but broken: empty, cut short, or with a journal that undoes it.
    std::ofstream(name(5)).flush();
    fs::copy_file(*made, name(6));
    fs::resize_file(name(6), fs::file_size(*made) / 2);
    fs::copy_file(*made, name(7));
    std::ofstream(name(7).string() + "-journal") << "journal";
    for (int day : {5, 6, 7}) fs::last_write_time(name(day), now);

    // Four whole backups: the original and days 0 to 2. The three broken ones are not counted.
    EXPECT_EQ(catalog_backup_status_of(active, backups)->count, 4u);
    // If broken files counted, being the newest they would fill all three places and every whole
    // backup would be deleted. They are not deleted either, as the loop below checks.
    EXPECT_EQ(*prune_catalog_backups(backups, prefix), 3u);
    EXPECT_FALSE(fs::exists(*made)) << "the oldest whole backup goes";
    for (int day : {0, 1, 2, 5, 6, 7}) EXPECT_TRUE(fs::exists(name(day))) << day;
    EXPECT_EQ(catalog_backup_status_of(active, backups)->count, 3u);
}

TEST_F(CatalogFiles, SaveReplacesTheTargetOnlyWithAWholeCopy) {
    auto target = dir / "Ziel.sqlite3";
    {
        auto db = open();
        // Two assets here against one in the old target, so the count tells whether the old
        // contents are really gone.
        add_asset(db, "/p/a.jpg", new_uuid_v4());
        add_asset(db, "/p/b.jpg", new_uuid_v4());
    }
    {
        auto old = migrated(target);
        add_asset(old, "/alt/x.jpg", new_uuid_v4());
    }
    // A journal left beside the old file must not be played into the new one.
    std::ofstream(target.string() + "-journal") << std::string(4096, 'j');
    auto saved = save_catalog_copy(active, target);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->assets, 2u);
    // Looks for names that go on with a dot after "Ziel.sqlite3", the form of a temporary copy
    // beside the target. The side files of SQLite go on with "-" and are not meant here.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("Ziel.sqlite3.")) << entry.path();
    EXPECT_FALSE(fs::exists(target.string() + "-journal"));
    {
        // Opened without migrating, so the copy is judged as it was written. The integrity check
        // would show pages mixed in from the old file or its journal.
        auto copy = open_catalog_connection(target);
        EXPECT_EQ(int_of(*copy, "SELECT COUNT(*) FROM assets"), 2);
        EXPECT_EQ(text_of(*copy, "PRAGMA integrity_check"), "ok");
    }

    // A save that cannot be written leaves the saved path as it was.
    auto nowhere = dir / "fehlt" / "Kopie.sqlite3";
    EXPECT_FALSE(save_catalog_copy(active, nowhere));
    auto db = open();
    // Shows two things: the earlier save had recorded its target in the active catalogue too, and
    // the failed save into a missing folder did not replace that entry.
    EXPECT_EQ(*get_catalog_meta(db, "saved_path"), target.string());
}

TEST_F(CatalogFiles, StartUpRemovesLeftoversOfStoppedCopies) {
    auto backups = dir / "data" / "backups";
    auto made = create_catalog_backup_file(active, backups);
    ASSERT_TRUE(made);
    std::vector<fs::path> leftovers;
    // Two temporary names with four endings each make eight files beside the active catalogue. The
    // two added below lie in the backup folder and carry a finished backup's name with ".tmp-" and
    // eight hex digits behind it.
    for (auto base : {"catalog-add.tmp.sqlite3", "catalog-replace.tmp.sqlite3"})
        for (auto suffix : {"", "-journal", "-wal", "-shm"}) leftovers.push_back(sibling_path(active, std::string(base) + suffix));
    leftovers.push_back(made->string() + ".tmp-1a2b3c4d");
    leftovers.push_back(made->string() + ".tmp-1a2b3c4d-wal");
    for (const auto& p : leftovers) std::ofstream(p) << "halb";
    // A file of the user's in the same folder. Together with the finished backup and the active
    // file it shows that the clean-up goes by exact name patterns and does not sweep the folder.
    std::ofstream(dir / "data" / "notiz.txt") << "bleibt";
    remove_catalog_leftovers(active, backups);
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(*made));
    EXPECT_TRUE(fs::exists(dir / "data" / "notiz.txt"));
    EXPECT_TRUE(fs::exists(active));
}

TEST_F(CatalogFiles, CatalogueFilesAreOpenedByTheirBytePath) {
    // "Kat\xE4log" is Latin-1, not UTF-8: SQLite must get these bytes, never a replacement.
    const fs::path odd_dir = dir / "Kat\xE4log";
    fs::create_directories(odd_dir);
    const fs::path odd_active = odd_dir / "catalog.sqlite3";
    ASSERT_TRUE(open_and_migrate_catalog(odd_active));
    {
        auto db = open_catalog_connection(odd_active);
        ASSERT_TRUE(db) << db.error();
        add_asset(*db, "/p/a.jpg", "00000000-0000-4000-8000-00000000000a");
        exec_ok(*db, "UPDATE assets SET width=640");
    }
    auto backup = odd_dir / "Sicherung\xFC.sqlite3";
    ASSERT_TRUE(create_catalog_backup_file(odd_active, odd_dir / "backups"));
    ASSERT_TRUE(copy_catalog_with_vacuum(odd_active, backup, false));
    {
        // From here the backup differs from the active file: it has lost the width, has another
        // rating, and holds b.jpg in addition. The checks below compare, add and replace using
        // these differences.
        auto b = open_catalog_connection(backup);
        exec_ok(*b, "UPDATE assets SET width=NULL, rating=2; INSERT INTO roots(path, display_name) VALUES('/p', 'p')");
        add_asset(*b, "/p/b.jpg", "00000000-0000-4000-8000-00000000000b");
    }
    EXPECT_EQ(compare_with_backup(odd_active, backup)->backup_only_count, 1u);
    auto added = add_catalog_file(odd_active, backup);
    ASSERT_TRUE(added) << added.error();
    // Only b.jpg is new. a.jpg has the same uuid and path in both files and is merged, not added.
    EXPECT_EQ(added->assets, 1u);
    // Replacing attaches the active file to carry its sizes over.
    auto replaced = replace_catalog_file(odd_active, backup, true, odd_dir / "caches", {});
    ASSERT_TRUE(replaced) << replaced.error();
    {
        auto db = open_catalog_connection(odd_active);
        // The backup has no width for a.jpg, so 640 can only have come from the file that was
        // replaced.
        EXPECT_EQ(int_of(*db, "SELECT width FROM assets WHERE path='/p/a.jpg'"), 640);
        EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM assets"), 2);
    }
    // Nothing was made under a name with replacement characters.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find("\xEF\xBF\xBD"), std::string::npos) << entry.path();

    // Such a path cannot be kept as text for the next save: refused, nothing written.
    for (auto r : {save_catalog_copy(active, odd_dir / "Kopie.sqlite3"), replace_catalog_file(active, backup, false, dir / "c", {})}) {
        // Both calls would have to record a path as saved_path. The same backup was accepted above
        // with from_backup set, where no such path is kept.
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("Der Dateipfad ")) << r.error();
        EXPECT_TRUE(r.error().ends_with("Bitte einen anderen Dateinamen wählen.")) << r.error();
    }
    EXPECT_FALSE(fs::exists(odd_dir / "Kopie.sqlite3"));
    auto db = open();
    EXPECT_EQ(*get_catalog_meta(db, "saved_path"), std::nullopt);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets"), 0);

    // A name SQLite would cut short at its NUL is refused.
    auto cut = open_catalog_connection(fs::path(std::string((dir / "a").string() + std::string(1, '\0') + "b")));
    // The name was put together with a one-character std::string, since a NUL inside a literal
    // would have ended it early. Without the refusal, SQLite would open or create the file "a".
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Der Pfad der Katalogdatei kann nicht sicher übergeben werden: ")) << cut.error();
}

TEST_F(CatalogFiles, AddMergesNewAssetsAndCollectionsOnce) {
    auto other = dir / "other.sqlite3";
    // In a trash of this user, noted from its original place as a trash move leaves it.
    const fs::path trash = dir / (".Trash-" + std::to_string(::getuid()));
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    // The specification of the desktop trash wants the folder closed to other users, so the folder
    // built here is given to its owner alone.
    fs::permissions(trash, fs::perms::owner_all);
    std::ofstream(trash / "files" / "weg.jpg") << "x";
    std::ofstream(trash / "info" / "weg.jpg.trashinfo") << "[Trash Info]\nPath=/p/weg.jpg\nDeletionDate=2024-01-01T00:00:00\n";
    const std::string trashed = (trash / "files" / "weg.jpg").string();
    {
        auto c = migrated(other);
        // The four assets take different ways: known.jpg is in both catalogues, new.jpg is plainly
        // new, evil.jpg has a path where its uuid should be, and the last lies in the trash folder
        // made above.
        add_asset(c, "/p/known.jpg", "00000000-0000-4000-8000-000000000005", 10, 4);
        add_asset(c, "/p/new.jpg", "00000000-0000-4000-8000-000000000002");
        add_asset(c, "/p/evil.jpg", "../../../tmp/evil");
        add_asset(c, trashed, "00000000-0000-4000-8000-000000000008");
        exec_ok(c, "INSERT INTO roots(path, display_name) VALUES('/p', 'p'), ('/q', 'q');"
                   "UPDATE assets SET trash_original_path='/p/weg.jpg' WHERE path='" + trashed + "';"
                   "UPDATE assets SET keywords='Meer' WHERE path='/p/known.jpg';"
                   "INSERT INTO nodes(id, parent_id, name, position, created_at) VALUES (1, NULL, 'Urlaub', 0, 5), (2, 1, 'Tag 1', 0, 5);"
                   "INSERT INTO node_assets(node_id, asset_id, added_at, position) SELECT 2, id, 1, 0 FROM assets WHERE path='/p/new.jpg';"
                   "INSERT INTO manual_locations(name, hidden, last_used_at) VALUES ('Versteckt', 1, 1), ('Strand', 0, 1);"
                   "UPDATE assets SET manual_captured_date='05.2010', manual_location_name='Strand', location_address='Am Meer 1', "
                   "crop_zoom=1.5 WHERE path='/p/new.jpg';"
                   "UPDATE assets SET manual_captured_date='2011' WHERE path='/p/known.jpg';"
                   "INSERT INTO audio_metadata(asset_id, artist, title, indexed_at) SELECT id, 'Band', 'Lied', 1 FROM assets "
                   "WHERE path='/p/new.jpg';"
                   "CREATE TABLE audio_edit_state (asset_id INTEGER PRIMARY KEY, markers_json TEXT NOT NULL DEFAULT '[]', "
                   "export_number INTEGER NOT NULL DEFAULT 0);"
                   "INSERT INTO audio_edit_state SELECT id, '[{\"time\":1.5}]', 3 FROM assets WHERE path='/p/new.jpg';"
                   "INSERT INTO folder_asset_order(folder_path, asset_id, position) SELECT '/p', id, 7 FROM assets "
                   "WHERE path='/p/new.jpg'");
    }
    {
        auto db = open();
        // The same uuid and path as in the other file, but with rating 0 and no keywords, so there
        // are gaps to fill. The collection "urlaub" differs from the incoming "Urlaub" only in
        // case.
        add_asset(db, "/p/known.jpg", "00000000-0000-4000-8000-000000000005", 10, 0);
        exec_ok(db, "INSERT INTO nodes(name, created_at) VALUES ('urlaub', 1)");
    }
    EXPECT_EQ(add_catalog_file(active, active).error(), "Der aktive Katalog kann nicht zu sich selbst hinzugefügt werden");
    auto r = add_catalog_file(active, other);
    ASSERT_TRUE(r) << r.error();
    // new.jpg, evil.jpg and the trashed file. known.jpg is merged into the row that is there and
    // does not count.
    EXPECT_EQ(r->assets, 3u);
    EXPECT_EQ(r->collections, 2u);
    EXPECT_EQ(r->notice, std::nullopt);
    auto db = open();
    // A trashed asset stays in the trash, restorable to where it was.
    EXPECT_EQ(text_of(db, "SELECT path || '|' || trash_original_path FROM assets WHERE trash_original_path IS NOT NULL"),
              trashed + "|/p/weg.jpg");
    // Names on one level clash regardless of case, so "Urlaub" arrives as "Urlaub (1)" and is not
    // merged with "urlaub". "Tag 1" has no namesake under its parent and stays as it is. The order
    // of ids shows the parent was made before the child.
    EXPECT_EQ(text_of(db, "SELECT group_concat(name, '|') FROM (SELECT name FROM nodes ORDER BY id)"), "urlaub|Urlaub (1)|Tag 1");
    // The rating of 0 and the missing keywords count as unset and are filled from the other
    // catalogue: 4 and "Meer".
    EXPECT_EQ(text_of(db, "SELECT rating || keywords FROM assets WHERE path='/p/known.jpg'"), "4Meer");
    // An identity that is no uuid is not taken over; the asset gets a new one. Thumbnail files are
    // named after the uuid, so a value with "../" would become part of a path.
    EXPECT_TRUE(is_uuid_text(text_of(db, "SELECT asset_uuid FROM assets WHERE path='/p/evil.jpg'")));
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM node_assets"), 1);
    // The location marked hidden in the other catalogue, "Versteckt", does not arrive.
    EXPECT_EQ(text_of(db, "SELECT group_concat(name) FROM manual_locations"), "Strand");
    // The user's own facts of a new asset arrive with it; an empty manual date of a known one is filled.
    EXPECT_EQ(text_of(db, "SELECT manual_captured_date || '|' || manual_location_name || '|' || location_address || '|' || "
                          "crop_zoom FROM assets WHERE path='/p/new.jpg'"),
              "05.2010|Strand|Am Meer 1|1.5");
    EXPECT_EQ(text_of(db, "SELECT manual_captured_date FROM assets WHERE path='/p/known.jpg'"), "2011");
    EXPECT_EQ(text_of(db, "SELECT m.artist || '|' || m.title FROM audio_metadata m JOIN assets a ON a.id=m.asset_id "
                          "WHERE a.path='/p/new.jpg'"),
              "Band|Lied");
    EXPECT_EQ(text_of(db, "SELECT s.markers_json || s.export_number FROM audio_edit_state s JOIN assets a ON a.id=s.asset_id "
                          "WHERE a.path='/p/new.jpg'"),
              "[{\"time\":1.5}]3");
    // The place in the folder's own order keeps its number, while the asset id in the row is
    // translated to the one in this catalogue.
    EXPECT_EQ(int_of(db, "SELECT o.position FROM folder_asset_order o JOIN assets a ON a.id=o.asset_id WHERE a.path='/p/new.jpg'"), 7);
    EXPECT_FALSE(fs::exists(sibling_path(active, "catalog-add.tmp.sqlite3")));

    // Adding the same file again must find everything in place, including evil.jpg, whose uuid
    // here no longer equals the one in the file, and the collection that was renamed on arrival.
    auto again = add_catalog_file(active, other);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->assets, 0u);
    EXPECT_EQ(again->collections, 0u);

    // The same identity under another path refuses the whole add.
    {
        auto c = open_catalog_connection(other);
        // An asset without any conflict. It must stay out as well, which shows that the add is
        // taken whole or not at all.
        add_asset(*c, "/q/moved.jpg", "00000000-0000-4000-8000-000000000007");
        // Both catalogues end up with the uuid ending in 6, here at /q/elsewhere.jpg and in the
        // active one at /p/new.jpg. Neither side can be preferred without losing an asset's
        // identity.
        exec_ok(*c, "UPDATE assets SET asset_uuid='00000000-0000-4000-8000-000000000006' WHERE path='/p/new.jpg'; UPDATE assets SET path='/q/elsewhere.jpg' WHERE asset_uuid='00000000-0000-4000-8000-000000000006'");
        exec_ok(db, "UPDATE assets SET asset_uuid='00000000-0000-4000-8000-000000000006' WHERE path='/p/new.jpg'");
    }
    std::string before = text_of(db, "SELECT group_concat(path || asset_uuid) FROM assets");
    auto clash = add_catalog_file(active, other);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), "Katalog hinzufügen abgebrochen: gleiche Asset-ID mit anderem Dateipfad (z. B. /q/elsewhere.jpg). "
                             "Der aktive Katalog wurde nicht verändert.");
    EXPECT_EQ(text_of(db, "SELECT group_concat(path || asset_uuid) FROM assets"), before);
}

TEST_F(CatalogFiles, CompareReportsChangedAddedAndRemoved) {
    {
        auto db = open();
        add_asset(db, "/p/a.jpg", "u1", 1, 3);
        add_asset(db, "/p/b.jpg", "u2");
        // Sets the keywords to NULL before the copy is made, so the backup holds NULL where the
        // active file will later hold an empty text.
        exec_ok(db, "UPDATE assets SET keywords=NULL WHERE path='/p/b.jpg'");
    }
    auto backup = dir / "data" / "backups" / "b.sqlite3";
    fs::create_directories(backup.parent_path());
    ASSERT_TRUE(copy_catalog_with_vacuum(active, backup, false));
    auto same = *compare_with_backup(active, backup);
    // The three counts are added because none of them can be negative: a sum of 0 means each is 0.
    EXPECT_EQ(same.current_only_count + same.backup_only_count + same.changed_count, 0u);
    EXPECT_EQ(same.backup_name, "b.sqlite3");
    {
        auto db = open();
        // Two edits, of which only one is a change for the user: the rating goes from 3 to 5,
        // while keywords go from NULL to '', which reads as equally empty. So changed holds a.jpg
        // alone.
        exec_ok(db, "UPDATE assets SET rating=5 WHERE path='/p/a.jpg'; UPDATE assets SET keywords='' WHERE path='/p/b.jpg'");
        add_asset(db, "/p/c.jpg", "u3");
    }
    auto diff = *compare_with_backup(active, backup);
    ASSERT_EQ(diff.changed.size(), 1u);
    EXPECT_EQ(diff.changed[0].path, "/p/a.jpg");
    EXPECT_EQ(diff.changed[0].current_rating, 5);
    EXPECT_EQ(diff.changed[0].backup_rating, 3);
    EXPECT_EQ(diff.current_only_count, 1u);
    EXPECT_EQ(diff.current_only[0].path, "/p/c.jpg");
    EXPECT_EQ(diff.backup_only_count, 0u);
    // An empty manual date stays empty on each side (never today's date).
    EXPECT_EQ(diff.changed[0].current_date, "");
    EXPECT_EQ(diff.changed[0].backup_date, "");
    EXPECT_EQ(diff.current_only[0].current_date, "");
    {
        auto db = open();
        // The rating goes back to the backup's value, so the manual date is the only thing left
        // that can make a.jpg count as changed.
        exec_ok(db, "UPDATE assets SET rating=3, manual_captured_date='05.2010' WHERE path='/p/a.jpg'");
    }
    auto dated = *compare_with_backup(active, backup);
    ASSERT_EQ(dated.changed.size(), 1u);
    EXPECT_EQ(dated.changed[0].current_date, "05.2010");
    EXPECT_EQ(dated.changed[0].backup_date, "");

    std::ofstream(dir / "text.sqlite3") << "kein Katalog, nur Text, aber lang genug für einen Kopf von SQLite";
    // Comparing answers with the SQLite cause, not with the longer sentence the replacing commands
    // use.
    EXPECT_EQ(compare_with_backup(active, dir / "text.sqlite3").error(), "Katalogdatei ist keine gültige Datenbank");
    // Neither a missing nor an oddly named file is created by looking at it.
    auto missing = dir / "weg?x#1%.sqlite3";
    // Opening with SQLite's usual flags would create the missing file. "?", "#" and "%" have a
    // meaning of their own in SQLite's URI names, so a name passed on unescaped could also lead to
    // another file.
    EXPECT_FALSE(compare_with_backup(active, missing));
    EXPECT_FALSE(replace_catalog_file(active, missing, true, dir / "caches", {}));
    EXPECT_FALSE(fs::exists(missing));
    auto odd = dir / "a?b#c%d.sqlite3";
    ASSERT_TRUE(copy_catalog_with_vacuum(active, odd, false));
    // The same characters in the name of an existing file must lead to exactly that file; a count
    // of 0 shows the copy was really read.
    EXPECT_EQ(compare_with_backup(active, odd)->changed_count, 0u);
}

TEST_F(CatalogFiles, UniqueCollectionNames) {
    auto db = open();
    exec_ok(db, "INSERT INTO nodes(id, parent_id, name, created_at) VALUES (1, NULL, 'Sammlung', 1), (2, NULL, 'sammlung (1)', 1)");
    // A blank name stands for the default "Sammlung". That is taken, and "Sammlung (1)" is taken
    // by "sammlung (1)", as case does not count, so the next free number is 2.
    EXPECT_EQ(*unique_collection_name(db, std::nullopt, "  "), "Sammlung (2)");
    EXPECT_EQ(*unique_collection_name(db, std::nullopt, " Urlaub "), "Urlaub");
    // Names must differ only among siblings: below collection 1 nothing is called "Sammlung", so
    // the parent's own name can be used.
    EXPECT_EQ(*unique_collection_name(db, 1, "Sammlung"), "Sammlung");
}

// Runs `call` and answers whether it came back within two seconds; a call still waiting on a
// FIFO is let go by opening the FIFOs for writing, so the test fails instead of hanging.
template <class F>
bool answers_in_time(F call, const std::vector<fs::path>& fifos) {
    // The destructor of a future from std::async waits for its task. Returning while the call
    // still hangs would therefore block here, which is why the loop below first lets the call go.
    auto done = std::async(std::launch::async, std::move(call));
    if (done.wait_for(std::chrono::seconds(2)) == std::future_status::ready) return true;
    // Opening a FIFO for writing with O_NONBLOCK succeeds only while a reader has it open or is
    // waiting to; closing it at once gives that reader an end of file. It is repeated every 50 ms
    // because the call may go on to block at a further open.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const auto& f : fifos)
            if (int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    return false;
}

// Another user who owns the folder swaps the picked file, or a side file of it, for a FIFO while
// the check and the open run: the command answers at once and the active catalogue stays.
TEST_F(CatalogFiles, APickedFileSwappedForAFifoNeverHoldsTheCommand) {
    auto picked = dir / "fremd.sqlite3", whole = dir / "ganz.sqlite3", fifo = dir / "fifo";
    {
        auto c = migrated(whole);
        exec_ok(c, "INSERT INTO roots(path, display_name) VALUES('/p', 'p')");
        add_asset(c, "/p/a.jpg", new_uuid_v4());
    }
    // Moves what is still in the write-ahead log into the main file, since the copies below take
    // only that one file.
    ASSERT_TRUE(checkpoint_catalog(whole));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((picked.string() + "-wal").c_str(), 0600), 0);
    // Straight after the check: SQLite's own open meets the FIFO.
    EXPECT_TRUE(answers_in_time([&] { return open_catalog_connection(fifo, CatalogOpen::picked).has_value(); }, {fifo}));
    // The helper reports only that an answer came in time. This second call checks what the answer
    // was: a refusal.
    EXPECT_FALSE(open_catalog_connection(fifo, CatalogOpen::picked));
    // A FIFO as the write-ahead log beside a whole file.
    fs::copy_file(whole, picked);
    // Whether the add succeeds is left open here; only its return counts. The FIFO is removed
    // afterwards so that the swapping below is tested by itself.
    EXPECT_TRUE(answers_in_time([&] { return add_catalog_file(active, picked).has_value(); }, {picked.string() + "-wal"}));
    fs::remove(picked.string() + "-wal");
    // And swapped back and forth while adds run.
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        // Both spares lie in the same folder as the picked file, so each rename is a single step
        // on one file system.
        const fs::path spare_file = dir / "spare-file", spare_fifo = dir / "spare-fifo";
        fs::copy_file(whole, spare_file);
        (void)::mkfifo(spare_fifo.c_str(), 0600);
        // With as_fifo true the file moves aside and the FIFO takes its name, and the next round
        // turns this back. Between the two renames the name is missing for a moment, so an add may
        // meet a file, a FIFO or nothing. Errors go into ec and do not end the thread.
        for (bool as_fifo = true; !stop; as_fifo = !as_fifo) {
            std::error_code ec;
            fs::rename(picked, as_fifo ? spare_file : spare_fifo, ec);
            fs::rename(as_fifo ? spare_fifo : spare_file, picked, ec);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int answered = 0;
    // Each call answered in time adds 1, so the sum must reach 30. The swapper is stopped and
    // joined before that is checked.
    for (int i = 0; i < 30; ++i)
        answered += answers_in_time([&] { return add_catalog_file(active, picked).has_value(); },
                                    {picked, dir / "spare-fifo"});
    stop = true;
    swapper.join();
    EXPECT_EQ(answered, 30);
    auto db = open();
    // All adds bring the same single asset. The count is 1 if one or more of them met the whole
    // file, and 0 if none did; anything above would mean a duplicate.
    EXPECT_LE(int_of(db, "SELECT COUNT(*) FROM assets"), 1);
}

// A catalogue that carries a table of its own beside ours: taken with its assets when the table
// can be copied, else refused in German naming the table, the active catalogue unchanged.
TEST_F(CatalogFiles, ACatalogueWithAnExtraTableIsTakenOrRefusedInGerman) {
    // Text a crafted file keeps behind a table's own statement; SQLite never runs it, nor may we.
    const fs::path planted = dir / "angelegt.sqlite3";
    // The stored statement of huckepack is overwritten with a text that goes on with ATTACH and a
    // second CREATE TABLE. Copying the table by running that text as a script would create the
    // planted file, which the end of the test looks for. The quotes are doubled because the text
    // stands inside an SQL string.
    const std::string piggyback = "CREATE TABLE huckepack(x); PRAGMA writable_schema=ON; UPDATE sqlite_master SET "
                                  "sql='CREATE TABLE huckepack(x); ATTACH ''" + planted.string() +
                                  "'' AS a; CREATE TABLE a.t(y)' WHERE name='huckepack'";
    struct Case {
        const char* kind;
        std::string sql;  // run by the sqlite3 program, which knows regexp()
        // The table a refusal must name, or nullptr where the catalogue has to be accepted.
        const char* refused_table;
        bool not_copyable = false;  // refused as a table the copy cannot write, not one needing another program
    } cases[] = {
        {"full text", "CREATE VIRTUAL TABLE notizen USING fts5(text); INSERT INTO notizen VALUES('Hallo')", nullptr},
        {"check", "CREATE TABLE geprueft(x INTEGER CHECK (x > 0)); INSERT INTO geprueft VALUES(1)", nullptr},
        {"generated column", "CREATE TABLE abgeleitet(a INTEGER, b INTEGER GENERATED ALWAYS AS (a * 2) STORED, "
                             "c TEXT AS (upper(a)) VIRTUAL); INSERT INTO abgeleitet(a) VALUES(2)", nullptr},
        {"check beside a generated column", "CREATE TABLE gemischt(a TEXT CHECK (length(a) < 10), b TEXT GENERATED ALWAYS "
                                            "AS (upper(a)) VIRTUAL); INSERT INTO gemischt(a) VALUES('x')", "gemischt", true},
        {"check with another program's function", "CREATE TABLE muster(x TEXT CHECK (x REGEXP '^a'))", "muster"},
        {"statements behind a table's own", piggyback, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case has its own file and asset path, because the active catalogue is carried from
        // one case to the next and an asset already known would not count as added.
        const fs::path picked = dir / ("extra" + std::to_string(n) + ".sqlite3");
        const std::string path = "/p/extra" + std::to_string(n++) + ".jpg";
        {
            auto db = migrated(picked);
            exec_ok(db, "INSERT INTO roots(path, display_name) VALUES('/p', 'p')");
            add_asset(db, path, new_uuid_v4());
        }
        ASSERT_TRUE(checkpoint_catalog(picked));
        // The SQL is put between double quotes for the shell, so the statements above may use
        // single quotes only. Empty output is demanded so that a statement that failed to run does
        // not pass for a catalogue with an extra table.
        const std::string out = testing::run_shell("sqlite3 '" + picked.string() + "' \"" + c.sql + "\"");
        ASSERT_EQ(out, "") << c.kind;
        // The connection lives only inside the lambda. Left open, it would make the replacement
        // below be refused for a reason that has nothing to do with the extra table.
        const std::int64_t before = [&] { auto db = open(); return int_of(db, "SELECT COUNT(*) FROM assets"); }();
        auto added = add_catalog_file(active, picked);
        auto replaced = replace_catalog_file(active, picked, false, dir / "caches", {});
        auto db = open();
        if (c.refused_table) {
            const std::string refusal =
                c.not_copyable ? fmt::format("Die gewählte Datei enthält die Tabelle „{}“, die Lumarko nicht kopieren kann. "
                                             "Der Katalog wurde nicht verändert.",
                                             c.refused_table)
                               : fmt::format("Die gewählte Datei enthält die Tabelle „{}“, die Lumarko nicht lesen kann, "
                                             "weil sie Funktionen oder Erweiterungen einer anderen Anwendung braucht. "
                                             "Der Katalog wurde nicht verändert.",
                                             c.refused_table);
            EXPECT_EQ(added.error(), refusal) << c.kind;
            EXPECT_EQ(replaced.error(), refusal) << c.kind;
            EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets"), before) << c.kind;
            continue;
        }
        ASSERT_TRUE(added) << c.kind << ": " << added.error();
        EXPECT_EQ(added->assets, 1u) << c.kind;
        ASSERT_TRUE(replaced) << c.kind << ": " << replaced.error();
        // After the replacement the active file is the picked one, so its asset must be there
        // exactly once.
        EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM assets WHERE path='" + path + "'"), 1) << c.kind;
    }
    EXPECT_FALSE(fs::exists(planted));
    // The extra tables are tried out in a temporary file beside the active one, which must be gone
    // after refusals as well as after successes.
    EXPECT_FALSE(fs::exists(sibling_path(active, "catalog-probe.tmp.sqlite3")));
}

}  // namespace
}  // namespace lumarko
