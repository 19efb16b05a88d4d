// The show package: media in "pic" and "mp3", the running order, settings and show document,
// sync into the stored folder.
#include <sys/stat.h>

#include <fmt/format.h>

#include "show_world.h"
#include "slideshow/slideshow.h"

using namespace showfx;

namespace {

// Exports collections through the real command into a temporary folder and compares the resulting
// package with its sources, byte for byte where files are copied. Each test builds a collection
// from picture files, songs or bare catalogue rows, optionally opens it as a slideshow with
// order(), and then exports or syncs. An export takes its folder from a queued dialog answer,
// while a sync takes the folder stored by the last successful export, so it works only after the
// show has a project and has been exported once.
struct Export : ShowWorld {
    fs::path src = home / "src";
    fs::path pkg = home / "t" / "Show";

    json export_to(const fs::path& folder, std::int64_t node) {
        // The answer has to be queued first, because the command asks for the folder while it
        // runs.
        h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
        return ok("export_collection_slideshow", {{"nodeId", node}, {"sync", false}});
    }
    json sync(std::int64_t node) { return ok("export_collection_slideshow", {{"nodeId", node}, {"sync", true}}); }
    json last_dialog() {
        // Every output line is searched and later matches overwrite earlier ones, so the newest
        // dialog wins. Without one the result is a JSON null.
        json found;
        for (const auto& l : h.lines())
            if (auto j = json::parse(l); j.contains("dialog")) found = j["dialog"];
        return found;
    }
    std::int64_t song_file(const std::string& name) {
        fs::create_directories(src);
        EXPECT_TRUE(lumarko::testing::make_with_ffmpeg("-f lavfi -i sine=d=0.3 -c:a libmp3lame '" + (src / name).string() + "'"));
        return row(src / name);
    }
};

json transfer(const fs::path& path, int assets, int missing) {
    return {{"path", path.string()}, {"collections", 1}, {"assets", assets}, {"missing_assets", missing}};
}

TEST_F(Export, WritesThePackageAndSyncWritesOnlyWhatChanged) {
    auto show = collection("Sommer: am See");
    auto a = picture(src / "a.jpg"), lied = song_file("lied.mp3"), b = picture(src / "b.jpg"),
         gross = picture(src / "gross.jpg", 3600, 2400);
    members(show, {a, lied, b, gross});
    order(show);

    // The song counts as an asset too: three pictures and one song make 4.
    EXPECT_EQ(export_to(pkg, show), transfer(pkg, 4, 0));
    json dialog = last_dialog();
    EXPECT_EQ(dialog["kind"], "save_file");
    EXPECT_EQ(dialog["title"], "Zielort und Namen für Diaschau wählen");
    // The colon is replaced only in the suggested file name; show.json below keeps the
    // collection's real name.
    EXPECT_EQ(dialog["suggested_name"], "Sommer_ am See");

    // The song was the second member but is listed after all pictures. Only the picture above the
    // 2400 pixel limit gets the ".2400" name.
    EXPECT_EQ(read_file(pkg / "slideorder.txt"), "pic/a.jpg\npic/b.jpg\npic/gross.2400.jpg\nmp3/lied.mp3");
    EXPECT_EQ(read_file(pkg / "pic" / "a.jpg"), read_file(src / "a.jpg"));
    EXPECT_EQ(read_file(pkg / "mp3" / "lied.mp3"), read_file(src / "lied.mp3"));
    auto rendered = lumarko::testing::load(pkg / "pic" / "gross.2400.jpg");
    // The longer side is brought down to 2400 and the other follows in proportion: 3600x2400 times
    // 2/3 is 2400x1600.
    EXPECT_EQ(rendered.width(), 2400);
    EXPECT_EQ(rendered.height(), 1600);
    EXPECT_FALSE(fs::exists(pkg / "pic" / "gross.jpg"));
    EXPECT_EQ(read_file(pkg / "slideconfig.txt"),
              "Standzeit=6000\nBlendendauer=1000\nScaleStart=1.08\nScaleEnde=1.16\nBewegung=1\nStartbild=300\n"
              "Blendzeit=0\nBildLoop=0\nAudioLoop=1\nAudio=1\n");

    const std::string show_text = read_file(pkg / "show.json");
    const json doc = json::parse(show_text);
    EXPECT_EQ(show_text, doc.dump(2));  // nlohmann orders members by their bytes at every level
    // The same value appears as "Bewegung=1" in the settings file above, but the show document
    // keeps the decimal point.
    EXPECT_NE(show_text.find("\"bewegung\": 1.0"), std::string::npos) << show_text;
    EXPECT_EQ(doc["format"], "de.tovi.lumarko.slideshow");
    EXPECT_EQ(doc["name"], "Sommer: am See");
    EXPECT_EQ(doc["version"], 1);
    // For a rendered slide, file names the smaller copy while sourcePath still points to the
    // full-size original.
    EXPECT_EQ(doc["slides"], json::parse(fmt::format(R"([{{"file":"pic/a.jpg","sourcePath":"{0}/a.jpg"}},)"
                                                     R"({{"file":"pic/b.jpg","sourcePath":"{0}/b.jpg"}},)"
                                                     R"({{"file":"pic/gross.2400.jpg","sourcePath":"{0}/gross.jpg"}}])",
                                                     src.string())));
    EXPECT_EQ(doc["audio"], json::parse(fmt::format(R"([{{"file":"mp3/lied.mp3","sourcePath":"{}/lied.mp3"}}])", src.string())));
    EXPECT_EQ(doc["settings"]["bildLoop"], 0);
    EXPECT_FALSE(doc["settings"].contains("export_2400"));

    const json manifest = json::parse(read_file(pkg / "manifest.json"));
    EXPECT_EQ(manifest["format"], "de.tovi.lumarko.collection");
    EXPECT_EQ(manifest["collection"]["assets"].size(), 4u);
    // The export has remembered its folder in the project, which is what the syncs below rely on.
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects WHERE export_path=?1", sql_params(pkg.string())), 1);

    // Only the rendering differs in size from its source.
    EXPECT_EQ(sync(show), transfer(pkg, 1, 0));
    fs::remove_all(pkg / "mp3");
    // The rendering is written again as before, and the song is added because its copy is gone: 1
    // + 1 = 2. The sync also has to create the deleted folder again.
    EXPECT_EQ(sync(show), transfer(pkg, 2, 0));
    EXPECT_TRUE(fs::exists(pkg / "mp3" / "lied.mp3"));
}

TEST_F(Export, NamesDifferingOnlyInCaseGetANumberAndMissingFilesAreCounted) {
    auto show = collection("Namen");
    fs::create_directories(src / "x");
    auto upper = picture(src / "A.JPG"), lower = picture(src / "x" / "a.jpg"), gone = row(src / "weg.jpg"),
         clip = row(src / "clip.mp4"), m4a = row(src / "ton.m4a");
    // These two rows get a file behind them, while weg.jpg stays a row only. Of five members, four
    // are therefore exported and one is counted as missing.
    write_file(src / "clip.mp4", "not really a video");
    write_file(src / "ton.m4a", "audio bytes");
    members(show, {m4a, upper, gone, lower, clip});
    // Never opened as a slideshow: the whole collection with the default settings.
    EXPECT_EQ(export_to(pkg, show), transfer(pkg, 4, 1));
    // "a.jpg" would clash with "A.JPG" where case is ignored, so the later one gets "-1". The
    // video goes among the slides, and the missing file gets no line at all.
    EXPECT_EQ(read_file(pkg / "slideorder.txt"), "pic/A.JPG\npic/a-1.jpg\npic/clip.mp4\nmp3/ton.m4a");
    EXPECT_EQ(json::parse(read_file(pkg / "show.json"))["slides"].size(), 3u);
    // Exporting does not create a project, so there is nowhere to store the folder and the sync
    // below has to fail.
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects"), 0);
    EXPECT_EQ(fails("export_collection_slideshow", {{"nodeId", show}, {"sync", true}}), "Diese Show wurde noch nicht exportiert");
}

TEST_F(Export, FollowsTheActiveOrderAndTheProjectSettings) {
    auto show = collection("Auswahl");
    // These two sit on either side of the limit: a longer side of 2401 is rendered, one of exactly
    // 2400 is copied unchanged.
    auto p = picture(src / "p.jpg"), q = picture(src / "q.jpg"), big = picture(src / "big.jpg", 2401, 100),
         edge = picture(src / "edge.jpg", 2400, 2000);
    members(show, {p, q, big, edge});
    order(show);
    // q is left out, so three of the four members are exported, in this order and not the
    // collection's.
    ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {edge, big, p}}});
    EXPECT_EQ(export_to(pkg, show), transfer(pkg, 3, 0));
    EXPECT_EQ(read_file(pkg / "slideorder.txt"), "pic/edge.jpg\npic/big.2400.jpg\npic/p.jpg");

    json s = ok("slideshow_settings", {{"collectionId", show}});
    // With the flag off, big.jpg is copied under its own name despite its 2401 pixels.
    s["export_2400"] = false;
    s["scale_start"] = 0.5;
    s["bewegung"] = 0.25;
    s["bild_loop"] = true;
    ok("set_slideshow_settings", {{"collectionId", show}, {"settings", s}});
    auto other = home / "t" / "Zweite";
    EXPECT_EQ(export_to(other, show), transfer(other, 3, 0));
    EXPECT_EQ(read_file(other / "slideorder.txt"), "pic/edge.jpg\npic/big.jpg\npic/p.jpg");
    EXPECT_NE(read_file(other / "slideconfig.txt").find("ScaleStart=0.5\nScaleEnde=1.16\nBewegung=0.25\n"), std::string::npos);
    const json settings = json::parse(read_file(other / "show.json"))["settings"];
    EXPECT_EQ(settings["scaleStart"], 0.5);
    // Flags are numbers in the package, although the settings command takes and returns them as
    // booleans.
    EXPECT_EQ(settings["bildLoop"], 1);
    // The last export's folder is the one a sync writes to.
    EXPECT_EQ(sync(show), transfer(other, 0, 0));
}

