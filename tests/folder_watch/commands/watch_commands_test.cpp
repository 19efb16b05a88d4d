// Manual folder watches through their commands, on real folders: what enters the catalogue by
// itself and when, the recursive scope, deletions, imports, refusals and the ends of a watch.
#include <sys/stat.h>

#include "watch_world.h"

namespace lumarko::testing {
namespace {

// The tests drive manual folder watches through their commands and judge them by what gets out:
// the reply, the event lines and the catalogue rows. next_event moves a cursor over the output and
// skips lines with other names, so a test must ask for events in the order they are sent; an event
// passed on the way is not found again by it. events reads from the first line each time and
// serves to show that nothing was sent twice or too early. The last test needs no watch and partly
// calls the editor function directly.
nlohmann::json watch_list(const fs::path& folder, bool recursive) {
    return nlohmann::json::array({{{"path", folder.string()}, {"recursive", recursive}}});
}

TEST(FolderWatchCommands, NewMediaInAWatchedTreeIsTakenInOnce) {
    WatchWorld w;
    fs::create_directories(w.home / "outside");
    fs::create_directory_symlink(w.home / "outside", w.R / "link");
    w.write_jpeg_file(w.R / "old.jpg");  // there before the start: a rescan must leave it alone
    // The trailing slash is deliberate: the reply must list the folder without it, so one folder
    // cannot appear under two spellings.
    auto set = w.h.call("manual_folder_watch_set", {{"path", w.R.string() + "/"}, {"enabled", true}, {"recursive", true}});
    ASSERT_TRUE(set.ok) << set.text;
    EXPECT_EQ(set.reply, watch_list(w.R, true));

    // Three candidates that must stay out, each for its own reason: a hidden name, an extension
    // that is no medium, and a picture reachable only through the link inside R. They are written
    // before the good file, so they have had longer to settle when its event comes.
    w.write_jpeg_file(w.R / ".x.jpg");
    w.write_file(w.R / "notes.txt", "Notizen");
    w.write_jpeg_file(w.home / "outside/q.jpg");
    // The subfolder is made after the watch began, so its picture is found only if the recursive
    // scope covers folders that appear later.
    fs::create_directory(w.R / "sub");
    w.write_jpeg_file(w.R / "sub/p.jpg");

    auto update = w.next_event("folder-watch-updated");
    ASSERT_TRUE(update);
    auto id = w.asset_id(w.R / "sub/p.jpg");
    ASSERT_TRUE(id);
    EXPECT_EQ(*update, (nlohmann::json{{"folder", w.R.string()}, {"ids", {*id}}, {"missing", false}, {"previews", false}}));
    auto thumb = w.db().query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(*id));
    // Two levels are checked: the outer one says the query worked, the inner one that thumb_path
    // is not NULL. It fits "previews": false in the event.
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_TRUE(fs::exists(**thumb));
    // One row in all also proves that old.jpg, present before the start, was not catalogued.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(w.events("folder-watch-updated").size(), 1u);
}

TEST(FolderWatchCommands, GrowingFileIsAppliedOnceAfterItsLastWrite) {
    WatchWorld w;
    ASSERT_TRUE(w.watch(w.R).ok);
    const fs::path file = w.R / "growing.jpg";
    const std::string bytes = w.jpeg_bytes(200, 150);
    auto last_write = std::chrono::steady_clock::now();
    {
        std::ofstream out(file, std::ios::binary);
        // Rounding up gives at most eight pieces: 8000 bytes would make steps of 1001, seven full
        // ones and a last one of 993. With a 500 ms pause after each, growth outlasts the settling
        // time although no single pause does, so a wait counted from the first write would fire
        // too early.
        const std::size_t step = bytes.size() / 8 + 1;
        for (std::size_t off = 0; off < bytes.size(); off += step) {
            out.write(bytes.data() + off, static_cast<std::streamsize>(std::min(step, bytes.size() - off)));
            out.flush();
            last_write = std::chrono::steady_clock::now();
            EXPECT_TRUE(w.events("folder-watch-updated").empty()) << "applied while still growing";
            std::this_thread::sleep_for(500ms);
        }
    }
    auto update = w.next_event("folder-watch-updated");
    ASSERT_TRUE(update);
    // Measured from the last flush, so the 500 ms pause that ends the loop counts towards the 1500
    // ms.
    EXPECT_GE(std::chrono::steady_clock::now() - last_write, 1500ms);
    EXPECT_EQ((*update)["ids"].size(), 1u);
    // A row holding the full length shows that the file was read after its last piece, not
    // halfway.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE file_size=" + std::to_string(bytes.size())), 1);
    EXPECT_EQ(w.events("folder-watch-updated").size(), 1u);
}

TEST(FolderWatchCommands, ScopeDeletionsVideosAndImports) {
    WatchWorld w;
    fs::create_directories(w.R / "sub");
    w.write_jpeg_file(w.R / "a.jpg");
    // Catalogued before the watch starts, so its deletion further down concerns a known asset.
    const std::int64_t a = w.add(w.R / "a.jpg", "00000000-0000-4000-8000-000000000001");
    ASSERT_TRUE(w.watch(w.R).ok);
    auto scope = w.h.call("manual_folder_watch_scope", {{"recursive", false}});
    ASSERT_TRUE(scope.ok) << scope.text;
    EXPECT_EQ(scope.reply, watch_list(w.R, false));

    // The file outside the narrowed scope is written first; if it were still watched, it would be
    // due no later than y.jpg.
    w.write_jpeg_file(w.R / "sub/z.jpg");
    w.write_jpeg_file(w.R / "y.jpg");
    auto update = w.next_event("folder-watch-updated");
    ASSERT_TRUE(update);
    EXPECT_EQ((*update)["ids"], nlohmann::json::array({*w.asset_id(w.R / "y.jpg")}));
    EXPECT_FALSE(w.asset_id(w.R / "sub/z.jpg"));

    fs::remove(w.R / "a.jpg");
    update = w.next_event("folder-watch-updated");
    ASSERT_TRUE(update);
    EXPECT_EQ(*update, (nlohmann::json{{"folder", w.R.string()}, {"ids", nlohmann::json::array()}, {"missing", true},
                                       {"previews", false}}));
    // A deletion is only reported, with no ids and "missing" true; the row keeps its id.
    EXPECT_EQ(w.asset_id(w.R / "a.jpg"), a);

    // The clip is encoded outside R and then renamed into it, so it arrives complete in one step
    // and the watch never sees the encoder writing. Both places lie in the same home, which keeps
    // the rename within one file system.
    const fs::path staged = w.home / "clip.mp4";
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc=s=160x120:d=1:r=10 -pix_fmt yuv420p " + staged.string()));
    fs::rename(staged, w.R / "clip.mp4");
    update = w.next_event("folder-watch-updated");
    ASSERT_TRUE(update);
    EXPECT_EQ((*update)["previews"], true);
    // A video is taken in before it has a thumbnail: "previews" is true while thumb_path is still
    // NULL.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE filename='clip.mp4' AND thumb_path IS NULL"), 1);

    // While an import runs the settled file waits; afterwards it is taken in.
    ASSERT_TRUE(w.state().import_status.with([](JobProgress& p) { p.running = true; }));
    w.write_jpeg_file(w.R / "during.jpg");
    // The limit is longer than the 1.5 s a file needs to settle, so the silence comes from the
    // running import and not from settling.
    EXPECT_FALSE(w.next_event("folder-watch-updated", 3s));
    EXPECT_FALSE(w.asset_id(w.R / "during.jpg"));
    ASSERT_TRUE(w.state().import_status.with([](JobProgress& p) { p.running = false; }));
    // The file is not touched again after the import ends; the update can come only if the watch
    // kept it pending.
    update = w.next_event("folder-watch-updated");
    ASSERT_TRUE(update);
    EXPECT_EQ((*update)["ids"], nlohmann::json::array({*w.asset_id(w.R / "during.jpg")}));
}

TEST(FolderWatchCommands, UnsuitableFoldersAreRefusedAndNothingIsRegistered) {
    WatchWorld w;
    fs::create_directories(w.R / "x");
    fs::create_directories(w.home / "fremd");
    fs::create_directory_symlink(w.R, w.home / "R-link");
    w.add(w.R / "x/i.jpg", "00000000-0000-4000-8000-000000000002");
    // Removing a folder below the root leaves it excluded, which the last case relies on.
    auto removed = w.h.call("remove_root_folder", {{"path", (w.R / "x").string()}});
    ASSERT_TRUE(removed.ok) << removed.text;

    // The first three cases share one message: a relative path, a link to the otherwise suitable
    // R, and a folder that does not exist.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {"rel/F", "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen"},
        {(w.home / "R-link").string(), "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen"},
        {(w.R / "fehlt").string(), "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen"},
        {(w.home / "fremd").string(), "Ordner liegt nicht in einem Source-Root"},
        {(w.R / "x").string(), "Ausgeschlossene Ordner können nicht überwacht werden"},
    };
    for (const Case& c : cases) {
        auto r = w.watch(c.path);
        EXPECT_FALSE(r.ok) << c.path;
        EXPECT_EQ(r.reply, c.message) << c.path;
    }
    auto list = w.h.call("manual_folder_watches");
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.reply, nlohmann::json::array());
}

