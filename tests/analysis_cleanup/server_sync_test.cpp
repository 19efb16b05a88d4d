// The synchronisation pass against the real worker script: the relocation clean-up after a
// reassigned folder (at most once a minute), the pending list it leaves, and the job list.
#include <fcntl.h>
#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "analysis_cleanup/fixtures.h"
#include "base/json/json.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

using ServerSync = testing::AnalysisServer;

TEST_F(ServerSync, ARelocatedSourceLosesItsOldPackagesHereAndOnTheServer) {
    const fs::path old_file = medien / "Alt/v.mp4", new_file = medien / "Neu/v.mp4";
    write_file(old_file, std::string(150000, 'v'));
    const auto old_entry = prepare(old_file);
    // Published before the rename, because the file's identity is read from the old path.
    const std::string old_key = publish(old_file, old_entry);
    fs::create_directories(new_file.parent_path());
    fs::rename(old_file, new_file);
    // Returns the number of packages taken over. The new path needs no prepare() afterwards: its
    // entry already holds the package that is published below.
    ASSERT_EQ(relocate_editor_data(root, (medien / "Alt").string(), (medien / "Neu").string()), 1u);
    const auto new_entry = *editor_data_key(root, new_file);
    // The job for the new path has to be on the server before the pass, so that the old packages
    // have a verified replacement.
    const std::string new_key = publish(new_file, new_entry);

    auto jobs = sync_server_analyses(context, settings, root, worker());
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_FALSE(fs::exists(old_entry.folder));
    EXPECT_TRUE(fs::exists(new_entry.folder));
    // The relocation is settled, so the pending list is left as an empty array.
    EXPECT_EQ(testing::read_file(root / "pending-relocations.json"), "[]");
    // The old server job went with the clean-up; the new one is listed and already here.
    ASSERT_EQ(jobs->size(), 1u) << to_compact_json(*jobs).value();
    const RemoteEditorJob& job = (*jobs)[0];
    EXPECT_EQ(job.key, new_key);
    EXPECT_EQ(job.sourcePath, new_file.string());
    EXPECT_EQ(job.filename, "v.mp4");
    EXPECT_TRUE(job.imported);
    EXPECT_EQ(job.stage, "Synchronisiert");
    EXPECT_NE(old_key, new_key);

    // Within the minute a newly recorded relocation waits for the next pass.
    ASSERT_TRUE(update_pending_relocations(root, [&](nlohmann::json list) -> std::optional<nlohmann::json> {
        // The two paths need not exist, since the entry is only meant to wait.
        list.push_back({{"replacement", "/x/b.mp4"}, {"source", "/x/a.mp4"}});
        return list;
    }));
    // Drops the requests of the first pass, whose clean-up would otherwise fail the check below.
    log.clear();
    ASSERT_TRUE(sync_server_analyses(context, settings, root, worker()));
    for (const auto& [id, request] : log) EXPECT_NE(request["action"], "cleanup");
    // The waiting relocation is kept for a later pass and not lost.
    EXPECT_EQ(read_pending_relocations(root).size(), 1u);
}

TEST_F(ServerSync, OneListPerStoreWhenNothingWasHandedOver) {
    const fs::path file = medien / "v.mp4";
    write_file(file, std::string(1000, 'v'));
    // publish() also writes the server-sync file, so the pass finds the package handed over
    // already and has no reason to ask for a second list.
    publish(file, prepare(file));
    auto jobs = sync_server_analyses(context, settings, root, worker());
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_TRUE((*jobs)[0].imported);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.second["action"] == "list"; }), 1);
}