TEST_F(Export, CancelledDialogWritesNothing) {
    auto show = collection("Leer");
    // An empty optional stands for a dialog closed without a choice.
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(fails("export_collection_slideshow", {{"nodeId", show}, {"sync", false}}), "Export abgebrochen");
    EXPECT_FALSE(fs::exists(pkg));
}

TEST_F(Export, EmptyCollectionGivesEmptyListsAndFolders) {
    auto show = collection("Leer");
    EXPECT_EQ(export_to(pkg, show), transfer(pkg, 0, 0));
    // Both media folders are created even when nothing goes into them.
    EXPECT_TRUE(fs::is_directory(pkg / "pic"));
    EXPECT_TRUE(fs::is_directory(pkg / "mp3"));
    EXPECT_EQ(read_file(pkg / "slideorder.txt"), "");
    const json doc = json::parse(read_file(pkg / "show.json"));
    // The lists must be present as empty arrays, not null or left out.
    EXPECT_EQ(doc["slides"], json::array());
    EXPECT_EQ(doc["audio"], json::array());
}

TEST_F(Export, LinksInThePackageAreReplacedNotWrittenThrough) {
    auto show = collection("Links");
    auto a = picture(src / "a.jpg");
    members(show, {a});
    fs::create_directories(pkg / "pic");
    write_file(home / "outside.txt", "keep");
    // One link sits where a picture goes and the other where a document goes, so both ways of
    // writing are covered. Writing through either would change outside.txt.
    fs::create_symlink(home / "outside.txt", pkg / "pic" / "a.jpg");
    fs::create_symlink(home / "outside.txt", pkg / "show.json");
    EXPECT_EQ(export_to(pkg, show), transfer(pkg, 1, 0));
    EXPECT_EQ(read_file(home / "outside.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(pkg / "pic" / "a.jpg"));
    EXPECT_FALSE(fs::is_symlink(pkg / "show.json"));
    EXPECT_EQ(read_file(pkg / "pic" / "a.jpg"), read_file(src / "a.jpg"));
    // No temporary file is left beside the package files.
    for (const auto& e : fs::recursive_directory_iterator(pkg))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST_F(Export, FailedWriteKeepsTheStoredFolder) {
    auto show = collection("Fehler");
    auto a = picture(src / "a.jpg");
    members(show, {a});
    order(show);
    export_to(pkg, show);
    auto other = home / "t" / "Kaputt";
    fs::create_directories(other / "show.json");  // a folder cannot be replaced by the document
    // The file inside keeps the folder from being empty, so a simple remove cannot clear the way
    // either.
    write_file(other / "show.json" / "inhalt", "x");
    h.shell().queue_dialog_answer(std::vector<std::string>{other.string()});
    std::string text = fails("export_collection_slideshow", {{"nodeId", show}, {"sync", false}});
    // Only the start of the error code part is compared, not the whole message.
    EXPECT_NE(text.find("(Fehlercode"), std::string::npos) << text;
    // The first folder is still the stored one, so a failed export does not redirect later syncs
    // to a half-written package.
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects WHERE export_path=?1", sql_params(pkg.string())), 1);
}

TEST(SlideConfig, DoublesAreWrittenShortestWithoutExponent) {
    lumarko::SlideshowSettings s;
    // Both values would normally be printed with an exponent. Written out, 1e-7 needs seven
    // decimals and 1e22 becomes a 1 followed by 22 zeros.
    s.scale_start = 1e-7;
    s.scale_ende = 1e22;
    s.bewegung = 0.1;
    s.audio = false;
    EXPECT_EQ(lumarko::format_slideconfig_text(s),
              "Standzeit=6000\nBlendendauer=1000\nScaleStart=0.0000001\nScaleEnde=10000000000000000000000\nBewegung=0.1\n"
              "Startbild=300\nBlendzeit=0\nBildLoop=0\nAudioLoop=1\nAudio=0\n");
}

}  // namespace
