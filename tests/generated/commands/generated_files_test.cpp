// Files the program writes: cataloguing on the spot, the place after the source, metadata
// inheritance, output names, the thumbnail pass's start command and the iPhone commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "app/jobs.h"
#include "image_edit/image_edit.h"
#include "platform/asset_scope.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::CatalogueWorld;

// Reports a failed registration without ending the test and then returns 0. Callers that put the
// id into further statements check for 0 first where it matters.
std::int64_t must_register(CatalogueWorld& w, CatalogConnection& db, const fs::path& file) {
    auto id = register_generated_file(w.h.app(), db, catalog_paths_of(w.state()), file);
    EXPECT_TRUE(id) << (id ? "" : id.error());
    return id ? *id : 0;
}

// Returns the first column in the order of the query, so callers have to put the ORDER BY into the
// SQL. A failed query is reported and gives an empty list.
std::vector<std::int64_t> order_of(CatalogConnection& db, const std::string& sql) {
    auto rows = db.query_rows(sql, {}, [](const Row& r) -> SqlResult<std::int64_t> { return r.integer(0); });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<std::int64_t>{};
}

// Follows one picture through the whole path: register the source, reserve an output name, write
// the result, register it, link it to the source, then register it again both unchanged and
// changed.
TEST(GeneratedFiles, RegisteredFileIsCataloguedWithThumbnailAndStandsAfterItsSource) {
    CatalogueWorld w;
    const fs::path photos = w.home / "photos";
    fs::create_directories(photos);
    testing::write_jpeg(testing::noise(400, 300), photos / "A.jpg");
    testing::write_jpeg(testing::noise(400, 300), photos / "IMG_7.JPG");
    testing::write_jpeg(testing::noise(400, 300), photos / "B.jpg");
    auto db = w.db();
    // A file outside every root makes its folder a root.
    const auto a = must_register(w, db, photos / "A.jpg");
    EXPECT_EQ(*db.query_opt_text("SELECT path FROM roots"), photos.string());
    const auto src = must_register(w, db, photos / "IMG_7.JPG");
    const auto b = must_register(w, db, photos / "B.jpg");
    // The second and third file lie in the root that the first one created, so no further root
    // appears.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM roots"), 1);

    ASSERT_TRUE(db.execute("INSERT INTO nodes(id, name, created_at) VALUES(5, 'Urlaub', 0)"));
    ASSERT_TRUE(db.execute("INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(5, 0, 0)"));
    // The members stand at 0, 1, 2 in the collection but at 0, 10, 20 in the slideshow. The gaps
    // reveal whether linking shifts positions or numbers them afresh.
    for (auto [id, pos] : {std::pair{a, 0}, {src, 1}, {b, 2}}) {
        ASSERT_TRUE(db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(5, ?1, 0, ?2)",
                               sql_params(id, pos)));
        ASSERT_TRUE(db.execute("INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(5, ?1, ?2)",
                               sql_params(id, pos * 10)));
    }
    // Sets fields the derived file cannot bring along itself, so finding them there later proves
    // that they were copied.
    ASSERT_TRUE(db.execute("UPDATE assets SET rating=4, keywords='Meer', camera_make=NULL, gps_latitude=48.5 WHERE id=?1",
                           sql_params(src)));

    // The answer is also a reservation: an empty place is not enough, the file is created under
    // that name. The picture is then written over it.
    auto out = next_edit_output_path(photos / "IMG_7.JPG", "scale");
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, photos / "IMG_7-scale.jpg");
    testing::write_jpeg(testing::noise(200, 150), *out);
    const auto derived = must_register(w, db, *out);
    // Stops here on failure, because the statements below build their conditions from this id.
    ASSERT_NE(derived, 0);
    auto thumb = db.query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(derived));
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_TRUE(fs::is_regular_file(**thumb));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE width=200 AND height=150 AND thumbnail_version=2 AND id=" +
                      std::to_string(derived)), 1);
    // Registration also leaves an analysis row with a visual hash, so no separate pass is needed
    // before the new picture has one.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash IS NOT NULL AND asset_id=" +
                      std::to_string(derived)), 1);

    // The derived asset takes the position after its source, and what stood behind moves up by
    // one. In the collection the source is at 1, so it gets 2 and b goes from 2 to 3. In the
    // slideshow the source is at 10, so it gets 11 and b goes from 20 to 21.
    ASSERT_TRUE(link_derived_to_source(db, src, derived));
    const std::string members = "SELECT asset_id FROM node_assets WHERE node_id=5 ORDER BY position";
    const std::string shown = "SELECT asset_id FROM slideshow_project_assets WHERE collection_id=5 ORDER BY position";
    const std::vector<std::int64_t> expected = {a, src, derived, b};
    EXPECT_EQ(order_of(db, members), expected);
    EXPECT_EQ(order_of(db, "SELECT position FROM node_assets WHERE node_id=5 ORDER BY position"),
              (std::vector<std::int64_t>{0, 1, 2, 3}));
    EXPECT_EQ(order_of(db, "SELECT position FROM slideshow_project_assets WHERE collection_id=5 ORDER BY position"),
              (std::vector<std::int64_t>{0, 10, 11, 21}));
    EXPECT_EQ(order_of(db, shown), expected);
    // Rating, keywords and coordinates come from the source, while the width stays the derived
    // picture's own 200.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE rating=4 AND keywords='Meer' AND gps_latitude=48.5 "
                      "AND camera_make IS NULL AND width=200 AND id=" + std::to_string(derived)), 1);

    // A second link finds the derived asset in the collection and leaves everything as it is.
    ASSERT_TRUE(link_derived_to_source(db, src, derived));
    EXPECT_EQ(order_of(db, "SELECT position FROM slideshow_project_assets WHERE collection_id=5 ORDER BY position"),
              (std::vector<std::int64_t>{0, 10, 11, 21}));
    // Three original members and one derived asset; a repeated link must not add a fifth row.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM node_assets"), 4);

    // An unchanged file answers its id without a new thumbnail.
    fs::remove(**thumb);
    ASSERT_TRUE(db.execute("UPDATE assets SET thumb_path=?1 WHERE id=?2", sql_params(**thumb, derived)));
    fs::path kept = **thumb;
    // A picture 20 pixels wide stands in as a marker. Rendering again would overwrite it, so
    // finding width 20 afterwards shows that the thumbnail was left alone.
    testing::write_jpeg(testing::noise(20, 20), kept);
    EXPECT_EQ(must_register(w, db, *out), derived);
    EXPECT_EQ(testing::load(kept).width(), 20);

    auto size = asset_dimensions(db, derived, *out);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (std::pair<std::int64_t, std::int64_t>{200, 150}));
    // A stored width of 0 is not taken as a size, so the answer comes from the file, which by then
    // measures 60 by 40. An unknown id falls back to the file in the same way, and with neither
    // row nor file the call fails.
    ASSERT_TRUE(db.execute("UPDATE assets SET width=0 WHERE id=?1", sql_params(derived)));
    testing::write_jpeg(testing::noise(60, 40), *out);
    EXPECT_EQ(*asset_dimensions(db, derived, *out), (std::pair<std::int64_t, std::int64_t>{60, 40}));
    EXPECT_EQ(*asset_dimensions(db, 9999, *out), (std::pair<std::int64_t, std::int64_t>{60, 40}));
    EXPECT_FALSE(asset_dimensions(db, 9999, photos / "missing.jpg"));

    // A changed file is refreshed and gets a new thumbnail.
    EXPECT_EQ(must_register(w, db, *out), derived);
    EXPECT_EQ(w.count("SELECT width FROM assets WHERE id=" + std::to_string(derived)), 60);
    EXPECT_EQ(testing::load(kept).width(), 60);
}