TEST(FolderWatchCommands, WatchesEndWhenDisabledDeletedOrTheCatalogueChanges) {
    WatchWorld w;
    ASSERT_TRUE(w.watch(w.R).ok);
    // Enabling a running watch again only changes its scope.
    auto again = w.watch(w.R, true, false);
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.reply, watch_list(w.R, false));
    // The event belongs to the end of a watch; a change of scope must not look like one.
    EXPECT_TRUE(w.events("folder-watch-state-changed").empty());

    auto off = w.watch(w.R, false);
    ASSERT_TRUE(off.ok) << off.text;
    EXPECT_EQ(off.reply, nlohmann::json::array());
    auto state = w.next_event("folder-watch-state-changed");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->is_null());
    EXPECT_EQ(w.watch(w.home / "R", false).reply, nlohmann::json::array());  // not watched: no error

    ASSERT_TRUE(w.watch(w.R).ok);
    fs::remove_all(w.R);
    // The error is awaited before the state change, and since the cursor only moves forward, this
    // also fixes their order.
    auto error = w.next_event("folder-watch-error");
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, (nlohmann::json{{"folder", w.R.string()},
                                      {"message", "Überwachter Ordner ist nicht mehr erreichbar; Überwachung beendet."}}));
    ASSERT_TRUE(w.next_event("folder-watch-state-changed"));
    EXPECT_EQ(w.h.call("manual_folder_watches").reply, nlohmann::json::array());
    EXPECT_EQ(w.watch(w.R).reply, "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen");

    // The root's row outlived the folder, so recreating the directory is enough to make it
    // watchable again.
    fs::create_directories(w.R);
    ASSERT_TRUE(w.watch(w.R).ok);
    ASSERT_TRUE(w.h.call("new_catalog", {{"name", "Zweiter"}}).ok);
    ASSERT_TRUE(w.next_event("folder-watch-state-changed"));
    EXPECT_EQ(w.h.call("manual_folder_watches").reply, nlohmann::json::array());
}

TEST(EditWatch, TakeBackIsRefusedAndNothingIsThereToStop) {
    WatchWorld w;
    auto r = w.h.call("stop_editor_return", {{"appName", "/opt/bildeditor/bin/bildeditor"}});
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.reply, 0);
    // Only switching on is refused. Switching off, or passing no value, succeeds even for a
    // program that was never watched.
    auto refused = edit_watch_mode_for_app("/opt/bildeditor/bin/bildeditor", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Automatische Programm-Rückübernahme ist derzeit nur auf macOS verfügbar.");
    EXPECT_TRUE(edit_watch_mode_for_app("x", false));
    EXPECT_TRUE(edit_watch_mode_for_app("x", std::nullopt));
}

}  // namespace
}  // namespace lumarko::testing
