// The start-up settling of the file journal, on the states a crash can leave between the steps
// of each file operation: what lies on disk and in the rows afterwards, and what is left over.
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "file_journal/file_journal.h"
#include "file_ops/file_ops.h"
#include "support/collections_fixture.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "platform/trash.h"

namespace collfx {
namespace {

using lumarko::JournalKind;
using lumarko::JournalStep;
using lumarko::sql_params;

struct Settle : Collections {
    fs::path media;
    std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";

    void SetUp() override {
        Collections::SetUp();
        media = dir / "Fotos";
        fs::create_directories(media);
        setenv("HOME", (dir / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        fs::create_directories(dir / "tmp");
        // As a start takes it: beside the catalogue, out of sight of other test processes.
        ASSERT_TRUE(lumarko::platform::use_run_locks_in(state->data_dir));
    }
    void TearDown() override {
        lumarko::platform::remove_own_run_folder();
        setenv("HOME", old_home.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("TMPDIR");
        Collections::TearDown();
    }

    fs::path write(const fs::path& p, std::string_view text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Written by a process that then ended: its run lock is let go with it.
    void journal(const std::vector<JournalStep>& steps, std::string_view state = {}) {
        live_journal(steps, state);
        lumarko::platform::remove_own_run_folder();
    }
    // Written by this process, which runs on.
    void live_journal(const std::vector<JournalStep>& steps, std::string_view state = {}) {
        auto batch = lumarko::begin_journal_batch(db, steps);
        ASSERT_TRUE(batch) << batch.error();
        if (!state.empty()) ASSERT_TRUE(lumarko::mark_journal_batch(db, batch->id, state));
    }
    void settle_leaving(int entries) {
        const lumarko::CatalogPaths paths{state->catalog_path, state->catalog_caches_dir, {}};
        auto problems = lumarko::settle_file_journal(db, paths);
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_EQ(count("SELECT COUNT(*) FROM file_journal"), entries);
    }
    void settle() { settle_leaving(0); }
    std::string path_of(std::int64_t id) {
        auto v = db.query_row("SELECT path FROM assets WHERE id=?1", sql_params(id), [](const lumarko::Row& r) { return r.text(0); });
        return v ? *v : "<none>";
    }
    std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A batch of renames cut off at each point: the rows were never committed, so every file goes
// back to the place its row names, whether it had moved, was copied but not yet removed, or had
// not moved at all; a half-written copy of the program's own form goes.
TEST_F(Settle, UncommittedMovesGoBackToTheirRows) {
    const auto moved = add_asset(write(media / "a.jpg", "aaa").string());
    fs::rename(media / "a.jpg", media / "A neu.jpg");
    const auto copied = add_asset(write(media / "b.jpg", "bbb").string());
    write(media / "B neu.jpg", "bbb");
    const auto untouched = add_asset(write(media / "c.jpg", "ccc").string());
    const auto foreign = add_asset(write(media / "d.jpg", "ddd").string());
    write(media / "D neu.jpg", "jemand anderes");
    write(media / ".tmpAb12Cd", "");
    write(media / ".tmpzu-lang", "");
    journal({{JournalKind::file_move, moved, (media / "a.jpg").string(), (media / "A neu.jpg").string()},
             {JournalKind::file_move, copied, (media / "b.jpg").string(), (media / "B neu.jpg").string()},
             {JournalKind::file_move, untouched, (media / "c.jpg").string(), (media / "C neu.jpg").string()},
             {JournalKind::file_move, foreign, (media / "d.jpg").string(), (media / "D neu.jpg").string()}});
    settle();
    for (auto [id, name, text] : {std::tuple{moved, "a.jpg", "aaa"}, {copied, "b.jpg", "bbb"}, {untouched, "c.jpg", "ccc"},
                                  {foreign, "d.jpg", "ddd"}}) {
        EXPECT_EQ(path_of(id), (media / name).string());
        EXPECT_EQ(read(media / name), text);
    }
    // A file of other content at a target is no copy of ours; a name of the random form that
    // only looks like ours stays too.
    EXPECT_EQ(names_in(media), (std::vector<std::string>{".tmpzu-lang", "D neu.jpg", "a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

// Moves whose rows were committed left no entry; a stale entry of such a move changes nothing.
TEST_F(Settle, ACommittedMoveStaysWhereItsRowSays) {
    const auto id = add_asset((media / "neu.jpg").string());
    write(media / "neu.jpg", "x");
    journal({{JournalKind::file_move, id, (media / "alt.jpg").string(), (media / "neu.jpg").string()}});
    settle();
    EXPECT_EQ(path_of(id), (media / "neu.jpg").string());
    EXPECT_TRUE(fs::exists(media / "neu.jpg"));
    EXPECT_FALSE(fs::exists(media / "alt.jpg"));
}

// A replacing move cut off after the old file was set aside: the moved file goes back and the
// replaced one returns to its place; after the commit the set-aside file goes for good.
TEST_F(Settle, AReplacedFileReturnsUnlessTheMoveWasCommitted) {
    const auto id = add_asset(write(media / "quelle.jpg", "neu").string());
    fs::create_directories(media / "Ziel/.lumarko-ersetzen-Ab3dE9");
    write(media / "Ziel/.lumarko-ersetzen-Ab3dE9/original", "alt");
    fs::rename(media / "quelle.jpg", media / "Ziel/quelle.jpg");
    journal({{JournalKind::replace_backup, std::nullopt, (media / "Ziel/quelle.jpg").string(),
              (media / "Ziel/.lumarko-ersetzen-Ab3dE9").string()},
             {JournalKind::file_move, id, (media / "quelle.jpg").string(), (media / "Ziel/quelle.jpg").string()}});
    settle();
    EXPECT_EQ(read(media / "quelle.jpg"), "neu");
    EXPECT_EQ(read(media / "Ziel/quelle.jpg"), "alt");
    EXPECT_EQ(names_in(media / "Ziel"), std::vector<std::string>{"quelle.jpg"});

    fs::create_directories(media / "Ziel/.lumarko-ersetzen-Zz9xY1");
    write(media / "Ziel/.lumarko-ersetzen-Zz9xY1/original", "ersetzt");
    journal({{JournalKind::replace_backup, std::nullopt, (media / "Ziel/quelle.jpg").string(),
              (media / "Ziel/.lumarko-ersetzen-Zz9xY1").string()}},
            lumarko::kJournalCommitted);
    settle();
    EXPECT_EQ(names_in(media / "Ziel"), std::vector<std::string>{"quelle.jpg"});
}

// A source folder renamed on disk whose rows still name the old place goes back; one whose rows
// were rewritten stays.
TEST_F(Settle, ARenamedSourceFolderFollowsItsRows) {
    exec("INSERT INTO roots(path, display_name) VALUES(?1, 'Fotos')", sql_params(media.string()));
    add_asset(write(media / "Alt/x.jpg", "x").string());
    fs::rename(media / "Alt", media / "Neu");
    journal({{JournalKind::folder_move, std::nullopt, (media / "Alt").string(), (media / "Neu").string()}});
    settle();
    EXPECT_TRUE(fs::exists(media / "Alt/x.jpg"));
    EXPECT_FALSE(fs::exists(media / "Neu"));

    exec("UPDATE assets SET path=?1", sql_params((media / "Weiter/x.jpg").string()));
    fs::rename(media / "Alt", media / "Weiter");
    journal({{JournalKind::folder_move, std::nullopt, (media / "Alt").string(), (media / "Weiter").string()}});
    settle();
    EXPECT_TRUE(fs::exists(media / "Weiter/x.jpg"));
}

// A turn in place: before its row was committed the new version goes and the original stays
// byte for byte; after it the new version takes the original's place.
TEST_F(Settle, ATurnInPlaceIsFinishedOnlyAfterItsRow) {
    const auto id = add_asset(write(media / "bild.jpg", "vorher").string());
    const fs::path temp = media / ".lumarko-rotate-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.jpg";
    write(temp, "gedreht");
    journal({{JournalKind::in_place, id, (media / "bild.jpg").string(), temp.string()}});
    settle();
    EXPECT_EQ(read(media / "bild.jpg"), "vorher");
    EXPECT_FALSE(fs::exists(temp));

    write(temp, "gedreht");
    journal({{JournalKind::in_place, id, (media / "bild.jpg").string(), temp.string()}}, lumarko::kJournalCommitted);
    settle();
    EXPECT_EQ(read(media / "bild.jpg"), "gedreht");
    EXPECT_EQ(names_in(media), std::vector<std::string>{"bild.jpg"});
}

// Outputs are catalogued or gone; temporary files of the documents' form go from the folders a
// writer named, and nothing else there does.
TEST_F(Settle, UncataloguedOutputsAndTemporaryDocumentsGo) {
    const auto source = add_asset(write(media / "song.flac", "s").string());
    write(media / "song.03_B01.flac", "fertig, ohne Zeile");
    add_asset(write(media / "song.03_B02.flac", "katalogisiert").string());
    const fs::path pack = dir / "Show";
    write(pack / "pic/.lumarko-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.part", "halb");
    write(pack / "pic/.lumarko-notauuid.part", "fremd");
    write(pack / "pic/001.jpg", "ganz");
    journal({{JournalKind::output, source, (media / "song.flac").string(), (media / "song.03_B01.flac").string()},
             {JournalKind::output, source, (media / "song.flac").string(), (media / "song.03_B02.flac").string()},
             {JournalKind::leftovers, std::nullopt, (pack / "pic").string(), std::string(lumarko::kPartFileForm)}});
    settle();
    EXPECT_EQ(names_in(media), (std::vector<std::string>{"song.03_B02.flac", "song.flac"}));
    EXPECT_EQ(names_in(pack / "pic"), (std::vector<std::string>{".lumarko-notauuid.part", "001.jpg"}));
}

// Each writer's temporary form: its own names go, names a user could give that only look alike stay.
TEST_F(Settle, EachTemporaryFormTakesOnlyItsOwnNames) {
    struct Case {
        std::string_view form;
        std::vector<std::string> ours;
        std::vector<std::string> others;
    };
    const Case cases[] = {
        {lumarko::kMp4TempForm,
         {".mp4-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.mp4"},
         {".mp4-0c7e1a9e.mp4", ".mp4-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.mov", "clip.mp4"}},
        {lumarko::kM4aTempForm, {".m4a-a1B2c3.m4a"}, {".m4a-a1B2c3.mp4", ".m4a-a1B2.m4a", ".m4a-a1B2c3d.m4a"}},
        {lumarko::kVideoCutTempForm,
         {".video-schnitt-a1B2c3.mp4", ".video-schnitt-Zz9yY8.mkv"},
         {".video-schnitt-a1B2.mp4", ".video-schnitt-a1B2c3d.mp4", "video-schnitt-a1B2c3.mp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form));
        const fs::path folder = media / std::string(c.form);
        for (const auto& n : c.ours) write(folder / n, "halb");
        for (const auto& n : c.others) write(folder / n, "fremd");
        journal({{JournalKind::leftovers, std::nullopt, folder.string(), std::string(c.form)}});
        settle();
        std::vector<std::string> left = c.others;
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(folder), left);
    }
}

// An output is whole under its final name or absent: a taken name is refused and left as it
// was, an output not kept goes with its entries, a kept one stays, and what a crash leaves
// before or after the renaming goes at the next start.
TEST_F(Settle, AnOutputIsWholeUnderItsNameOrAbsent) {
    const auto source = add_asset(write(media / "bild.jpg", "b").string());
    const fs::path taken = write(media / "bild-scale.jpg", "mein");
    auto output = [&] {
        auto out = std::make_unique<lumarko::OutputFile>(state->catalog_path, source, media, lumarko::kPartFileForm);
        EXPECT_TRUE(out->create_temp(lumarko::output_temp_name(), 0644));
        write(out->temp(), "ganz");
        return out;
    };
    {
        auto out = output();
        auto refused = out->place(taken);
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_FALSE(*refused);
        EXPECT_EQ(read(taken), "mein");
        auto placed = out->place(media / "bild-scale-1.jpg");
        ASSERT_TRUE(placed && *placed);
        EXPECT_EQ(count("SELECT COUNT(*) FROM file_journal"), 2);
    }
    EXPECT_EQ(names_in(media), (std::vector<std::string>{"bild-scale.jpg", "bild.jpg"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_journal"), 0);
    {
        auto out = output();
        ASSERT_TRUE(*out->place(media / "bild-scale-1.jpg"));
        out->keep();
    }
    EXPECT_EQ(read(media / "bild-scale-1.jpg"), "ganz");
    EXPECT_EQ(count("SELECT COUNT(*) FROM file_journal"), 0);

    // The writers' process ends while they are still at it: as if killed there.
    auto written = output();
    auto placed = output();
    ASSERT_TRUE(*placed->place(media / "bild-scale-2.jpg"));
    lumarko::platform::remove_own_run_folder();
    settle();
    EXPECT_EQ(names_in(media), (std::vector<std::string>{"bild-scale-1.jpg", "bild-scale.jpg", "bild.jpg"}));
    placed->keep();
}

// The trash: a note written for a file that never moved goes, and so does one cut off before
// its text; a file that reached the trash before its row was marked gets its mark; a file
// restored before its row was cleared is restored in the row too, and its note goes. What is no
// small regular file in the notes' folder is not read.
TEST_F(Settle, TrashAndRestoreFollowTheFile) {
    const auto stays = add_asset(write(media / "bleibt.jpg", "b").string());
    const auto cut = add_asset(write(media / "leer.jpg", "l").string());
    const auto trashed = add_asset(write(media / "weg.jpg", "w").string());
    const auto restored = add_asset(write(media / "zurueck.jpg", "z").string());

    // What move_to_trash leaves: a note with the file in "files", or (cut off) the note alone.
    auto moved = lumarko::platform::move_to_trash(media / "weg.jpg");
    ASSERT_TRUE(moved) << moved.error();
    auto back = lumarko::platform::move_to_trash(media / "bleibt.jpg");
    ASSERT_TRUE(back);
    fs::rename(*back, media / "bleibt.jpg");
    const fs::path orphan_info = back->parent_path().parent_path() / "info" / (back->filename().string() + ".trashinfo");
    ASSERT_TRUE(fs::exists(orphan_info));

    auto in_trash = lumarko::platform::move_to_trash(media / "zurueck.jpg");
    ASSERT_TRUE(in_trash);
    exec("UPDATE assets SET path=?1, trash_original_path=?2 WHERE id=?3",
         sql_params(in_trash->string(), (media / "zurueck.jpg").string(), restored));
    fs::rename(*in_trash, media / "zurueck.jpg");

    const fs::path info_dir = in_trash->parent_path().parent_path() / "info";
    write(info_dir / "leer.2.jpg.trashinfo", "");
    ASSERT_EQ(::mkfifo((info_dir / "rohr.jpg.trashinfo").c_str(), 0600), 0);

    journal({{JournalKind::trash, stays, (media / "bleibt.jpg").string(), ""}});
    journal({{JournalKind::trash, cut, (media / "leer.jpg").string(), ""}});
    journal({{JournalKind::trash, trashed, (media / "weg.jpg").string(), ""}});
    journal({{JournalKind::restore, restored, in_trash->string(), (media / "zurueck.jpg").string()}});
    settle();

    EXPECT_EQ(path_of(stays), (media / "bleibt.jpg").string());
    EXPECT_FALSE(fs::exists(orphan_info));
    EXPECT_EQ(path_of(trashed), moved->string());
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1 AND trash_original_path=?2",
                    sql_params(trashed, (media / "weg.jpg").string())),
              1);
    EXPECT_EQ(path_of(restored), (media / "zurueck.jpg").string());
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=?1 AND trash_original_path IS NULL", sql_params(restored)), 1);
    EXPECT_EQ(path_of(cut), (media / "leer.jpg").string());
    EXPECT_EQ(names_in(info_dir), (std::vector<std::string>{"rohr.jpg.trashinfo", moved->filename().string() + ".trashinfo"}));
}

// A start while the writer of a batch still runs leaves the batch and its files alone, and a
// batch of a writer that ended does not sweep the folder where the running one writes its
// temporary files of the same form; once the writer ended, the next start settles both.
TEST_F(Settle, ARunningWritersBatchesWaitForItsEnd) {
    const auto source = add_asset(write(media / "song.flac", "s").string());
    const fs::path temp = write(media / ".lumarko-0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f.part", "halb");
    const fs::path output = write(media / "song.01_B01.flac", "im Werden");
    journal({{JournalKind::leftovers, std::nullopt, media.string(), std::string(lumarko::kPartFileForm)}});
    live_journal({{JournalKind::output, source, std::string(), output.string()},
                  {JournalKind::leftovers, std::nullopt, media.string(), std::string(lumarko::kPartFileForm)}});
    settle_leaving(3);
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_TRUE(fs::exists(output));

    lumarko::platform::remove_own_run_folder();
    settle();
    EXPECT_EQ(names_in(media), std::vector<std::string>{"song.flac"});
}

// A cleaner that takes a running writer's lock file does not hand its batch to a start: the
// writer still holds the data folder's lock. Once it was killed, the next start settles it.
TEST_F(Settle, ARunningWritersBatchWaitsAlsoWithoutItsLockFile) {
    const auto source = add_asset(write(media / "song.flac", "s").string());
    const fs::path output = write(media / "song.01_B01.flac", "im Werden");
    int up[2];
    ASSERT_EQ(::pipe(up), 0);
    struct Writer {
        pid_t pid;
        ~Writer() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } writer{::fork()};
    if (writer.pid == 0) {
        ::close(up[0]);
        std::string lock;
        if (lumarko::platform::use_run_locks_in(state->data_dir)) lock = lumarko::platform::own_run_lock().value_or("");
        (void)!::write(up[1], lock.data(), lock.size());
        ::close(up[1]);
        for (;;) ::pause();
    }
    ::close(up[1]);
    std::string lock;
    char buf[512];
    for (ssize_t n; (n = ::read(up[0], buf, sizeof buf)) > 0;) lock.append(buf, static_cast<std::size_t>(n));
    ::close(up[0]);
    ASSERT_FALSE(lock.empty());
    exec("INSERT INTO file_journal(batch, kind, asset_id, from_path, to_path, created_at) VALUES(?1, 'output', ?2, '', ?3, 1)",
         sql_params("0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f " + lock, source, output.string()));
    ASSERT_TRUE(fs::remove(lock));
    settle_leaving(1);
    EXPECT_TRUE(fs::exists(output));

    ::kill(writer.pid, SIGKILL);
    ::waitpid(writer.pid, nullptr, 0);
    settle();
    EXPECT_FALSE(fs::exists(output));
}

// A batch of an older version names no owner: it waits while another process of the program
// holds its run lock, and is settled by a start that sees none.
TEST_F(Settle, ABatchWithoutOwnerWaitsWhileAnotherProcessRuns) {
    const auto source = add_asset(write(media / "song.flac", "s").string());
    const fs::path output = write(media / "song.01_B01.flac", "halb");
    exec("INSERT INTO file_journal(batch, kind, asset_id, from_path, to_path, created_at) "
         "VALUES('0c7e1a9e-3b5d-4d2e-9f61-0a1b2c3d4e5f', 'output', ?1, '', ?2, 1)",
         sql_params(source, output.string()));
    // Another open file of the lock is as good as another process: flock locks belong to it.
    const fs::path other_lock = state->data_dir / "running/lumarko-run-9f61e1a9-3b5d-4d2e-9f61-0a1b2c3d4e5f.lock";
    {
        lumarko::platform::Fd held(::open(other_lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        settle_leaving(1);
        EXPECT_TRUE(fs::exists(output));
    }
    settle();
    EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace collfx
