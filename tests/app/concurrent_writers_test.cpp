// Writers of the catalogue wait for each other instead of failing: map generation, audio trims,
// ratings and keyword edits sent all at once while an import and its thumbnail pass run all
// succeed, and the catalogue stays intact.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_data.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The arguments go through a shell, so callers put paths in single quotes. With -nostdin the tool
// cannot wait for the terminal, and -y overwrites without asking. Only exit status 0 counts as
// success.
bool ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// The folder is declared before the harness and so is destroyed after it; the application never
// outlives its files. The variables are set before initialize_app_state, which derives the data
// folder from them.
struct Home {
    testing::TempDir home;
    testing::Harness h;
    Home() {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        fs::create_directories(home / "tmp");
        setenv("TMPDIR", (home / "tmp").c_str(), 1);
        auto ok = initialize_app_state(h.app());
        EXPECT_TRUE(ok) << (ok ? "" : ok.error());
    }
    // The variable names a folder of this test, so it must not stay set for tests that run later
    // in the same process.
    ~Home() { unsetenv("TMPDIR"); }
    fs::path catalog() { return h.app().state()->catalog_path; }
    // Opens a connection of its own and matches the stored path exactly. A missing row and a
    // failed query both give -1, which the caller's check for ids above 0 catches.
    std::int64_t id_of(const fs::path& file) {
        auto db = open_catalog_connection(catalog());
        auto id = db->query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string()));
        return id ? *id : -1;
    }
};

// Copies of one tiny JPEG, so that thousands cost little to make.
void fill_with_pictures(const fs::path& folder, int count, const fs::path& sample) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) fs::copy_file(sample, folder / fmt::format("bild-{:04}.jpg", i));
}

TEST(ConcurrentWriters, EditsSentTogetherDuringAnImportAllSucceed) {
    Home w;
    const fs::path work = w.home / "Arbeit";
    fs::create_directories(work);
    // The sample lies beside the two imported folders, not in them, so it does not add to the
    // counts at the end.
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=48x32 -frames:v 1 '" + (w.home / "sample.jpg").string() + "'"));
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=size=64x64 -frames:v 1 '" + (work / "relief.png").string() + "'"));
    // Four seconds of sound leave room for both trims, 0.5 to 1.5 and 2 to 3.
    ASSERT_TRUE(ffmpeg("-f lavfi -i sine=frequency=440:duration=4 '" + (work / "lied.mp3").string() + "'"));
    fill_with_pictures(work / "rated", 100, w.home / "sample.jpg");
    fill_with_pictures(w.home / "Neu", 2000, w.home / "sample.jpg");

    // This import has to finish first, because the edits below need the ids of its assets.
    auto first = w.h.call("start_import", {{"path", work.string()}, {"refresh", false}});
    ASSERT_TRUE(first.ok) << first.text;
    ASSERT_TRUE(w.h.wait_idle(std::chrono::minutes(2)));
    const std::int64_t picture = w.id_of(work / "relief.png");
    const std::int64_t song = w.id_of(work / "lied.mp3");
    std::vector<std::int64_t> rated;
    for (int i = 0; i < 100; ++i) rated.push_back(w.id_of(work / "rated" / fmt::format("bild-{:04}.jpg", i)));
    ASSERT_GT(picture, 0);
    ASSERT_GT(song, 0);
    ASSERT_GT(rated.back(), 0);

    // Not waited for: the 2000 pictures keep the import writing while the edits arrive.
    auto import = w.h.call("start_import", {{"path", (w.home / "Neu").string()}, {"refresh", false}});
    ASSERT_TRUE(import.ok) << import.text;

    // Every call on a thread of its own, all started before any is answered.
    std::mutex m;
    std::vector<std::pair<std::string, testing::Answer>> answers;
    std::vector<std::thread> calls;
    // Label, name and arguments are moved into the thread, since the parameters are gone when send
    // returns. The harness, the mutex and the answers are used by reference, which holds because
    // the threads are joined in this test.
    auto send = [&](std::string label, std::string name, json args) {
        calls.emplace_back([&, label = std::move(label), name = std::move(name), args = std::move(args)] {
            // The call runs outside the lock. Holding the mutex around it would send the edits one
            // after another, and no writers would meet.
            auto a = w.h.call(name, args);
            std::lock_guard g(m);
            answers.emplace_back(label, std::move(a));
        });
    };
    send("normal maps", "generate_normal_maps", {{"assetIds", {picture}}});
    send("specular maps", "generate_specular_maps", {{"assetIds", {picture}}});
    send("first trim", "trim_audio_asset", {{"assetId", song}, {"start", 0.5}, {"end", 1.5}});
    send("second trim", "trim_audio_asset", {{"assetId", song}, {"start", 2}, {"end", 3}});
    // Writes to the same 100 rows as the rating threads below, so both kinds of edit compete for
    // each row.
    send("keywords", "set_asset_keywords", {{"assetIds", rated}, {"keywords", "Urlaub"}, {"append", true}});
    for (int part = 0; part < 4; ++part)
        calls.emplace_back([&, part] {
            // Four threads share the 100 assets without overlap: part 3 takes 3, 7, up to 99.
            // Ratings run from 1 to 5, for example 1 for index 0 and 5 for index 99.
            for (int i = part; i < 100; i += 4) {
                auto a = w.h.call("set_rating", {{"id", rated[i]}, {"rating", 1 + i % 5}});
                std::lock_guard g(m);
                answers.emplace_back(fmt::format("rating {}", i), std::move(a));
            }
        });
    for (auto& t : calls) t.join();
    ASSERT_TRUE(w.h.wait_idle(std::chrono::minutes(3)));

    // Five calls through send plus 100 ratings make 105 answers.
    ASSERT_EQ(answers.size(), 105u);
    for (const auto& [label, a] : answers) EXPECT_TRUE(a.ok) << label << ": " << a.text;
    auto db = open_catalog_connection(w.catalog());
    ASSERT_TRUE(db);
    EXPECT_EQ(*db->query_opt_text("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM assets WHERE path LIKE ?1", sql_params((w.home / "Neu").string() + "/%")),
              2000);
    // A row counts only if it has both its rating and the keyword, so an edit that wrote back an
    // old copy of the row would show up here.
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM assets WHERE rating BETWEEN 1 AND 5 AND keywords LIKE '%Urlaub%'"), 100);
    // Two rows mean that trims made at the same time got file names of their own and neither
    // replaced the other.
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM assets WHERE filename LIKE 'lied_Schnitt_%'"), 2);
}

}  // namespace
}  // namespace lumarko
