// One data folder with two imported photos, a Desktop workspace and job files written by the
// tests, shared by the command suites of the external editors.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "affinity/affinity.h"
#include "app/app_data.h"
#include "app/app_state.h"
#include "base/json/json.h"
#include "catalogue/catalogue.h"
#include "fakes/fake_service.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko::testing {

namespace fs = std::filesystem;

// The arguments pass through the shell, so a caller must quote a path with a blank itself. All
// output is discarded; a command that cannot be run just gives false, as a failed one does.
inline bool run_ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

inline void write_text(const fs::path& p, const std::string& text) {
    // The parent folders come first because an ofstream does not create them. The stream is a
    // temporary, closed at the end of its statement, so a reader sees the whole text once this
    // returns.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command inherits the environment set by the suite, so it looks at the trash under the
// temporary data folder. Without output the result is empty.
inline std::string trash_listing() {
    std::string out;
    if (FILE* p = ::popen("trash-list 2>/dev/null", "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class AffinityFixture : public ::testing::Test {
protected:
    // The home and XDG variables must point into the temporary folder before the harness is made
    // and the app state initialised. A failed ASSERT leaves this function early with the ids still
    // 0, which SetUp() then reports.
    static void SetUpTestSuite() {
        home = new TempFolder("lumarko-affinity");
        ::setenv("HOME", home->path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (*home / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (*home / "config").c_str(), 1);
        const fs::path media = *home / "Medien";
        fs::create_directories(media);
        ASSERT_TRUE(run_ffmpeg("-f lavfi -i testsrc=s=64x48:d=1 -frames:v 1 " + (media / "foto.jpg").string()));
        // Another test pattern than for the first photo, so the two files differ in content. The
        // quotes keep the blank in the name from splitting the argument.
        ASSERT_TRUE(run_ffmpeg("-f lavfi -i testsrc2=s=64x48:d=1 -frames:v 1 '" + (media / "b c.jpg").string() + "'"));
        h = new Harness();
        ASSERT_TRUE(initialize_app_state(h->app()));
        auto started = h->call("start_import", {{"path", media.string()}});
        ASSERT_TRUE(started.ok) << started.text;
        // The import must have finished before the ids are queried below, since its rows would
        // otherwise not be there yet.
        ASSERT_TRUE(h->wait_idle(std::chrono::seconds(120)));
        auto db = open_catalog_connection(h->app().state()->catalog_path);
        ASSERT_TRUE(db);
        foto = *db->query_int("SELECT id FROM assets WHERE filename='foto.jpg'");
        other = *db->query_int("SELECT id FROM assets WHERE filename='b c.jpg'");
        foto_path = media / "foto.jpg";
        other_path = media / "b c.jpg";
        cache_id = catalog_cache_id(*db).value();
    }
    static void TearDownTestSuite() {
        // The harness goes first, as its app works on files in the temporary home.
        delete h;
        delete home;
    }
    void SetUp() override {
        ASSERT_GT(foto, 0);
        // Jobs and working folders start empty for each test, while the photos and the catalogue
        // stay as the previous test left them. The address is set back to a closed port, so a test
        // without a fake cannot connect.
        fs::remove_all(jobs_dir());
        fs::remove_all(workspace());
        ::setenv("LUMARKO_AFFINITY_MCP_URL", ("http://127.0.0.1:" + std::to_string(fakes::closed_port())).c_str(), 1);
    }

    static fs::path jobs_dir() { return h->app().state()->catalog_caches_dir / "affinity-jobs"; }
    static fs::path workspace() { return home->path() / "Desktop" / "Lumarko-Affinity"; }

    static void write_job(const AffinityJob& job) {
        write_text(jobs_dir() / (job.id + ".json"), to_pretty_json(job).value());
    }

    // A job of `source` with its working folder in the workspace: the input a copy of the
    // source, the work file saved once (its hash recorded).
    static AffinityJob make_job(const std::string& id, const fs::path& source) {
        AffinityJob job;
        job.id = id;
        job.catalog = cache_id;
        // Any source but the first photo is taken for the second one.
        job.asset_id = source == foto_path ? foto : other;
        job.source = source;
        job.directory = workspace() / id;
        job.input = job.directory / source.filename();
        job.work = job.directory / (source.stem().string() + ".af");
        fs::create_directories(job.directory);
        fs::copy_file(source, job.input);
        write_text(job.work, "AF-Dokument " + id);
        // Hashed after the write, so the job agrees with its work file until a test changes that
        // file.
        job.saved_work_hash = file_sha256_hex(job.work).value();
        return job;
    }

    // Holds until the next SetUp() replaces the address, so a test calls it after making its own
    // fake.
    static void use_fake(const std::string& base_url) { ::setenv("LUMARKO_AFFINITY_MCP_URL", base_url.c_str(), 1); }

    static inline TempFolder* home = nullptr;
    static inline Harness* h = nullptr;
    static inline std::int64_t foto = 0, other = 0;
    static inline fs::path foto_path, other_path;
    static inline std::string cache_id;
};

}  // namespace lumarko::testing
