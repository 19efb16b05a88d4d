// The analysis clean-up against the real worker script: a package of a moved file is offered
// once its replacement is verified on the server, and removed only when named.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "analysis_cleanup/analysis_cleanup.h"
#include "base/json/json.h"
#include "editor_data/editor_data.h"
#include "analysis_cleanup/fixtures.h"
#include "remote_editor/remote_editor.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using Cleanup = testing::AnalysisServer;

TEST_F(Cleanup, AMovedFilesOldPackageIsOfferedAndRemovedOnlyWhenNamed) {
    const fs::path old_file = medien / "Alt/v.mp4", new_file = medien / "Neu/v.mp4";
    write_file(old_file, std::string(200000, 'v'));
    // The entry belongs to the path before the move. The package lies under the data root and not
    // beside the video, so renaming the video leaves it behind.
    const auto old_entry = prepare(old_file);
    fs::create_directories(new_file.parent_path());
    // A rename keeps size and modification time, so the moved file still matches what the old
    // package was made from.
    fs::rename(old_file, new_file);
    const auto new_entry = prepare(new_file);
    // This makes the replacement verified on the server; without it nothing is offered, as the
    // next test shows.
    publish(new_file, new_entry);

    // With no keys named the run only lists, which the checks on the empty deleted list and the
    // still present folder confirm.
    auto listed = run_analysis_cleanup(context, settings, root, {}, worker());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->items.size(), 1u);
    const CleanupItem& item = listed->items[0];
    EXPECT_EQ(item.location, "Lokal");
    EXPECT_EQ(item.key, old_entry.folder.filename().string());
    EXPECT_EQ(item.source, old_file.string());
    EXPECT_EQ(item.replacement, new_file.string());
    std::uint64_t bytes = 0;
    // The offered size is the sum of the files in the entry's folder.
    for (const auto& f : fs::directory_iterator(old_entry.folder)) bytes += f.file_size();
    EXPECT_EQ(item.bytes, bytes);
    EXPECT_TRUE(listed->deleted.empty());
    EXPECT_TRUE(listed->errors.empty());
    EXPECT_TRUE(fs::exists(old_entry.folder));
    // The server was asked to list too, with no keys.
    EXPECT_EQ(log.back().second["action"], "cleanup");
    EXPECT_EQ(log.back().second["keys"], nlohmann::json::array());

    // A note beside the package keeps it.
    write_file(old_entry.folder / "notes.txt", "n");
    EXPECT_TRUE(run_analysis_cleanup(context, settings, root, {}, worker())->items.empty());
    fs::remove(old_entry.folder / "notes.txt");

    // A name is the location, a colon and the key. "Lokal:" removes here, while "nas:abc" reaches
    // the server as plain "abc", as the last check shows.
    auto removed = run_analysis_cleanup(context, settings, root, {"nas:abc", "Lokal:" + item.key}, worker());
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->deleted, std::vector<CleanupItem>{item});
    EXPECT_FALSE(fs::exists(old_entry.folder));
    EXPECT_TRUE(fs::exists(new_entry.folder));
    EXPECT_EQ(log.back().second["keys"], nlohmann::json::array({"abc"}));
}

TEST_F(Cleanup, NothingIsOfferedWithoutAVerifiedSingleReplacement) {
    const fs::path old_file = medien / "Alt/v.mp4", new_file = medien / "Neu/v.mp4";
    write_file(old_file, std::string(200000, 'v'));
    prepare(old_file);
    fs::create_directories(new_file.parent_path());
    fs::rename(old_file, new_file);
    const auto new_entry = prepare(new_file);
    // Not on the server: the lookup finds no ready job.
    EXPECT_TRUE(run_analysis_cleanup(context, settings, root, {}, worker())->items.empty());
    // From here the moved file alone would be offered as in the test above, so the empty result
    // below is due to the copy.
    publish(new_file, new_entry);
    // A second copy makes two replacements.
    const fs::path copy = medien / "Kopie/v.mp4";
    fs::create_directories(copy.parent_path());
    fs::copy_file(new_file, copy);
    // A copy gets a fresh modification time. Taking over the original's makes both files equally
    // good replacements, so neither can be chosen.
    fs::last_write_time(copy, fs::last_write_time(new_file));
    prepare(copy);
    EXPECT_TRUE(run_analysis_cleanup(context, settings, root, {}, worker())->items.empty());
}

TEST_F(Cleanup, AServerThatCannotBeAskedAddsItsNameAndText) {
    FileServerRequest failing = [](const remote::Server&, const nlohmann::json&) -> std::expected<nlohmann::json, std::string> {
        return std::unexpected(std::string("Dateiserver: \"weg\""));
    };
    auto r = run_analysis_cleanup(context, settings, root, {}, failing);
    // The run itself succeeds although the server failed; the failure is an entry in the errors.
    ASSERT_TRUE(r);
    // The prefix is the server's display name "NAS", not its id "nas".
    EXPECT_EQ(r->errors, std::vector<std::string>{"NAS: Dateiserver: \"weg\""});
    EXPECT_EQ(to_compact_json(*r).value(), "{\"items\":[],\"deleted\":[],\"errors\":[\"NAS: Dateiserver: \\\"weg\\\"\"]}");
}

}  // namespace
}  // namespace lumarko
