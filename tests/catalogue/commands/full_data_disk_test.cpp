// A data folder on a full disk (a small tmpfs; root only, skipped elsewhere): catalogue writes
// and a restore from a backup name the full disk as their cause, and change nothing.
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "app/app_data.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "support/harness.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

// Runs the app with its data folder on a small tmpfs, so a test can fill the disk without touching
// the real one. Declaration order matters: the disk is destroyed before the directory that holds
// its mount point.
struct FullDataDisk : ::testing::Test {
    testing::TempDir home;
    std::optional<testing::SmallDisk> disk;
    std::unique_ptr<testing::Harness> h;

    void SetUp() override {
        // Set before the app is initialised, so that it finds its folders in the temporary home.
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        disk.emplace(home / "data", "16m");
        // A skip returns from SetUp with h still null; the test body is not run, but TearDown is.
        if (!disk->mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
        h = std::make_unique<testing::Harness>();
        auto ok = initialize_app_state(h->app());
        ASSERT_TRUE(ok) << (ok ? "" : ok.error());
    }
    // The app has to let go of its files while the disk is still there.
    void TearDown() override { h.reset(); }
    AppState& state() { return *h->app().state(); }
    std::int64_t add_asset(const std::string& path) {
        auto db = open_catalog_connection(state().catalog_path);
        EXPECT_TRUE(db->execute("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                                "VALUES(?1, 'a.jpg', 'jpg', 1, 1, 1)",
                                sql_params(path)));
        // The row id belongs to the connection, so it is asked of the one that did the insert.
        return db->last_insert_rowid();
    }
    std::int64_t rating_of(std::int64_t id) {
        return *open_catalog_connection(state().catalog_path)->query_int("SELECT rating FROM assets WHERE id=?1", sql_params(id));
    }
};

TEST_F(FullDataDisk, CatalogueWritesNameTheFullDisk) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(add_asset(fmt::format("/fotos/{:04}.jpg", i)));
    // Filled only now, because the rows above need space themselves.
    ASSERT_TRUE(disk->fill_leaving(0));

    // Enough rows change that the log needs new pages, whatever room the last ones left.
    std::string long_words(2000, 'w');
    // 200 rows of 2000 bytes make about 400 KB of new text in one command.
    auto keywords = h->call("set_asset_keywords", {{"assetIds", ids}, {"keywords", long_words}, {"append", false}});
    EXPECT_FALSE(keywords.ok);
    EXPECT_NE(keywords.text.find("Datenträger voll"), std::string::npos) << keywords.text;
    // A full disk must not be passed off as the general read or write error.
    EXPECT_EQ(keywords.text.find("Lese- oder Schreibfehler"), std::string::npos) << keywords.text;

    disk->free_all();
    auto rating = h->call("set_rating", {{"id", ids[0]}, {"rating", 3}});
    EXPECT_TRUE(rating.ok) << rating.text;
    EXPECT_EQ(rating_of(ids[0]), 3);
    // No row may keep the new keywords, not even those changed before the space ran out.
    EXPECT_EQ(*open_catalog_connection(state().catalog_path)->query_int("SELECT COUNT(*) FROM assets WHERE keywords=?1",
                                                                        sql_params(long_words)),
              0);
}

TEST_F(FullDataDisk, RestoringABackupNamesTheFullDiskAndKeepsTheCatalogue) {
    const std::int64_t id = add_asset("/fotos/behalten.jpg");
    auto made = h->call("create_catalog_backup");
    ASSERT_TRUE(made.ok) << made.text;
    const fs::path backup = made.reply.get<std::string>();
    // Rated after the backup was made, so the 5 at the end can only come from the catalogue that
    // was in use.
    ASSERT_TRUE(h->call("set_rating", {{"id", id}, {"rating", 5}}).ok);
    ASSERT_TRUE(disk->fill_leaving(0));

    h->shell().queue_dialog_answer(std::vector<std::string>{backup.string()});
    auto restored = h->call("replace_catalog_from_backup");
    EXPECT_FALSE(restored.ok);
    EXPECT_NE(restored.text.find("Datenträger voll"), std::string::npos) << restored.text;
    // The backup itself is intact and must not be blamed.
    EXPECT_EQ(restored.text.find("kein lesbarer"), std::string::npos) << restored.text;

    disk->free_all();
    EXPECT_EQ(rating_of(id), 5);
    for (const char* companion : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(fs::exists(backup.string() + companion)) << companion;
}

}  // namespace
}  // namespace lumarko
