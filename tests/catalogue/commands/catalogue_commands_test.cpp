// The catalogue-file commands through the dispatcher: dialogs, replies, events and the guard.
#include <fstream>
#include <regex>
#include <thread>

#include "catalogue/internal.h"
#include "support/catalogue_fixture.h"
#include "app/app_state.h"
#include "media_server/media_server.h"
#include "platform/asset_scope.h"
#include "support/harness.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Harness;
using testing::int_of;
using testing::TempDir;

// Drives the catalogue-file commands against a real SQLite file in a temporary folder. A test
// queues the answers its dialogs will give, calls a command by name, then checks the reply, the
// recorded dialog and event lines, and the database through a connection of its own. The AppState
// is shared with the harness, so a test can also set or read job flags directly. A dialog answer
// has to be queued before the call that asks for it.
class CatalogueCommands : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_shared<AppState>();
        state->data_dir = dir / "data";
        state->catalog_path = state->data_dir / "catalog.sqlite3";
        state->backups_dir = state->data_dir / "backups";
        state->catalog_caches_dir = state->data_dir / "catalog-caches";
        // SQLite creates the database file but not its folder, so the folder must exist before the
        // migration opens the catalogue. The backups and caches folders are only named here.
        fs::create_directories(state->data_dir);
        ASSERT_TRUE(open_and_migrate_catalog(state->catalog_path));
        // Registered last, so the first command already finds every path set and the schema in
        // place.
        ASSERT_TRUE(h.app().register_state(state));
    }
    // Collects the value under one key from every line recorded so far. Lines stay from call to
    // call, so a count covers the whole test and back() gives the latest. Only the value is
    // returned; a test that needs a neighbouring field has to read the lines itself.
    std::vector<json> lines_with(const std::string& key) {
        std::vector<json> out;
        for (const auto& l : h.lines()) {
            auto j = json::parse(l);
            if (j.contains(key)) out.push_back(j[key]);
        }
        return out;
    }
    // A connection apart from the one the commands use, so a check sees what was really written to
    // the file. The result is dereferenced without a check; SetUp must have created the catalogue.
    CatalogConnection open() { return std::move(*open_catalog_connection(state->catalog_path)); }

    // Declared first and so destroyed last: the state and the harness are gone before the folder
    // that holds their files.
    TempDir dir;
    Harness h;
    std::shared_ptr<AppState> state;
};

