// initialize_app: the data folder, the one-time registration and its failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/app_test_support.h"
#include "app/app_data.h"
#include "app/app_state.h"
#include "support/harness.h"

namespace lumarko::testing {
namespace {

// The answer's text is the raw JSON, so success without a value reads "null". The pointer kept
// from the first call is compared again after the second one. Equal pointers show that the second
// call left the registered state in place instead of building a new one.
TEST(InitializeApp, CreatesTheFourFoldersAndRegistersTheState) {
    TempHome home;
    Harness h;
    auto a = h.call("initialize_app");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    for (const char* name : {"thumbnails", "previews", "catalog-caches", "backups"})
        EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / name)) << name;
    EXPECT_TRUE(std::filesystem::is_regular_file(home.data_dir() / "catalog.sqlite3"));
    AppState* st = h.app().state();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->catalog_path, home.data_dir() / "catalog.sqlite3");
    EXPECT_EQ(st->catalog_caches_dir, home.data_dir() / "catalog-caches");
    EXPECT_EQ(st->backups_dir, home.data_dir() / "backups");
    EXPECT_EQ(st->sonolink_sync_path, home.data_dir() / "sonolink-sync.json");

    // A second call finds the state and changes nothing.
    EXPECT_EQ(h.call("initialize_app").text, "null");
    EXPECT_EQ(h.app().state(), st);
}

// Each thread writes only its own Answer, and both are joined before the answers are read, so no
// lock is needed. Either call may be the one that does the work; the other must still answer
// "null" and not report an error.
TEST(InitializeApp, ConcurrentCallsBothAnswerNullAndRegisterOneState) {
    TempHome home;
    Harness h;
    Answer first, second;
    std::thread t1([&] { first = h.call("initialize_app"); });
    std::thread t2([&] { second = h.call("initialize_app", nlohmann::json::object(), "full"); });
    t1.join();
    t2.join();
    EXPECT_EQ(first.text, "null");
    EXPECT_EQ(second.text, "null");
    EXPECT_NE(h.app().state(), nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(home.data_dir() / "catalog.sqlite3"));
}

// The data folder has to be created by hand here, because TempHome only sets variables and the
// blocking file needs a parent. The stream is a temporary, so the file is closed before the call
// looks at it.
TEST(InitializeApp, AFileNamedBackupsFailsAfterTheEarlierFolders) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "backups") << "kein Ordner";
    Harness h;
    auto a = h.call("initialize_app");
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.reply, "Ordner " + (home.data_dir() / "backups").string() +
                           " konnte nicht angelegt werden: Dort liegt eine Datei statt eines Ordners");
    // A failure does not undo earlier steps: the folders tried before "backups" remain, and the
    // next attempt has to cope with finding them.
    for (const char* name : {"thumbnails", "previews", "catalog-caches"})
        EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / name)) << name;
    EXPECT_EQ(h.app().state(), nullptr);
    // Commands that need the state answer why there is none.
    auto later = h.call("asset_data", {{"id", 1}});
    // The failure text outlives the call that caused it. A command that needs the state repeats
    // that text word for word, not the general message for an application that was never
    // initialised.
    EXPECT_FALSE(later.ok);
    EXPECT_EQ(later.reply, a.reply);

    // Once the obstacle is gone the next call succeeds.
    std::filesystem::remove(home.data_dir() / "backups");
    // A stored failure is not final: initialize_app tries again on each call while no state is
    // registered.
    EXPECT_EQ(h.call("initialize_app").text, "null");
}

TEST(InitializeApp, AnUnreadableCatalogueIsReportedAndNothingIsRegistered) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    // 4096 letters fill the place of the SQLite file header. An empty file would not do, since
    // SQLite accepts one as a new, empty database.
    std::ofstream(home.data_dir() / "catalog.sqlite3") << std::string(4096, 'k');
    Harness h;
    auto a = h.call("initialize_app");
    EXPECT_FALSE(a.ok) << a.text;
    EXPECT_EQ(a.reply, "Katalog konnte nicht geöffnet werden: Die Datei " + (home.data_dir() / "catalog.sqlite3").string() +
                           " ist keine SQLite-Datenbank");
    EXPECT_EQ(h.app().state(), nullptr);
    // The folders come before the catalogue is opened, so they exist even though the opening
    // failed.
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "backups"));
}

