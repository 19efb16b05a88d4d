// initialize_app: the data folder, the one-time registration and its failures.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/app_test_support.h"
#include "app/app_state.h"
#include "support/harness.h"

namespace lumarko::testing {
namespace {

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

TEST(InitializeApp, AFileNamedBackupsFailsAfterTheEarlierFolders) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "backups") << "kein Ordner";
    Harness h;
    auto a = h.call("initialize_app");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.reply.get<std::string>().find((home.data_dir() / "backups").string()), std::string::npos) << a.text;
    for (const char* name : {"thumbnails", "previews", "catalog-caches"})
        EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / name)) << name;
    EXPECT_EQ(h.app().state(), nullptr);
    // Commands that need the state keep answering the missing-state text.
    auto later = h.call("asset_data", {{"id", 1}});
    EXPECT_NE(later.text.find("state not managed"), std::string::npos) << later.text;

    // Once the obstacle is gone the next call succeeds.
    std::filesystem::remove(home.data_dir() / "backups");
    EXPECT_EQ(h.call("initialize_app").text, "null");
}

TEST(InitializeApp, AnUnreadableCatalogueIsReportedAndNothingIsRegistered) {
    TempHome home;
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "catalog.sqlite3") << std::string(4096, 'k');
    Harness h;
    auto a = h.call("initialize_app");
    EXPECT_FALSE(a.ok) << a.text;
    EXPECT_EQ(h.app().state(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "backups"));
}

TEST(InitializeApp, WithoutAHomeTheReplyNamesIt) {
    TempHome home;
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    Harness h;
    auto a = h.call("initialize_app");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.text.find("HOME"), std::string::npos) << a.text;
}

TEST(InitializeApp, RelativeXdgDataHomeIsIgnored) {
    TempHome home;
    setenv("XDG_DATA_HOME", "relativ/daten", 1);
    Harness h;
    ASSERT_EQ(h.call("initialize_app").text, "null");
    EXPECT_TRUE(std::filesystem::is_directory(home.root() / ".local/share/de.tovi.lumarko/backups"));
}

}  // namespace
}  // namespace lumarko::testing