TEST_F(CatalogueCommands, SaveAsksOnceThenWritesToTheSameFile) {
    auto target = (dir / "Kopie.sqlite3").string();
    h.shell().queue_dialog_answer(std::vector<std::string>{target});
    auto first = h.call("save_catalog");
    ASSERT_TRUE(first.ok) << first.text;
    // Compared as raw text, which pins the order of the keys as well as their values.
    EXPECT_EQ(first.text, R"({"path":")" + target + R"(","backup_path":null,"assets":0,"collections":0,"thumbnail_cache":null,)"
                          R"("notice":null})");
    auto dialogs = lines_with("dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["title"], "Katalog speichern");
    EXPECT_EQ(dialogs[0]["kind"], "save_file");
    // Nothing has been saved yet, so the suggestion is the catalogue's own name plus the
    // extension, and there is no default folder.
    EXPECT_EQ(dialogs[0]["suggested_name"], "Hauptkatalog.sqlite3");
    EXPECT_EQ(dialogs[0]["default_path"], "");
    // The line was parsed into nlohmann's sorted objects, so dump() puts "extensions" before
    // "name" in whatever order they were sent.
    EXPECT_EQ(dialogs[0]["filters"].dump(), R"([{"extensions":["sqlite3","sqlite","db"],"name":"Lumarko Katalog"}])");

    // No answer is queued here: the second save has to reuse the path remembered from the first,
    // and the dialog count stays at one.
    auto second = h.call("save_catalog");
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(lines_with("dialog").size(), 1u);

    // nullopt stands for a dialog closed without a choice. "Save as" asks even though a path is
    // remembered.
    h.shell().queue_dialog_answer(std::nullopt);
    auto cancelled = h.call("save_catalog_as");
    EXPECT_FALSE(cancelled.ok);
    EXPECT_EQ(cancelled.reply, "Speichern abgebrochen");
    auto as = lines_with("dialog").back();
    // The suggestions now come from the remembered path, split into its file name and its folder.
    EXPECT_EQ(as["suggested_name"], "Kopie.sqlite3");
    EXPECT_EQ(as["default_path"], dir.path().string());
}

TEST_F(CatalogueCommands, NewCatalogTakesTheTrimmedName) {
    std::string old_cache;
    {
        auto db = open();
        old_cache = *catalog_cache_id(db);
    }
    auto blank = h.call("new_catalog", {{"name", "   "}});
    EXPECT_EQ(blank.reply, "Der Katalogname darf nicht leer sein");
    EXPECT_TRUE(lines_with("event").empty()) << "the guard does not run for a blank name";

    auto made = h.call("new_catalog", {{"name", "  Reise "}});
    ASSERT_TRUE(made.ok) << made.text;
    // The new catalogue takes the place of the active file; the path does not change.
    EXPECT_EQ(made.reply["path"], state->catalog_path.string());
    EXPECT_EQ(made.reply["thumbnail_cache"], nullptr);
    auto db = open();
    EXPECT_EQ(*read_catalog_name(db), "Reise");
    // The star unwraps the result of the call; the nullopt inside it means that the key has no
    // value.
    EXPECT_EQ(*get_catalog_meta(db, "saved_path"), std::nullopt);
    EXPECT_NE(*catalog_cache_id(db), old_cache);
    std::vector<std::string> events;
    for (const auto& e : lines_with("event")) events.push_back(e.get<std::string>());
    // The blank name sent no event, so these three come from the second call alone, once each and
    // in this order.
    EXPECT_EQ(events, (std::vector<std::string>{"import-progress", "thumbnail-progress", "analysis-progress"}));
}

TEST_F(CatalogueCommands, GuardRefusesDuringARelocationSearch) {
    // Only the flag is set, no search runs. import_cancel is the witness below because a guard
    // that goes ahead sets it, as the thumbnail test shows.
    state->relink_search.busy = true;
    auto r = h.call("new_catalog", {{"name", "X"}});
    EXPECT_EQ(r.reply, "Bitte die Suche nach verschobenen Dateien vor dem Katalogwechsel abschließen oder abbrechen.");
    EXPECT_FALSE(state->import_cancel.load()) << "nothing is stopped";
}

TEST_F(CatalogueCommands, GuardWaitsForARunningThumbnailPass) {
    ASSERT_TRUE(state->thumbnail_status.with([](JobProgress& p) { p.running = true; }));
    state->thumbnail_rescan = true;
    // Plays the running pass: it waits to be cancelled, then stays "running" a while longer. If
    // the command never set thumbnail_cancel, this loop would not end and the join would hang.
    std::thread pass([&] {
        while (!state->thumbnail_cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Keeps the request to stop and the actual end apart, so that there is something to wait
        // for.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        (void)state->thumbnail_status.with([](JobProgress& p) { p.running = false; });
    });
    auto made = h.call("new_catalog", {{"name", "Neu"}});
    // Joined before the ASSERT, which returns from the test on failure; destroying a thread still
    // joinable would terminate the whole program.
    pass.join();
    ASSERT_TRUE(made.ok) << made.text;
    EXPECT_FALSE(state->thumbnail_rescan.load());
    EXPECT_TRUE(state->import_cancel.load());
    bool announced = false;
    for (const auto& l : h.lines()) {
        auto j = json::parse(l);
        // Assigned afresh for each matching line, so the last thumbnail-progress event decides.
        if (j.value("event", "") == "thumbnail-progress") announced = j["payload"]["message"] == "Vorschauerzeugung wird beendet …";
    }
    EXPECT_TRUE(announced);
}

TEST_F(CatalogueCommands, BackupsStatusAndPruning) {
    auto made = h.call("create_catalog_backup");
    ASSERT_TRUE(made.ok) << made.text;
    std::string path = made.reply.get<std::string>();
    EXPECT_TRUE(std::regex_match(path, std::regex(".*/backups/Hauptkatalog-Sicherheitskopie-\\d{8}-\\d{6}\\.sqlite3"))) << path;
    auto status = h.call("catalog_backup_status");
    EXPECT_EQ(status.text, R"({"count":1,"catalog_name":"Hauptkatalog","saved_path":null,"backup_prefix":"Hauptkatalog-Sicherheitskopie-"})");
    // Four copies, 20200100 to 20200103, aged 10, 9, 8 and 7 hours. With the real backup, five
    // files match the prefix before pruning.
    for (int i = 0; i < 4; ++i) {
        auto p = state->data_dir / "backups" / ("Hauptkatalog-Sicherheitskopie-2020010" + std::to_string(i) + "-000000.sqlite3");
        fs::copy_file(path, p);
        // A fresh copy would carry the present time. Set this way, the copies have the same order
        // of age by name and by time, and all are older than the real backup.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    auto pruned = h.call("prune_catalog_backups_to_three", {{"backupPrefix", "Hauptkatalog-Sicherheitskopie-"}});
    EXPECT_EQ(pruned.text, "3");
    EXPECT_TRUE(fs::exists(path)) << "the newest stays";
    EXPECT_FALSE(fs::exists(state->data_dir / "backups" / "Hauptkatalog-Sicherheitskopie-20200100-000000.sqlite3"));
    // Nothing stands before the suffix, so this prefix belongs to no catalogue name and is
    // refused.
    EXPECT_EQ(h.call("prune_catalog_backups_to_three", {{"backupPrefix", "-Sicherheitskopie-"}}).reply,
              "Ungültige Zuordnung der Sicherheitskopien");
}

TEST_F(CatalogueCommands, StatsAndCleanupOnAnEmptyCatalogue) {
    // Totals over no rows have to arrive as 0, and the lists as empty arrays, not as null.
    EXPECT_EQ(h.call("catalog_stats").text,
              R"({"asset_count":0,"collection_count":0,"total_bytes":0,"total_duration_seconds":0,)"
              R"("navigation":{"nodes":[],"folders":[],"collection_asset_count":0}})");
    // The kind is matched with its case: "All" is refused where "all" is accepted.
    EXPECT_EQ(h.call("catalog_cleanup", {{"kind", "All"}}).reply, "Unbekannte Aufräumaktion");
    EXPECT_EQ(h.call("catalog_cleanup", {{"kind", "all"}}).text, R"({"assetIds":[],"errors":[]})");
}

TEST_F(CatalogueCommands, ReplaceAndCompareThroughTheirDialogs) {
    h.shell().queue_dialog_answer(std::vector<std::string>{state->catalog_path.string()});
    auto self = h.call("replace_catalog");
    EXPECT_EQ(self.reply, "Der gewählte Katalog ist bereits aktiv");
    // Choosing the active file is refused before the guard runs, so no event is sent and no job is
    // told to stop.
    EXPECT_TRUE(lines_with("event").empty());
    EXPECT_FALSE(state->import_cancel.load());

    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(h.call("replace_catalog").reply, "Ersetzen abgebrochen");

    // A backup becomes the active catalogue, forgets where to save and keeps the saved file's name.
    {
        auto db = open();
        // The folder need not exist. The mixed case of the extension matters: the name later taken
        // from this path must be "Meine Fotos", without ".SQLite3".
        ASSERT_TRUE(set_catalog_meta(db, "saved_path", "/x/Meine Fotos.SQLite3"));
        ASSERT_TRUE(db.execute("INSERT INTO roots(path, display_name) VALUES('/p', 'p')"));
        ASSERT_TRUE(db.execute("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at, "
                               "rating) VALUES('u1', '/p/a.jpg', 'a.jpg', 'jpg', 1, 1, 1, 3)"));
    }
    // Taken after the rows above were written, so the backup holds the saved path and the rating
    // 3.
    std::string backup = h.call("create_catalog_backup").reply.get<std::string>();
    h.shell().queue_dialog_answer(std::vector<std::string>{backup});
    auto restored = h.call("replace_catalog_from_backup");
    ASSERT_TRUE(restored.ok) << restored.text;
    // The reply names the file that was picked, not the active catalogue.
    EXPECT_EQ(restored.reply["path"], backup);
    EXPECT_EQ(restored.reply["assets"], 1);
    EXPECT_TRUE(restored.text.ends_with(R"("thumbnail_cache":{"available":0,"reused":0,"missing":0,"invalid":0},"notice":null})"))
        << restored.text;
    {
        auto db = open();
        EXPECT_EQ(*get_catalog_meta(db, "saved_path"), std::nullopt);
        EXPECT_EQ(*get_catalog_meta(db, "name"), "Meine Fotos");
    }
    EXPECT_EQ(h.call("catalog_backup_status").reply["backup_prefix"], "Meine Fotos-Sicherheitskopie-");
    auto dialog = lines_with("dialog").back();
    EXPECT_EQ(dialog["title"], "Sicherheitskopie öffnen");
    EXPECT_EQ(dialog["default_path"], (state->data_dir / "backups").string());

    { auto db = open(); ASSERT_TRUE(db.execute("UPDATE assets SET rating=5")); }
    // The active row now has rating 5 while the backup still has 3, which makes exactly one
    // changed asset.
    h.shell().queue_dialog_answer(std::vector<std::string>{backup});
    auto compared = h.call("compare_catalog_backup");
    ASSERT_TRUE(compared.ok) << compared.text;
    EXPECT_EQ(compared.reply["changed_count"], 1);
    EXPECT_EQ(compared.reply["changed"][0]["current_rating"], 5);
    EXPECT_EQ(compared.reply["changed"][0]["backup_rating"], 3);
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(h.call("compare_catalog_backup").reply, "Vergleich abgebrochen");
    auto text_file = dir / "notes.sqlite3";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command reads it. The extension fits the dialog's filter; only the content gives the file
    // away.
    std::ofstream(text_file) << "Dies ist eine Textdatei und kein Katalog, aber lang genug.";
    h.shell().queue_dialog_answer(std::vector<std::string>{text_file.string()});
    EXPECT_EQ(h.call("compare_catalog_backup").reply, "Katalogdatei ist keine gültige Datenbank");
}

TEST_F(CatalogueCommands, AddThroughItsDialog) {
    auto other = dir / "other.sqlite3";
    {
        auto c = testing::migrated(other);
        ASSERT_TRUE(c.execute("INSERT INTO roots(path, display_name) VALUES('/p', 'p')"));
        ASSERT_TRUE(c.execute("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
                              "VALUES('u-new', '/p/new.jpg', 'new.jpg', 'jpg', 1, 1, 1)"));
        ASSERT_TRUE(c.exec("INSERT INTO nodes(name, created_at) VALUES ('Urlaub', 1)"));
    }
    { auto db = open(); ASSERT_TRUE(db.exec("INSERT INTO nodes(name, created_at) VALUES ('Urlaub', 1)")); }
    h.shell().queue_dialog_answer(std::vector<std::string>{other.string()});
    auto added = h.call("add_catalog");
    ASSERT_TRUE(added.ok) << added.text;
    EXPECT_EQ(added.reply["assets"], 1);
    EXPECT_EQ(added.reply["collections"], 1);
    auto db = open();
    // Both catalogues have a node "Urlaub"; the added one has the highest id and gets a number
    // instead of merging with the first.
    EXPECT_EQ(testing::text_of(db, "SELECT name FROM nodes ORDER BY id DESC LIMIT 1"), "Urlaub (1)");
    // Adding the same catalogue twice must bring nothing new, neither the asset nor another
    // "Urlaub (2)".
    h.shell().queue_dialog_answer(std::vector<std::string>{other.string()});
    auto again = h.call("add_catalog");
    EXPECT_EQ(again.reply["assets"], 0);
    EXPECT_EQ(again.reply["collections"], 0);
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(h.call("add_catalog").reply, "Hinzufügen abgebrochen");
    EXPECT_EQ(lines_with("dialog").back()["title"], "Katalog hinzufügen");
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

// A catalogue made by someone else, added and opened: its "/" and system roots, its relative and
// unnormalised paths and its own triggers and views come to nothing; the scope holds only the
// real root, so the media server serves none of the system's files.
TEST_F(CatalogueCommands, AForeignCatalogueBringsNoUnsafeRootPathOrTrigger) {
    const fs::path pictures = dir / "Bilder";
    fs::create_directories(pictures);
    std::ofstream(pictures / "a.jpg") << "jpg";
    const fs::path foreign = dir / "fremd.sqlite3";
    ASSERT_TRUE(open_and_migrate_catalog(foreign));
    {
        auto db = std::move(*open_catalog_connection(foreign));
        // Only root 2 may survive. Root 5 begins with the same text but climbs two levels up, so
        // comparing prefixes alone would let it in.
        struct Root {
            std::int64_t id;
            std::string path;
        } roots[] = {{1, "/"}, {2, pictures.string()}, {3, "relativ"}, {4, "/etc"}, {5, pictures.string() + "/../.."}};
        for (const Root& r : roots)
            ASSERT_TRUE(db.execute("INSERT INTO roots(id, path, display_name) VALUES(?1, ?2, 'x')", sql_params(r.id, r.path)));
        // Only the first row may arrive. The next three claim the good root but are relative or
        // unnormalised, even "/./b.jpg", which would resolve inside it; the last two hang on the
        // root "/".
        struct Asset {
            std::string path;
            std::int64_t root;
        } assets[] = {{(pictures / "a.jpg").string(), 2}, {"--version", 2}, {"../../x.jpg", 2},
                      {pictures.string() + "/./b.jpg", 2}, {"/etc/passwd", 1}, {"/home/x/c.jpg", 1}};
        // Gives the first row, the one that must arrive, a malformed uuid: that alone is no reason
        // to leave it out.
        int n = 0;
        for (const Asset& a : assets)
            ASSERT_TRUE(db.execute("INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
                                   "imported_at) VALUES(?1, ?2, ?3, 'a.jpg', 'jpg', 1, 1, 1)",
                                   sql_params(n++ == 0 ? std::string("keine-uuid") : new_uuid_v4(), a.root, a.path)));
        // Named like one of ours, it would run at the first change of an asset row in the copy.
        ASSERT_TRUE(db.exec("DROP TRIGGER IF EXISTS assets_au; CREATE TRIGGER assets_au AFTER UPDATE ON assets BEGIN "
                            "INSERT OR IGNORE INTO manual_locations(name, last_used_at) VALUES('eingeschleust', 1); END; "
                            "CREATE VIEW fremde_sicht AS SELECT path FROM assets;"));
    }
    // Run after each command; "after" names the command in a failure. It checks the rows, then the
    // foreign trigger and view, then the folders the media server may read.
    auto check_active = [&](const std::string& after) {
        auto db = open();
        auto paths = db.query_rows("SELECT path FROM assets ORDER BY path", {}, [](const Row& r) { return r.text(0); });
        EXPECT_EQ(*paths, std::vector<std::string>{(pictures / "a.jpg").string()}) << after;
        auto root_paths = db.query_rows("SELECT path FROM roots ORDER BY path", {}, [](const Row& r) { return r.text(0); });
        EXPECT_EQ(*root_paths, std::vector<std::string>{pictures.string()}) << after;
        EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM manual_locations WHERE name='eingeschleust'"), 0) << after;
        EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='fremde_sicht'"), 0) << after;
        EXPECT_EQ(platform::scope_folders(), std::vector<fs::path>{pictures}) << after;
        const auto scope = default_media_scope();
        EXPECT_FALSE(scope("/etc/passwd")) << after;
        EXPECT_TRUE(scope(pictures / "a.jpg")) << after;
    };
    // The scope lives outside the fixture. It is emptied before each command, so what check_active
    // finds was set by that command, and again at the end for the tests that follow.
    platform::set_scope_folders({});
    h.shell().queue_dialog_answer(std::vector<std::string>{foreign.string()});
    auto added = h.call("add_catalog");
    ASSERT_TRUE(added.ok) << added.text;
    EXPECT_EQ(added.reply["assets"], 1);
    check_active("add_catalog");

    // The second round starts with no assets or roots, otherwise the rows left by add_catalog
    // could pass for the work of replace_catalog.
    ASSERT_TRUE(open_and_migrate_catalog(state->catalog_path));
    { auto db = open(); ASSERT_TRUE(db.exec("DELETE FROM assets; DELETE FROM roots;")); }
    platform::set_scope_folders({});
    h.shell().queue_dialog_answer(std::vector<std::string>{foreign.string()});
    auto replaced = h.call("replace_catalog");
    ASSERT_TRUE(replaced.ok) << replaced.text;
    EXPECT_EQ(replaced.reply["assets"], 1);
    check_active("replace_catalog");
    platform::set_scope_folders({});
}

}  // namespace
}  // namespace lumarko
