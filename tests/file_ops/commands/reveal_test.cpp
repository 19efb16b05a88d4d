// Showing assets and the saved catalogue in the file manager, choosing a program, and the
// commands this platform refuses.
#include <fstream>

#include "catalogue/internal.h"
#include "file_ops/file_ops.h"
#include "support/collections_fixture.h"

using namespace lumarko;
using collfx::Collections;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A gdbus first on PATH that records its arguments, one a line.
struct Reveal : Collections {
    // Absent until the script first runs, so its absence shows that no gdbus call was made.
    fs::path log;
    void SetUp() override {
        Collections::SetUp();
        fs::create_directories(dir / "bin");
        log = dir / "gdbus.args";
        // The redirection truncates the log on each run, so it holds the last call only. An empty
        // argument still gives a line and keeps its index.
        std::ofstream(dir / "bin" / "gdbus") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                                            << log.string() << "'\n";
        // Without the execute bit the PATH search would pass over this script and go on to
        // /usr/bin.
        fs::permissions(dir / "bin" / "gdbus", fs::perms::owner_all);
        setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    }
    std::vector<std::string> recorded() {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
};

}  // namespace

TEST_F(Reveal, AssetAndSavedCatalogueAreShownSelected) {
    auto id = add_asset("/data/Bilder/Bild mit Leerzeichen.jpg");
    // Has to come before the first successful call, which creates the log.
    EXPECT_EQ(fails("reveal_asset_in_finder", {{"id", 999}}), "Query returned no rows");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(ok("reveal_asset_in_finder", {{"id", id}}), nullptr);
    // Guards the indexing below: 7 is the method, 8 the list of URIs. In the URI a space becomes
    // %20 while the slashes stay.
    ASSERT_EQ(recorded().size(), 10u);
    EXPECT_EQ(recorded()[7], "org.freedesktop.FileManager1.ShowItems");
    EXPECT_EQ(recorded()[8], "['file:///data/Bilder/Bild%20mit%20Leerzeichen.jpg']");

    EXPECT_EQ(fails("reveal_saved_catalog_in_finder", json::object()),
              "Der aktuelle Katalog wurde noch nicht extern gespeichert");
    ASSERT_TRUE(set_catalog_meta(db, "saved_path", std::string_view("/backup/Mein Katalog.sqlite3")));
    EXPECT_EQ(ok("reveal_saved_catalog_in_finder"), nullptr);
    EXPECT_EQ(recorded()[8], "['file:///backup/Mein%20Katalog.sqlite3']");

    // A folder is opened itself, hence ShowFolders instead of ShowItems.
    EXPECT_EQ(ok("reveal_folder_in_finder", {{"path", "/data/Bilder"}}), nullptr);
    EXPECT_EQ(recorded()[7], "org.freedesktop.FileManager1.ShowFolders");
}

// Uses the plain fixture, as nothing here should reach gdbus.
TEST_F(Collections, OpenWithDialogAndRefusedCommands) {
    h.shell().queue_dialog_answer(std::vector<std::string>{"/usr/bin/gimp"});
    EXPECT_EQ(ok("choose_open_with_app"), "/usr/bin/gimp");
    // An empty answer is a cancelled dialog: the command succeeds with null.
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(ok("choose_open_with_app"), nullptr);
    json dialog = json::parse(h.lines().back())["dialog"];
    EXPECT_EQ(dialog["title"], "App für ‚Öffnen mit‘ wählen");
    EXPECT_EQ(dialog["filters"], json::parse(R"([{"name":"Programme","extensions":[]}])"));

    // Refused before this test adds an asset, so the answer does not hang on id 1.
    EXPECT_EQ(fails("share_asset_with", {{"id", 1}, {"destination", "email"}}),
              "Teilen über macOS-Dienste ist nur unter macOS verfügbar.");
    auto id = add_asset("/data/a.jpg");
    // The row is looked up before the platform refusal: an unknown id gives the query's error, a
    // known one the refusal.
    EXPECT_EQ(fails("copy_asset_file", {{"id", 999}}), "Query returned no rows");
    EXPECT_EQ(fails("copy_asset_file", {{"id", id}}), "Dateien kopieren wird unter Linux noch nicht unterstützt.");
}