// A name holding "\" is stored and looked up under its own key, so a second registration finds it.
TEST(GeneratedFiles, SecondRegistrationFindsTheRowByItsPathKey) {
    CatalogueWorld w;
    const fs::path folder = w.home / "out";
    fs::create_directories(folder);
    // The literal holds one backslash, which is an ordinary character in a file name here. If
    // storing and looking up formed the key differently, the second call would add another row.
    const fs::path file = folder / "Bild\\1.jpg";
    testing::write_jpeg(testing::noise(40, 40), file);
    auto db = w.db();
    const auto id = must_register(w, db, file);
    ASSERT_NE(id, 0);
    EXPECT_EQ(must_register(w, db, file), id);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 1);
}

TEST(GeneratedFiles, TheNewRootOfAGeneratedFileEntersTheFileScope) {
    CatalogueWorld w;
    // The scope belongs to the process, not to the catalogue, so it is emptied before the test and
    // again at the end to keep other tests from seeing this folder.
    platform::set_scope_folders({});
    const fs::path folder = w.home / "ausgabe";
    fs::create_directories(folder);
    testing::write_jpeg(testing::noise(40, 40), folder / "neu.jpg");
    auto db = w.db();
    ASSERT_NE(must_register(w, db, folder / "neu.jpg"), 0);
    EXPECT_EQ(platform::scope_folders(), std::vector<fs::path>{folder});
    platform::set_scope_folders({});
}