TEST_F(ServerSync, ReadyJobsBeyondTheNewestHundredAreNotHandedOverAgain) {
    // One job more than the worker lists by default: the oldest is listed only when named. The
    // worker publishes them all in one interpreter, oldest first.
    std::vector<fs::path> files;
    std::vector<EditorDataEntry> entries;
    nlohmann::json requests = nlohmann::json::array();
    // The order matters: the script publishes in the order of this array, so v0 becomes the oldest
    // job, the one that falls out of the newest hundred.
    for (int i = 0; i < 101; ++i) {
        files.push_back(medien / ("v" + std::to_string(i) + ".mp4"));
        write_file(files.back(), "video " + std::to_string(i));
        entries.push_back(prepare(files.back()));
        nlohmann::json package = nlohmann::json::object();
        for (const auto& f : fs::directory_iterator(entries.back().folder))
            if (f.path().filename() != "source.json")
                package[f.path().filename().string()] = encode_base64(testing::read_file(f.path()));
        // These requests go straight to the script and not through worker(), so they carry the
        // analysis root themselves.
        requests.push_back({{"action", "publish"},
                            {"root", nas.analysisRoot},
                            {"source", files.back().string()},
                            {"expected", *local_file_identity(files.back())},
                            {"files", package}});
    }
    write_file(tmp / "publish.json", requests.dump());
    const fs::path script = testing::worker_script_path();
    // The script is loaded once and its request function called for each entry of publish.json;
    // the keys are printed as one array in the same order. The paths stand in single quotes, so
    // they must not contain any.
    const std::string run =
        "/usr/bin/python3 -c 'import json, runpy, sys\n"
        "worker = runpy.run_path(sys.argv[1])\n"
        "print(json.dumps([worker[\"request\"](r)[\"key\"] for r in json.load(open(sys.argv[2]))]))' '" +
        script.string() + "' '" + (tmp / "publish.json").string() + "' > '" + (tmp / "keys.json").string() + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const auto keys = nlohmann::json::parse(testing::read_file(tmp / "keys.json"));
    // One key for each file, which the loop below relies on when it pairs them by index.
    ASSERT_EQ(keys.size(), files.size());
    // Records each package as handed over under the name the pass looks for. The loop includes v0,
    // whose job a plain list does not show.
    for (std::size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(write_editor_data_file(entries[i], server_sync_file_name(nas, files[i].string()), keys[i].get<std::string>()));
    auto lists = [&] {
        return std::count_if(log.begin(), log.end(), [](const auto& e) { return e.second["action"] == "list"; });
    };
    // The log is cleared first, so the counts cover one pass. A failed ASSERT leaves only this
    // lambda, not the whole test.
    auto run_pass = [&](std::size_t listed) {
        log.clear();
        auto jobs = sync_server_analyses(context, settings, root, worker());
        ASSERT_TRUE(jobs) << jobs.error();
        EXPECT_EQ(jobs->size(), listed);
        for (const auto& job : *jobs) {
            // The id "sync" marks the entry that reports a failed pass, so its error text is
            // printed here.
            EXPECT_NE(job.serverId, "sync") << job.error.value_or("");
            EXPECT_TRUE(job.imported);
        }
        EXPECT_EQ(lists(), 1);
        // Together with the count of one list this shows that nothing else was sent, in particular
        // no publish.
        EXPECT_EQ(log.size(), 1u);
    };
    // The listing is what a plain list gives: the newest hundred.
    run_pass(100);
    // A run naming the oldest file lists it too, still from the one request.
    write_file(root / "current-run.json", nlohmann::json({{"sources", {files.front().string()}}}).dump());
    // The hundred newest jobs and v0, named by the run, make 101.
    run_pass(101);
}

TEST_F(ServerSync, ReadyJobsOfOneFileFetchItsMissingPackageOnce) {
    // Two ready jobs of the same file (published at two times of the same second, so both match
    // it) whose package here is incomplete, and a third file whose package is here already.
    const fs::path shared = medien / "v.mp4", kept = medien / "w.mp4";
    write_file(shared, std::string(2000, 'v'));
    write_file(kept, std::string(3000, 'w'));
    // This file is complete here and recorded as handed over, so it must not cause a fetch.
    publish(kept, prepare(kept));
    // The package is read from a scratch folder and not made with prepare(), which would put a
    // complete one into the shared file's entry.
    nlohmann::json package = nlohmann::json::object();
    {
        const fs::path scratch = tmp / "package";
        fs::remove_all(scratch);
        testing::write_ten_second_package(scratch);
        for (const auto& f : fs::directory_iterator(scratch))
            package[f.path().filename().string()] = encode_base64(testing::read_file(f.path()));
    }
    std::set<std::string> keys;
    // The times lie 0.1 and 0.7 seconds into the same second. The identity sent with each request
    // is read after the change, and the two jobs get different keys.
    for (long nanos : {100000000L, 700000000L}) {
        const timespec times[2] = {{1700000000, nanos}, {1700000000, nanos}};
        // The first time is the access time, the second the modification time; both are set alike.
        ASSERT_EQ(::utimensat(AT_FDCWD, shared.c_str(), times, 0), 0);
        auto r = worker()(nas, {{"action", "publish"},
                                {"source", shared.string()},
                                {"expected", *local_file_identity(shared)},
                                {"files", package}});
        ASSERT_TRUE(r) << r.error();
        keys.insert((*r)["key"].get<std::string>());
    }
    // Had both publishes led to one key, there would be a single job and the check for one fetch
    // would prove nothing.
    ASSERT_EQ(keys.size(), 2u);
    const auto entry = *editor_data_key(root, shared);
    // One file of the package is enough for the entry to exist here while has_complete_package()
    // still says no.
    ASSERT_TRUE(write_editor_data_file(entry, "video-info.json",
                                       *decode_base64(package["video-info.json"].get<std::string>())));
    ASSERT_FALSE(has_complete_package(entry));

    log.clear();
    auto jobs = sync_server_analyses(context, settings, root, worker());
    ASSERT_TRUE(jobs) << jobs.error();
    // The two jobs of the shared file and the one of the kept file.
    ASSERT_EQ(jobs->size(), 3u) << to_compact_json(*jobs).value();
    for (const auto& job : *jobs) EXPECT_TRUE(job.imported) << job.key << ": " << job.error.value_or("");
    std::vector<std::string> fetched;
    for (const auto& [id, request] : log)
        if (request["action"] == "fetch") fetched.push_back(request["key"].get<std::string>());
    // The first of the two brings the package; the second finds it here.
    ASSERT_EQ(fetched.size(), 1u);
    // Either job may come first, so the test accepts both keys.
    EXPECT_TRUE(keys.contains(fetched[0]));
    EXPECT_TRUE(has_complete_package(entry));
}

TEST_F(ServerSync, AnUnreachableServerAndAFailedPassAreEntriesOfTheirOwn) {
    const fs::path file = medien / "v.mp4";
    write_file(file, "v");
    // The package is prepared but not published, so no server-sync file exists for it.
    prepare(file);
    FileServerRequest failing = [](const remote::Server&, const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
        return std::unexpected(std::string("Dateiserver: weg"));
    };
    // The call still returns a value when each request fails: one entry for the server that could
    // not be reached and one for the pass itself, both with the same error text.
    auto jobs = sync_server_analyses(context, settings, root, failing);
    ASSERT_TRUE(jobs);
    // The text pins field order and number forms too: a missing source path is null, the
    // percentage a whole number and the creation time 0.0.
    EXPECT_EQ(to_compact_json(*jobs).value(),
              "[{\"serverId\":\"nas\",\"serverName\":\"NAS\",\"key\":\"\",\"filename\":\"\",\"sourcePath\":null,"
              "\"serverPath\":\"\",\"state\":\"offline\",\"stage\":\"Nicht erreichbar\",\"percent\":0,\"imported\":false,"
              "\"createdAt\":0.0,\"error\":\"Dateiserver: weg\"},"
              "{\"serverId\":\"sync\",\"serverName\":\"Analysesynchronisierung\",\"key\":\"\",\"filename\":\"\","
              "\"sourcePath\":null,\"serverPath\":\"\",\"state\":\"failed\",\"stage\":\"Wird erneut versucht\","
              "\"percent\":0,\"imported\":false,\"createdAt\":0.0,\"error\":\"Dateiserver: weg\"}]");
}

}  // namespace
}  // namespace lumarko
