// Files the user picks (catalogues, backups, collection manifests, analysis files, slideshow
// packages) that are a FIFO, a device or a huge sparse file are refused at once with a German
// reason: no command blocks or reads without end, and the next command is answered as usual.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_data.h"
#include "app/app_state.h"
#include "catalogue/catalogue.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;

struct PickedFiles : ::testing::Test {
    testing::TempDir home;
    testing::Harness h;
    fs::path fifo = home / "leitung";
    fs::path sparse = home / "riesig.json";

    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        auto ok = initialize_app_state(h.app());
        ASSERT_TRUE(ok) << (ok ? "" : ok.error());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::ofstream(sparse).close();
        fs::resize_file(sparse, std::uintmax_t{64} << 30);  // a hole: no room taken on the disk
    }

    // The picked file refused with a German text, and the core answering normally afterwards.
    void expect_refused(const std::string& command, const fs::path& picked, const std::string& why) {
        SCOPED_TRACE(command + " with " + picked.string());
        h.shell().queue_dialog_answer(std::vector<std::string>{picked.string()});
        auto a = h.call(command);
        EXPECT_FALSE(a.ok) << a.text;
        ASSERT_TRUE(a.reply.is_string()) << a.text;
        EXPECT_NE(a.reply.get<std::string>().find(why), std::string::npos) << a.text;
        auto next = h.call("catalog_info");
        EXPECT_TRUE(next.ok) << next.text;
    }
};

TEST_F(PickedFiles, FifosDevicesAndHugeFilesAreRefusedByEveryDialog) {
    const std::vector<std::string> dialogs = {"add_catalog", "replace_catalog", "replace_catalog_from_backup",
                                              "import_collection", "import_external_audio_analysis", "compare_catalog_backup"};
    for (const auto& command : dialogs) {
        expect_refused(command, fifo, "keine gewöhnliche Datei");
        expect_refused(command, "/dev/zero", "keine gewöhnliche Datei");
        expect_refused(command, sparse, "zu groß");
    }
    // Nothing of the refused files was taken in.
    auto db = open_catalog_connection(h.app().state()->catalog_path);
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM nodes"), 0);
}

TEST_F(PickedFiles, CollectionFolderWithAHugeOrEndlessManifestIsRefused) {
    const fs::path folder = home / "Sammlung.lumarko-collection";
    fs::create_directories(folder);
    fs::create_symlink(sparse, folder / "manifest.json");
    expect_refused("import_collection", folder, "zu groß");
    fs::remove(folder / "manifest.json");
    fs::create_symlink("/dev/zero", folder / "manifest.json");
    h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
    EXPECT_FALSE(h.call("import_collection").ok);
    EXPECT_TRUE(h.call("catalog_info").ok);
}

TEST_F(PickedFiles, SlideshowPackageFilesThatBlockOrNeverEndAreRefused) {
    struct Case {
        std::string file;
        fs::path target;
        std::string why;
    };
    const std::vector<Case> cases = {{"show.json", fifo, "keine gewöhnliche Datei"},
                                     {"show.json", "/dev/zero", "keine gewöhnliche Datei"},
                                     {"slideorder.txt", fifo, "keine gewöhnliche Datei"},
                                     {"manifest.json", sparse, "zu groß"}};
    int n = 0;
    for (const auto& c : cases) {
        const fs::path package = home / ("Paket-" + std::to_string(n++));
        fs::create_directories(package);
        fs::create_symlink(c.target, package / c.file);
        expect_refused("import_slideshow", package, c.why);
    }
    auto db = open_catalog_connection(h.app().state()->catalog_path);
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM nodes"), 0);
}

}  // namespace
}  // namespace lumarko