TEST(GeneratedFiles, SkippedOrUnrenderableFilesFailAndKeepWhatWasWritten) {
    CatalogueWorld w;
    const fs::path folder = w.home / "out";
    fs::create_directories(folder);
    testing::write_jpeg(testing::noise(50, 50), folder / ".hidden.jpg");
    auto db = w.db();
    // Called directly, because must_register would report the expected failure as an error of the
    // test.
    auto hidden = register_generated_file(w.h.app(), db, catalog_paths_of(w.state()), folder / ".hidden.jpg");
    ASSERT_FALSE(hidden);
    EXPECT_EQ(hidden.error(), "Bild wurde nicht in den Katalog übernommen");
    // The folder became a root before the file was skipped, and that root remains despite the
    // failure.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM roots"), 1);

    // The row stays without thumbnail; the next registration renders again.
    testing::write_bytes(folder / "broken.jpg", "kein Bild");
    auto broken = register_generated_file(w.h.app(), db, catalog_paths_of(w.state()), folder / "broken.jpg");
    ASSERT_FALSE(broken);
    // The row was written before rendering failed, so an error from registration does not mean
    // that the catalogue is unchanged.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NULL AND filename='broken.jpg'"), 1);
    testing::write_jpeg(testing::noise(70, 30), folder / "broken.jpg");
    // The row without thumbnail is picked up again once the file is readable, and its width is now
    // that of the real picture.
    auto id = register_generated_file(w.h.app(), db, catalog_paths_of(w.state()), folder / "broken.jpg");
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL AND width=70 AND filename='broken.jpg'"), 1);

    // Linking a source without collections only copies the metadata.
    ASSERT_TRUE(db.execute("UPDATE assets SET rating=2 WHERE id=?1", sql_params(*id)));
    auto other = w.add(folder / "x.jpg", "");
    ASSERT_TRUE(link_derived_to_source(db, *id, other));
    EXPECT_EQ(w.count("SELECT rating FROM assets WHERE id=" + std::to_string(other)), 2);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM node_assets"), 0);
}