TEST(InitializeApp, ACommandDeliveredDuringTheInitialisationWaitsForIt) {
    TempHome home;
    Harness h;
    // Opens the initialisation by hand, without doing its work, so the test decides how long a
    // command has to wait. With std::launch::async the call gets a thread of its own; a deferred
    // one would not start before get().
    h.app().begin_initialization();
    auto info = std::async(std::launch::async, [&] { return h.call("catalog_info"); });
    EXPECT_EQ(info.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The state must be registered before end_initialization releases the waiting command, which
    // goes straight on to read the catalogue. An empty optional means success, a text means
    // failure.
    ASSERT_TRUE(initialize_app_state(h.app()));
    h.app().end_initialization(std::nullopt);
    auto a = info.get();
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.reply["name"], "Hauptkatalog");
}

TEST(InitializeApp, CommandsWaitingForAFailedInitialisationAnswerItsText) {
    TempHome home;
    Harness h;
    const std::string failure = "Katalog konnte nicht geöffnet werden: Kein Speicherplatz mehr auf dem Datenträger";
    h.app().begin_initialization();
    std::vector<std::future<Answer>> waiting;
    // The name is captured by value because the loop variable changes while the threads start. The
    // harness is shared by reference and outlives the futures, being declared before them.
    for (const char* name : {"catalog_info", "import_progress", "cancel_import"})
        waiting.push_back(std::async(std::launch::async, [&h, name] { return h.call(name); }));
    // Gives the three calls time to reach the wait. One that comes later still gets the same text,
    // since the failure is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.app().end_initialization(failure);
    for (auto& w : waiting) {
        auto a = w.get();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.reply, failure);
    }
    // A later initialisation that succeeds ends the failure.
    ASSERT_EQ(h.call("initialize_app").text, "null");
    EXPECT_TRUE(h.call("catalog_info").ok);
}

TEST(InitializeApp, ADataFolderThatCannotBeWrittenIsNamedInGerman) {
    // Permission bits do not stop root, so the missing write permission would have no effect.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempHome home;
    // A first application, gone at the end of this statement, creates the folders and the
    // catalogue. The second one then finds everything in place and can fail only on writing.
    ASSERT_EQ(Harness().call("initialize_app").text, "null");
    std::filesystem::permissions(home.data_dir(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    Harness h;
    auto a = h.call("initialize_app");
    // The permission returns before the check, so the temporary home can be emptied even if the
    // expectation fails.
    std::filesystem::permissions(home.data_dir(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(a.reply, "Katalog konnte nicht geöffnet werden: Im Datenordner " + home.data_dir().string() +
                           " kann nicht geschrieben werden: Keine Berechtigung");
}

TEST(InitializeApp, WithoutAHomeTheReplyNamesIt) {
    TempHome home;
    // TempHome sets both variables in its constructor, so they can only be removed after it.
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    Harness h;
    auto a = h.call("initialize_app");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.text.find("HOME"), std::string::npos) << a.text;
}

TEST(InitializeApp, RelativeXdgDataHomeIsIgnored) {
    TempHome home;
    // The XDG rules call for absolute paths. The relative value is passed over, and the data
    // folder falls back to .local/share below HOME.
    setenv("XDG_DATA_HOME", "relativ/daten", 1);
    Harness h;
    ASSERT_EQ(h.call("initialize_app").text, "null");
    EXPECT_TRUE(std::filesystem::is_directory(home.root() / ".local/share/de.tovi.lumarko/backups"));
}

}  // namespace
}  // namespace lumarko::testing
