// Reading show packages back: this program's own through "show.json", older ones through the
// running order, the "mp3" folder, the collection document and the settings file.
#include "show_world.h"
#include "slideshow/slideshow.h"

using namespace showfx;

namespace {

// Imports package folders through the real command and checks the collection, project order and
// settings that result. One package comes from this program's own export; the others are written
// by hand to show which file is consulted when, and how names are matched to catalogue rows.
// Imported shows are found again by their top-level name, so the naming rules are tested along
// with the content. As with the export, the folder is a dialog answer that must be queued before
// the command runs.
struct Import : ShowWorld {
    fs::path src = home / "src";

    json import_from(const fs::path& folder) {
        h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
        return ok("import_slideshow");
    }
    std::string import_fails(const fs::path& folder) {
        h.shell().queue_dialog_answer(std::vector<std::string>{folder.string()});
        return fails("import_slideshow");
    }
    std::int64_t top_level(const std::string& name) {
        // Matches the exact name among collections without a parent. Callers check for an id above
        // 0 before they use it.
        return number("SELECT id FROM nodes WHERE parent_id IS NULL AND name=?1", sql_params(name));
    }
    fs::path package(const std::string& name) {
        // Creates only the folder; each test adds just the files whose effect it wants to see.
        fs::path p = home / "pakete" / name;
        fs::create_directories(p);
        return p;
    }
};

json import_transfer(const fs::path& path, int assets, int missing) {
    return {{"path", path.string()}, {"collections", 1}, {"assets", assets}, {"missing_assets", missing}};
}

TEST_F(Import, OwnPackageComesBackWithItsOrderAndSettings) {
    auto show = collection("Sommer");
    auto a = picture(src / "a.jpg"), b = picture(src / "b.jpg"), c = picture(src / "c.jpg"), lied = row(src / "lied.mp3");
    write_file(src / "lied.mp3", "audio");
    members(show, {a, lied, b, c});
    order(show);
    // The song is placed second on purpose. Audio is moved behind the pictures, so the order to
    // come back is c, a, b, lied.
    ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {c, lied, a, b}}});
    json s = ok("slideshow_settings", {{"collectionId", show}});
    s["standzeit"] = 4321;
    s["bewegung"] = 0.5;
    s["bild_loop"] = true;
    s["export_2400"] = false;
    ok("set_slideshow_settings", {{"collectionId", show}, {"settings", s}});
    const fs::path pkg = home / "t" / "Show";
    h.shell().queue_dialog_answer(std::vector<std::string>{pkg.string()});
    ok("export_collection_slideshow", {{"nodeId", show}, {"sync", false}});
    // Frees the name "Sommer"; otherwise the import would get a numbered name and the lookup below
    // would miss it.
    ok("rename_collection", {{"nodeId", show}, {"name", "Sommer alt"}});
    // The older files are not consulted when the show document names members.
    write_file(pkg / "slideorder.txt", "pic/x.jpg");

    EXPECT_EQ(import_from(pkg), import_transfer(pkg, 4, 0));
    auto copy = top_level("Sommer");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(order(copy), json({c, a, b, lied}));
    json settings = ok("slideshow_settings", {{"collectionId", copy}});
    s["export_2400"] = true;  // not part of a package
    EXPECT_EQ(settings, s);
    // The new collection's own positions follow the show's order too, not the order a, lied, b, c
    // of the original collection.
    EXPECT_EQ(ints("SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position", sql_params(copy)),
              (std::vector<std::int64_t>{c, a, b, lied}));
    // The folder it was imported from is not taken over as export folder, so the copy has to be
    // exported once before it can be synced.
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects WHERE collection_id=?1 AND export_path IS NULL", sql_params(copy)), 1);
}

TEST_F(Import, SettingsFileAloneGivesAnEmptyShowNamedAfterItsFolder) {
    auto pkg = package("Alte Show");
    // Small times count as seconds, so 6 becomes 6000, and 2.5 is rounded to 3. Any nonzero flag
    // is true, as 0.1 shows, and spaces around key and value are ignored. The nan, inf and 1e999
    // entries leave the defaults in place, while "+2" is read as 2.0. Bewegung=1.5 ends as 1.0,
    // which is both its upper limit and its default.
    write_file(pkg / "slideconfig.txt", "Standzeit=6\r\nStartbild=2.5\nBewegung=1.5\nBildLoop=0.1\n Audio = 0\n"
                                        "# Kommentar\nBlendzeit=nan\nBlendendauer=inf\nScaleStart=1e999\nScaleEnde=+2\nohne Wert\n");
    EXPECT_EQ(import_from(pkg), import_transfer(pkg, 0, 0));
    auto id = top_level("Alte Show");
    ASSERT_GT(id, 0);
    EXPECT_EQ(ok("slideshow_settings", {{"collectionId", id}}),
              json::parse(R"({"standzeit":6000,"blendendauer":1000,"scale_start":1.08,"scale_ende":2.0,"bewegung":1.0,)"
                          R"("startbild":3,"blendzeit":0,"bild_loop":true,"audio_loop":true,"audio":false,"export_2400":true})"));
}