TEST(OutputNames, FirstFreeNameIsReservedBesideTheSource) {
    testing::TempDir dir;
    const fs::path src = dir / "IMG_7.JPG";
    // The names are the answers to repeated calls with the same arguments. They differ because
    // each answer creates its file and so takes that name.
    struct Case {
        fs::path source;
        std::string suffix;
        std::vector<std::string> names;  // successive answers
    };
    fs::create_directories(dir / "W-scale.jpg");  // a folder counts as taken
    // A suffix starting with an underscore is appended as it is, others get a hyphen. For _crop
    // the counter starts at once with _1, while _x first tries the bare name and then adds -1.
    // Only the last extension is cut off, so archive.tar.gz becomes archive.tar, and .hidden
    // counts as a name without extension.
    const std::vector<Case> cases = {
        {src, "scale", {"IMG_7-scale.jpg", "IMG_7-scale-1.jpg", "IMG_7-scale-2.jpg"}},
        {src, "_crop", {"IMG_7_crop_1.jpg", "IMG_7_crop_2.jpg"}},
        {src, "_x", {"IMG_7_x.jpg", "IMG_7_x-1.jpg"}},
        {src, "sharp-leicht", {"IMG_7-sharp-leicht.jpg"}},
        {dir / "archive.tar.gz", "scale", {"archive.tar-scale.jpg"}},
        {dir / ".hidden", "scale", {".hidden-scale.jpg"}},
        {dir / "W.png", "scale", {"W-scale-1.jpg"}},
    };
    for (const auto& c : cases)
        for (const auto& name : c.names) {
            auto out = next_edit_output_path(c.source, c.suffix);
            ASSERT_TRUE(out) << out.error();
            EXPECT_EQ(*out, dir.path() / name);
            EXPECT_TRUE(fs::is_regular_file(*out)) << name;
        }
    // Neither path has a file name from which an output folder and name could be formed.
    for (fs::path bad : {fs::path(""), fs::path("/")}) {
        auto out = next_edit_output_path(bad, "scale");
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error(), "Ausgabeordner konnte nicht bestimmt werden");
    }
    const fs::path cwd = fs::current_path();
    // A bare name is resolved against the working directory and a file is created there, so the
    // test moves into the temporary folder first. It moves back before the assertion, which could
    // otherwise leave the process in a folder that is deleted.
    fs::current_path(dir.path());
    auto bare = next_edit_output_path("IMG_9.JPG", "scale");
    fs::current_path(cwd);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, fs::path("IMG_9-scale.jpg"));
}

TEST(OutputNames, LastResortUsesTheSecondsAndNeverReplacesAFile) {
    testing::TempDir dir;
    testing::write_bytes(dir / "IMG_7-scale.jpg", "x");
    // Together with the plain name this takes the counters 1 to 9999, which forces the fallback to
    // the current seconds.
    for (int n = 1; n < 10'000; ++n) testing::write_bytes(dir / ("IMG_7-scale-" + std::to_string(n) + ".jpg"), "");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto out = next_edit_output_path(dir / "IMG_7.JPG", "scale");
    ASSERT_TRUE(out) << out.error();
    auto name = out->filename().string();
    ASSERT_TRUE(name.starts_with("IMG_7-scale-") && name.ends_with(".jpg")) << name;
    // The first 12 characters are the fixed part IMG_7-scale-, and stoll stops at the dot. The
    // clock may have moved on since now was read, hence at least and not equal.
    EXPECT_GE(std::stoll(name.substr(12)), now);
    EXPECT_EQ(fs::file_size(dir / "IMG_7-scale.jpg"), 1u);

    // With the seconds' name taken too, no name is given rather than an existing file.
    for (auto s = now; s < now + 30; ++s) testing::write_bytes(dir / ("IMG_7-scale-" + std::to_string(s) + ".jpg"), "keep");
    auto taken = next_edit_output_path(dir / "IMG_7.JPG", "scale");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Kein freier Name für die Ausgabedatei gefunden");
}

// Collects the progress messages in the order they were sent. Lines that are not JSON are skipped
// instead of throwing, as the parser is called with exceptions turned off.
std::vector<std::string> thumbnail_messages(CatalogueWorld& w) {
    std::vector<std::string> out;
    for (const auto& line : w.h.lines()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.contains("event") && j["event"] == "thumbnail-progress")
            out.push_back(j["payload"]["message"].get<std::string>());
    }
    return out;
}

