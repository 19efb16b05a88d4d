// Folder paths from outside: start_import registers only an absolute path to an existing folder
// without NUL; anything else is refused in German and leaves the catalogue and the scope alone.
// The other commands that need an existing folder refuse the same paths.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "base/progress.h"
#include "import_world.h"
#include "import/import.h"
#include "platform/asset_scope.h"
#include "support/harness.h"

using namespace lumarko;

namespace {

struct SourceRootRefusals : lumarko::testing::ImportWorld {
    void SetUp() override {
        ImportWorld::SetUp();
        // The base's ASSERT ends only its own SetUp, so a failure there has to be asked for here.
        if (HasFatalFailure()) return;
        std::ofstream(dir.path() / "datei.txt") << "x";
        // A link to itself exists as an entry but leads nowhere, and following it is an error of
        // its own. The command has to answer "not found" for it like for a missing folder.
        std::filesystem::create_symlink(dir.path() / "schleife", dir.path() / "schleife");
        // The scope belongs to the process, not to the fixture. It is emptied so that folders from
        // an earlier test do not count here.
        platform::set_scope_folders({});
    }

    std::int64_t roots() {
        auto db = open_catalog_connection(state->catalog_path);
        return *db->query_int("SELECT COUNT(*) FROM roots");
    }
};

TEST_F(SourceRootRefusals, StartImportRefusesEveryPathThatIsNoAbsoluteExistingFolder) {
    // The length is passed because the literal would otherwise end at its first NUL. Everything
    // before the NUL is the valid folder F, so code that cuts the text there would accept the
    // path.
    const std::string F_nul = F.string() + std::string("\0x", 2);
    // Each path comes with its exact reply. A relative path is turned down for its form, before
    // the question whether the folder exists: "." does exist and is still refused.
    struct Case {
        std::string path;
        std::string reply;
    } cases[] = {
        {"", "Kein Ordner angegeben"},
        {"x", "Ungültiger Ordnerpfad (kein vollständiger Pfad): x"},
        {".", "Ungültiger Ordnerpfad (kein vollständiger Pfad): ."},
        {"..", "Ungültiger Ordnerpfad (kein vollständiger Pfad): .."},
        {std::string("a\0b", 3), "Ungültiger Ordnerpfad: er enthält ein Nullzeichen"},
        {F_nul, "Ungültiger Ordnerpfad: er enthält ein Nullzeichen"},
        {(dir.path() / "fehlt").string(), "Ordner nicht gefunden: " + (dir.path() / "fehlt").string()},
        {(dir.path() / "datei.txt").string(), "Ordner nicht gefunden: " + (dir.path() / "datei.txt").string()},
        {(dir.path() / "schleife").string(), "Ordner nicht gefunden: " + (dir.path() / "schleife").string()},
    };
    for (const auto& c : cases) {
        auto a = h.call("start_import", {{"path", c.path}});
        EXPECT_FALSE(a.ok) << c.path;
        EXPECT_EQ(a.reply, c.reply) << c.path;
        // The refusal comes before a job starts, so the status must not show one running.
        EXPECT_FALSE(snapshot_progress(state->import_status)->running) << c.path;
    }
    // Waits for background work to end, so that a root entered late would still be counted.
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(roots(), 0);
    EXPECT_TRUE(platform::scope_folders().empty());

    // The same folder, sent right, becomes the one root and enters the scope.
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(roots(), 1);
    // The scope held nothing before, so it must now contain F and nothing else.
    EXPECT_EQ(platform::scope_folders(), std::vector<std::filesystem::path>{F});
}

TEST_F(SourceRootRefusals, CommandsThatNeedAnExistingFolderRefuseRelativeAndNulPaths) {
    const std::string F_nul = F.string() + std::string("\0x", 2);
    // Only the folder argument is at fault in each case. The two moves with an empty list of
    // assets show that the folder is checked even when there is nothing to move.
    struct Case {
        const char* command;
        nlohmann::json args;
    } cases[] = {
        {"create_source_subfolder", {{"parentPath", "."}, {"name", "Neu"}}},
        {"create_source_subfolder", {{"parentPath", F_nul}, {"name", "Neu"}}},
        {"move_assets_to_folder", {{"assetIds", nlohmann::json::array()}, {"targetFolder", "."}}},
        {"move_assets_to_folder", {{"assetIds", nlohmann::json::array()}, {"targetFolder", F_nul}}},
        {"move_external_files_to_folder", {{"sourcePaths", {"/nirgends.jpg"}}, {"targetFolder", ".."}}},
        {"search_relocated_files", {{"folder", "/weg"}, {"searchFolder", F_nul}}},
        {"reassign_source_folder", {{"path", "/weg"}, {"destination", F_nul}}},
        {"manual_folder_watch_set", {{"path", F_nul}, {"enabled", true}, {"recursive", true}}},
    };
    for (const auto& c : cases) {
        auto a = h.call(c.command, c.args);
        EXPECT_FALSE(a.ok) << c.command << " " << c.args.dump();
        // The wording is left open here; the reply only has to be a text that can be shown.
        EXPECT_TRUE(a.reply.is_string()) << c.command;
    }
    // Had "." been taken as the parent, the new folder would stand in the test's working
    // directory.
    EXPECT_FALSE(std::filesystem::exists("Neu"));
    // This command is a question, so a bad path gets the answer false and not an error. The valid
    // folder below shows that it can also say true.
    EXPECT_FALSE(h.call("folder_is_available", {{"path", F_nul}}).reply.get<bool>());
    EXPECT_FALSE(h.call("folder_is_available", {{"path", "."}}).reply.get<bool>());
    EXPECT_TRUE(h.call("folder_is_available", {{"path", F.string()}}).reply.get<bool>());
    EXPECT_EQ(roots(), 0);
}

}  // namespace