TEST_F(Import, TakenNameGetsTheNextFreeNumber) {
    // Importing one's own export while its collection still exists, also in another case.
    collection("Urlaub 2008");
    // Takes number 1 in another case. Names are compared without regard to case, so the first
    // import becomes "(2)" and the second "(3)".
    collection("urlaub 2008 (1)");
    auto pkg = package("Urlaub 2008");
    write_file(pkg / "slideconfig.txt", "Standzeit=4\n");
    EXPECT_EQ(import_from(pkg), transfer(pkg, 0, 0));
    auto copy = top_level("Urlaub 2008 (2)");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(ok("slideshow_settings", {{"collectionId", copy}})["standzeit"], 4000);
    EXPECT_EQ(import_from(pkg), transfer(pkg, 0, 0));
    EXPECT_GT(top_level("Urlaub 2008 (3)"), 0);
    // Only the two imported shows have a project; the collections made above were never opened.
    EXPECT_EQ(number("SELECT COUNT(*) FROM slideshow_projects"), 2);
}

TEST_F(Import, OlderPackageMatchesNamesThroughTheManifestAndTheCatalogue) {
    fs::create_directories(src / "eins");
    fs::create_directories(src / "zwei");
    auto via_manifest = row(src / "eins" / "Strand.jpg");
    auto unique = row(src / "Berg.JPG");
    // Two rows share this file name and the manifest does not say which is meant, so the line
    // counts as missing instead of picking one.
    row(src / "eins" / "doppelt.jpg");
    row(src / "zwei" / "doppelt.jpg");
    auto song = row(src / "lied.mp3");
    auto pkg = package("Alt");
    // "lied.mp3" is named twice (running order and "mp3"): one member, no failure.
    write_file(pkg / "slideorder.txt", "# Reihenfolge\n\npic\\strand.jpg\r\n  pic/berg.jpg  \ndoppelt.jpg\nfehlt.jpg\nmp3/lied.mp3\npic/\n");
    // Neither this folder nor the link below counts as a song, despite the ".mp3" ending. They are
    // not reported as missing either.
    fs::create_directories(pkg / "mp3" / "Unterordner.mp3");
    write_file(pkg / "mp3" / "lied.mp3", "x");
    fs::create_symlink(src / "lied.mp3", pkg / "mp3" / "link.mp3");
    write_file(pkg / "manifest.json",
               json{{"format", "egal"}, {"version", 1}, {"exported_at", 0},
                    {"collection", {{"name", "Alt"}, {"assets", json::array()},
                                    {"children", {{{"name", "Teil"}, {"children", json::array()},
                                                   {"assets", {{{"path", (src / "eins" / "Strand.jpg").string()},
                                                                {"filename", "Strand.jpg"}, {"width", nullptr},
                                                                {"height", nullptr}, {"file_size", 1}, {"modified_at", 0},
                                                                {"captured_at", nullptr}, {"rating", 0}, {"position", 0}}}}}}}}}}
                   .dump());
    // A show document with another format is ignored, its name with it.
    write_file(pkg / "show.json", R"({"format":"de.tovi.lumarko.slideshoW","name":"Falsch","slides":[{"sourcePath":"/x"}]})");

    // Found are Strand.jpg through the manifest, Berg.JPG as the only row of that name in any
    // case, and lied.mp3. Missing are the ambiguous doppelt.jpg, the unknown fehlt.jpg and "pic",
    // which is what the line "pic/" leaves as a name.
    EXPECT_EQ(import_from(pkg), import_transfer(pkg, 3, 3));
    auto id = top_level("Alt");
    ASSERT_GT(id, 0);
    EXPECT_EQ(order(id), json({via_manifest, unique, song}));
}

TEST_F(Import, AcceptedShowDocumentWithoutMembersStillNamesTheShow) {
    auto a = row(src / "a.jpg");
    auto pkg = package("Ordner");
    write_file(pkg / "show.json", R"({"format":"de.tovi.lumarko.slideshow","name":"  Benannt  ","slides":[],"audio":[],)"
                                  R"("settings":{"standzeit":6,"bildLoop":true,"audioLoop":0}})");
    // Consulted because both lists in the show document are empty; this line supplies the single
    // member.
    write_file(pkg / "slideorder.txt", "pic/a.jpg");
    EXPECT_EQ(import_from(pkg), import_transfer(pkg, 1, 0));
    // The document's name wins over the folder's name "Ordner", and the spaces around it are
    // trimmed.
    auto id = top_level("Benannt");
    ASSERT_GT(id, 0);
    EXPECT_EQ(order(id), json({a}));
    json s = ok("slideshow_settings", {{"collectionId", id}});
    EXPECT_EQ(s["standzeit"], 6);  // no seconds rule in the show document
    EXPECT_EQ(s["bild_loop"], false);  // a JSON true is no number
    EXPECT_EQ(s["audio_loop"], false);
}

TEST_F(Import, CancelledDialogCreatesNothing) {
    h.shell().queue_dialog_answer(std::nullopt);
    EXPECT_EQ(fails("import_slideshow"), "Import abgebrochen");
    EXPECT_EQ(number("SELECT COUNT(*) FROM nodes"), 0);
}

TEST(SlideOrderLines, NameIsTheLastComponent) {
    // Both kinds of slash separate components and the case of the name is kept. Comment lines,
    // blank lines and ".." give no name, while a trailing slash is dropped, so "pic/" yields
    // "pic".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"pic/a.jpg", "a.jpg"}, {"  C:\\Shows\\b.JPG ", "b.JPG"}, {"c.mp3", "c.mp3"}, {"# pic/x.jpg", std::nullopt},
        {"   ", std::nullopt},  {"pic/..", std::nullopt},         {"pic/", "pic"},
    };
    for (const auto& [line, name] : cases) EXPECT_EQ(lumarko::slideorder_line_file_name(line), name) << line;
}

}  // namespace
