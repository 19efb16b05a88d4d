// The synchronisation pass against the real worker script: the relocation clean-up after a
// reassigned folder (at most once a minute), the pending list it leaves, and the job list.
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
    const std::string old_key = publish(old_file, old_entry);
    fs::create_directories(new_file.parent_path());
    fs::rename(old_file, new_file);
    ASSERT_EQ(relocate_editor_data(root, (medien / "Alt").string(), (medien / "Neu").string()), 1u);
    const auto new_entry = *editor_data_key(root, new_file);
    const std::string new_key = publish(new_file, new_entry);

    auto jobs = sync_server_analyses(settings, root, worker());
    ASSERT_TRUE(jobs) << jobs.error();
    EXPECT_FALSE(fs::exists(old_entry.folder));
    EXPECT_TRUE(fs::exists(new_entry.folder));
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
        list.push_back({{"replacement", "/x/b.mp4"}, {"source", "/x/a.mp4"}});
        return list;
    }));
    log.clear();
    ASSERT_TRUE(sync_server_analyses(settings, root, worker()));
    for (const auto& [id, request] : log) EXPECT_NE(request["action"], "cleanup");
    EXPECT_EQ(read_pending_relocations(root).size(), 1u);
}

TEST_F(ServerSync, OneListPerStoreWhenNothingWasHandedOver) {
    const fs::path file = medien / "v.mp4";
    write_file(file, std::string(1000, 'v'));
    publish(file, prepare(file));
    auto jobs = sync_server_analyses(settings, root, worker());
    ASSERT_TRUE(jobs) << jobs.error();
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_TRUE((*jobs)[0].imported);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& e) { return e.second["action"] == "list"; }), 1);
}

TEST_F(ServerSync, AnUnreachableServerAndAFailedPassAreEntriesOfTheirOwn) {
    const fs::path file = medien / "v.mp4";
    write_file(file, "v");
    prepare(file);
    FileServerRequest failing = [](const remote::Server&, const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
        return std::unexpected(std::string("Dateiserver: weg"));
    };
    auto jobs = sync_server_analyses(settings, root, failing);
    ASSERT_TRUE(jobs);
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
