// Trashing into the desktop trash and back through the commands, what the statistics follow
// when the trash is emptied or restored outside, and removal from the catalogue with its undo.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/collections_fixture.h"

namespace collfx {
namespace {

using lumarko::sql_params;

// Points HOME and XDG_DATA_HOME into the test's own folder, so that trashing lands in a throwaway
// home trash, and adds a folder in /dev/shm whose files go to a second trash on another device.
// The tests write real files, enter them with add_asset, run commands by name through ok or fails,
// and then compare the answer, the rows and the disk. The trash in /dev/shm belongs to the user
// and not to one run, so a test that puts something there has to record its name in shm_names for
// TearDown to take it out again.
struct TrashCommands : Collections {
    fs::path home, shm;
    std::string uid = std::to_string(::getuid());
    // Copied while the fixture is constructed, before SetUp overwrites HOME. An unset HOME becomes
    // an empty text, because a std::string must not be built from a null pointer.
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        // The base comes first, since the home below is made inside its folder dir.
        Collections::SetUp();
        home = dir / "home";
        fs::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        // The process id keeps two test runs at the same time out of each other's folder.
        shm = fs::path("/dev/shm") / ("lk-coll-trash-" + std::to_string(::getpid()));
        fs::create_directories(shm);
    }
    void TearDown() override {
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(shm, ec);
        // This trash lies beside the folder shm and not inside it, so the remove_all above does
        // not reach it.
        const fs::path t = fs::path("/dev/shm") / (".Trash-" + uid);
        for (const auto& name : shm_names) {
            // The overload with an error code does not throw, and a name that was restored and is
            // therefore gone already is no error.
            fs::remove(t / "files" / name, ec);
            fs::remove(t / "info" / (name + ".trashinfo"), ec);
        }
        // The order matters: the empty name stands for the trash folder itself, which can only go
        // once files and info are gone.
        for (const char* sub : {"files", "info", ""}) fs::remove(t / sub, ec);  // only when empty
        Collections::TearDown();
    }
    // Names as they stand in the trash of /dev/shm, without their folder.
    std::vector<std::string> shm_names;

    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is returned.
    fs::path write(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
    // A missing row and a NULL column both come back as "<null>"; a test that must tell them apart
    // has to count rows as well.
    std::string text_of(const std::string& sql, std::int64_t id) {
        auto v = db.query_row(sql, sql_params(id), [](const lumarko::Row& r) { return r.opt_text(0); });
        return v && *v ? **v : "<null>";
    }
};

TEST_F(TrashCommands, TrashAndRestoreOnBothDevicesKeepRowsAndBytes) {
    const fs::path fa = write(home / "Bilder" / "a.jpg", "aaaa");
    const fs::path fb = write(shm / "b.jpg", "bb");
    struct stat before{};
    ::stat(fa.c_str(), &before);
    auto a = add_asset(fa.string());
    auto b = add_asset(fb.string());
    // The rating marks the row: finding 4 again after trashing shows that the row was kept and not
    // replaced by a new one.
    exec("UPDATE assets SET rating=4 WHERE id=?1", sql_params(a));

    // The id a is given twice but counted once, hence 2 and not 3.
    EXPECT_EQ(ok("trash_assets", {{"assetIds", {a, b, a}}}), 2);
    const std::string ta = text_of("SELECT path FROM assets WHERE id=?1", a);
    const std::string tb = text_of("SELECT path FROM assets WHERE id=?1", b);
    // The name is read from the row and not assumed to be b.jpg, because this trash may already
    // hold a file of that name. For the same reason only the parent folder is compared below.
    shm_names.push_back(fs::path(tb).filename());
    EXPECT_EQ(ta, (home / ".local/share/Trash/files/a.jpg").string());
    EXPECT_EQ(fs::path(tb).parent_path(), fs::path("/dev/shm") / (".Trash-" + uid) / "files");
    EXPECT_EQ(text_of("SELECT trash_original_path FROM assets WHERE id=?1", a), fa.string());
    EXPECT_EQ(text_of("SELECT trash_original_path FROM assets WHERE id=?1", b), fb.string());
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/info/a.jpg.trashinfo"));

    // The statistics leave trashed files that are still in the trash alone.
    EXPECT_EQ(ok("catalog_stats")["asset_count"], 0);
    // Both rows still exist although asset_count is 0, so the count leaves out trashed rows
    // instead of deleting them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE trash_original_path IS NOT NULL"), 2);
    EXPECT_EQ(count("SELECT rating FROM assets WHERE id=?1", sql_params(a)), 4);
    EXPECT_EQ(fails("trash_assets", {{"assetIds", {b}}}), "Die Datei liegt bereits im Papierkorb.");

    EXPECT_EQ(ok("restore_trashed_assets", {{"assetIds", {a, b}}}), 2);
    std::stringstream bytes;
    bytes << std::ifstream(fa).rdbuf();
    EXPECT_EQ(bytes.str(), "aaaa");
    struct stat after{};
    ::stat(fa.c_str(), &after);
    // The file must come back with its old modification time, so a restore that wrote it anew
    // without carrying the time over would fail here once a second has passed.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_TRUE(fs::exists(fb));
    EXPECT_FALSE(fs::exists(home / ".local/share/Trash/info/a.jpg.trashinfo"));
    EXPECT_TRUE(fs::is_empty(fs::path("/dev/shm") / (".Trash-" + uid) / "info"));
    EXPECT_EQ(text_of("SELECT path FROM assets WHERE id=?1", a), fa.string());
    EXPECT_EQ(text_of("SELECT trash_original_path FROM assets WHERE id=?1", a), "<null>");
    // The first restore cleared trash_original_path, so a second one finds nothing to bring back.
    EXPECT_EQ(fails("restore_trashed_assets", {{"assetIds", {a}}}), "Die Datei liegt nicht im Papierkorb.");
}

TEST_F(TrashCommands, RefusalsMoveNothing) {
    const fs::path gone_folder = home / "weg";
    const fs::path f = write(gone_folder / "c.jpg", "c");
    auto c = add_asset(f.string());
    ASSERT_EQ(ok("trash_assets", {{"assetIds", {c}}}), 1);
    // The folder goes only after c.jpg has been moved to the trash, so the file survives and just
    // its original place is missing. The restore is expected to refuse and not to create the
    // folder again.
    fs::remove_all(gone_folder);
    EXPECT_EQ(fails("restore_trashed_assets", {{"assetIds", {c}}}), "Der ursprüngliche Ordner fehlt: " + gone_folder.string());
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/c.jpg"));

    // A directory with a picture's name: the refusal has to come from what is on disk, since the
    // extension looks like a file's.
    fs::create_directories(home / "ordner.jpg");
    auto d = add_asset((home / "ordner.jpg").string());
    EXPECT_EQ(fails("trash_assets", {{"assetIds", {d}}}),
              "Es werden nur ausgewählte Dateien gelöscht; Verzeichnisse bitte im Dateimanager entfernen.");
    EXPECT_TRUE(fs::is_directory(home / "ordner.jpg"));

    // A file already gone leaves the catalogue and is counted.
    auto e = add_asset((home / "nie-da.jpg").string());
    EXPECT_EQ(ok("trash_assets", {{"assetIds", {e}}}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1", sql_params(e)), 0);
}

TEST_F(TrashCommands, StatisticsFollowWhatWasEmptiedOrPutBackOutside) {
    const fs::path fe = write(home / "Bilder" / "emptied.jpg", "e");
    const fs::path fr = write(home / "Bilder" / "back.jpg", "r");
    auto emptied = add_asset(fe.string());
    auto back = add_asset(fr.string());
    auto n = node("Album");
    // The album entry is there to show that it disappears together with its asset.
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, 0)", sql_params(n, emptied));
    ASSERT_EQ(ok("trash_assets", {{"assetIds", {emptied, back}}}), 2);
    // Only the file is deleted and its .trashinfo stays, so the row has to follow the file and not
    // the record beside it.
    fs::remove(text_of("SELECT path FROM assets WHERE id=?1", emptied));
    // Moves the file back past the commands, leaving the row with the trash path until the
    // statistics are asked for.
    fs::rename(text_of("SELECT path FROM assets WHERE id=?1", back), fr);
    // A volume that is not mounted: its trash folder is not there at all.
    auto unmounted = add_asset("/media/nirgends/.Trash-" + uid + "/files/u.jpg");
    exec("UPDATE assets SET trash_original_path='/media/nirgends/u.jpg' WHERE id=?1", sql_params(unmounted));

    // This call brings the rows up to date, so the checks below must come after it. Of the three
    // assets only back counts: emptied is dropped, and unmounted is still held as trashed.
    EXPECT_EQ(ok("catalog_stats")["asset_count"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1", sql_params(emptied)), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0);
    EXPECT_EQ(text_of("SELECT path FROM assets WHERE id=?1", back), fr.string());
    // With the trash folder missing, nothing can be said about the file, so the row must stay as
    // it was.
    EXPECT_EQ(text_of("SELECT trash_original_path FROM assets WHERE id=?1", unmounted), "/media/nirgends/u.jpg");
}

TEST_F(TrashCommands, RemovalAnswersSnapshotsThatUndoWritesBack) {
    const fs::path fc = write(home / "Bilder" / "c.jpg", "c");
    const fs::path fa = write(home / "Bilder" / "a.jpg", "a");
    auto c = add_asset(fc.string());
    auto a = add_asset(fa.string());
    auto n = node("Album");
    // Position 3 is not a value a fresh entry would get by chance, so finding it after the undo
    // shows that the snapshot carried the album entry.
    exec("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 9, 3)", sql_params(n, a));

    // The repeated c yields one snapshot, and the answer follows the order in which the ids were
    // first given.
    auto snapshots = ok("remove_assets_from_catalog", {{"assetIds", {c, a, c}}});
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0]["id"], c);
    EXPECT_EQ(snapshots[1]["id"], a);
    EXPECT_TRUE(fs::exists(fc));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(ok("restore_assets_to_catalog", {{"snapshots", snapshots}}), json(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2);
    EXPECT_EQ(count("SELECT position FROM node_assets WHERE asset_id=?1", sql_params(a)), 3);
    // An empty selection is answered with an empty list and not with an error.
    EXPECT_EQ(ok("remove_assets_from_catalog", {{"assetIds", json::array()}}), json::array());

    // An asset removed while trashed, whose trash entry was emptied afterwards.
    ASSERT_EQ(ok("trash_assets", {{"assetIds", {c}}}), 1);
    // The snapshot is taken while the row points into the trash, so the undo depends on a file
    // that the next line deletes.
    auto trashed = ok("remove_assets_from_catalog", {{"assetIds", {c}}});
    fs::remove(home / ".local/share/Trash/files/c.jpg");
    EXPECT_EQ(fails("restore_assets_to_catalog", {{"snapshots", trashed}}),
              "Rückgängig nicht möglich: Die Datei wurde aus dem Papierkorb geleert.");
    // Only a is left: the refused undo must not have written c back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
}

}  // namespace
}  // namespace collfx