TEST(StartCommands, StartsDuringARunQueueExactlyOneMoreRun) {
    CatalogueWorld w;
    // Large noise pictures keep the first run busy long enough for the later starts to arrive
    // while it is still working.
    for (int i = 0; i < 3; ++i) {
        auto file = w.home / ("big" + std::to_string(i) + ".png");
        testing::noise(3000, 3000).pngsave(file.c_str(), vips::VImage::option()->set("compression", 1));
        w.add(file, "");
    }
    // The first call starts a run. The three that follow fold into a single further run, and each
    // still gets the same empty answer at once.
    for (int i = 0; i < 4; ++i) {
        auto r = w.h.call("start_thumbnail_backfill");
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_TRUE(r.reply.is_null());
    }
    ASSERT_TRUE(w.h.wait_idle(std::chrono::seconds(120)));
    auto all = thumbnail_messages(w);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "Suche fehlende Vorschaubilder …");
    // The two texts mark the first run and the follow-up run. One of each means exactly two runs
    // for four starts, and the closing message shows that the second found nothing left to do.
    EXPECT_EQ(std::count(all.begin(), all.end(), "Suche fehlende Vorschaubilder …"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Prüfe während des Aktualisierens hinzugekommene Vorschaubilder …"), 1);
    EXPECT_EQ(all.back(), "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");

    // Another job kind has a lane of its own.
    auto address = w.h.call("start_location_address_backfill");
    EXPECT_TRUE(address.ok) << address.text;
    EXPECT_TRUE(address.reply.is_null());
    EXPECT_TRUE(w.h.wait_idle());
}

TEST(IPhoneCommands, AnswerTheMacOsMessageExceptForNoFiles) {
    CatalogueWorld w;
    const std::string mac = "Die iPhone-Ansicht ist nur unter macOS verfügbar.";
    struct Case {
        std::string command;
        nlohmann::json args;
        bool ok;
        nlohmann::json reply;
    };
    // An empty itemIds list is answered with 0 files, with or without a files list, before the
    // platform matters. As soon as one id is given, the same command gets the macOS message.
    const std::vector<Case> cases = {
        {"iphone_list_files", nlohmann::json::object(), false, mac},
        {"iphone_download_files", {{"itemIds", nlohmann::json::array()}, {"destination", "/t"}}, true, 0},
        {"iphone_download_files",
         {{"itemIds", nlohmann::json::array()}, {"destination", "/t"}, {"files", nlohmann::json::array()}}, true, 0},
        {"iphone_download_files", {{"itemIds", {"a"}}, {"destination", "/t"}}, false, mac},
        {"iphone_thumbnail", {{"itemId", "a"}, {"width", 64}, {"height", 64}}, false, mac},
        {"iphone_delete_files", {{"itemIds", {"a"}}}, false, mac},
    };
    for (const auto& c : cases) {
        auto r = w.h.call(c.command, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.command << " " << r.text;
        EXPECT_EQ(r.reply, c.reply) << c.command;
    }
    // Malformed arguments get the argument error, not the platform message.
    for (const nlohmann::json& args : {nlohmann::json{{"itemId", "a"}, {"width", "64"}, {"height", 64}},
                                       nlohmann::json{{"itemId", "a"}, {"width", 64}, {"height", 4294967296LL}},
                                       nlohmann::json{{"itemId", "a"}, {"width", 64}}}) {
        auto r = w.h.call("iphone_thumbnail", args);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.reply, mac) << args.dump();
    }
    // An empty list does not excuse the absent destination: the arguments are checked before the
    // short answer of 0 is given.
    auto no_dest = w.h.call("iphone_download_files", {{"itemIds", nlohmann::json::array()}});
    EXPECT_FALSE(no_dest.ok);
    EXPECT_NE(no_dest.reply, mac);
}

}  // namespace
}  // namespace lumarko
