// The folder import through start_import: the walk's choices, the stored facts, the progress
// messages, refresh, refusal of a second start, cancel, and other writers during a run.
#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "import_world.h"
#include "import/import.h"
#include "app/app_state.h"
#include "base/progress.h"
#include "support/harness.h"

using namespace lumarko;

namespace {

struct FolderImportTest : lumarko::testing::ImportWorld {

    // Fills a folder with n small JPEGs named prefix0.jpg, prefix1.jpg and so on. copy_file throws
    // if the target exists, so a second call for the same folder needs another prefix.
    void copies(const std::filesystem::path& folder, int n, const std::string& prefix = "p") {
        std::filesystem::create_directories(folder);
        // The model lies beside F, not in it, so importing F does not count it.
        auto model = (dir.path() / "model.jpg").string();
        if (!std::filesystem::exists(model)) testfx::write_jpeg(model, 8, 8);
        for (int i = 0; i < n; ++i)
            std::filesystem::copy_file(model, folder / (prefix + std::to_string(i) + ".jpg"));
    }
};

// One byte is enough for files that the walk should pass over by name; missing parent folders are
// created.
void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

}  // namespace

// Three of the six files count: a.jpg, b.png and sub/d.jpg. The text file, the hidden file and the
// one under __MACOSX are passed over and are not counted as errors either.
TEST_F(FolderImportTest, ImportsTheMediaFilesWithTheirFacts) {
    testfx::write_jpeg((F / "a.jpg").string(), 20, 10);
    testfx::write_acceptance_exif((F / "a.jpg").string());
    // JPEG data under a .png name: the walk takes it as a media file all the same.
    testfx::write_jpeg((F / "b.png").string(), 4, 4);
    std::filesystem::create_directories(F / "sub");
    testfx::write_jpeg((F / "sub" / "d.jpg").string(), 4, 4);
    touch(F / "notes.txt");
    touch(F / ".x.jpg");
    touch(F / "__MACOSX" / "c.jpg");

    auto answer = h.call("start_import", {{"path", F.string()}});
    ASSERT_TRUE(answer.ok) << answer.text;
    // The command answers as soon as the import has started; the outcome arrives through the
    // progress, which wait_done reads.
    EXPECT_EQ(answer.text, "null");
    auto done = wait_done();
    EXPECT_EQ(done.message, "Import abgeschlossen: 3 neu, 0 unverändert, 0 Fehler; 3 Vorschauaufträge im Hintergrund");
    EXPECT_FALSE(done.cancelled);

    auto c = db();
    auto st = c.prepare("SELECT captured_at, aperture, shutter, focal_length, iso, gps_latitude, camera_make "
                        "FROM assets WHERE filename='a.jpg'");
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
    // 1626287405 is 2021-07-14 18:30:05 UTC.
    EXPECT_EQ(*st->integer(0), 1626287405);
    EXPECT_EQ(*st->text(1), "f/2.8");
    EXPECT_EQ(*st->text(2), "1/125 s");
    EXPECT_EQ(*st->text(3), "50 mm");
    EXPECT_EQ(*st->text(4), "100");
    EXPECT_DOUBLE_EQ(*st->real(5), 48.14073333333333);
    EXPECT_EQ(*st->text(6), "Canon");
    EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM assets"), 3);
    EXPECT_EQ(*c.query_opt_text("SELECT display_name FROM roots"), "F");
    // sub holds media and stays; __MACOSX was registered and taken out again.
    EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM catalog_folders WHERE path=?1", sql_params((F / "sub").string())), 1);
    // The one row is sub: F itself is stored in roots and not here.
    EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM catalog_folders"), 1);

    // The messages are looked up one by one, so their order is left open, except that the closing
    // message must come last.
    auto m = messages();
    ASSERT_GE(m.size(), 5u);
    EXPECT_NE(std::find(m.begin(), m.end(), "3 Dateien gefunden"), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "3 neue Dateien; 0 bereits katalogisiert"), m.end());
    EXPECT_NE(std::find(m.begin(), m.end(), "Katalogisiere neue Dateien – 3 von 3"), m.end());
    EXPECT_EQ(m.back(), done.message);
}

// The file servers' step is the program's service; a fake stands in for it here.
TEST_F(FolderImportTest, TheServersStepSeesTheNewFilesAndItsFailuresAreNotImported) {
    copies(F, 2);
    std::vector<std::string> offered;
    std::filesystem::path caches;
    // Set before the start, so the import finds it. The lambda writes to locals of this test by
    // reference; wait_done returns once the core is idle, and only then are they read.
    h.app().services().prepare_folder_on_servers =
        [&](JobContext&, const std::filesystem::path& catalog_caches_dir, const std::vector<std::string>& files,
            ProgressSlot&, const std::atomic<bool>&) -> std::expected<std::map<std::string, std::string>, std::string> {
        caches = catalog_caches_dir;
        offered = files;
        // A directory walk has no fixed order, so the list is sorted before it is compared.
        std::sort(offered.begin(), offered.end());
        // The answer maps a failed path to its reason. p1.jpg was offered but failed, so it counts
        // as an error, gets no row, and its reason ends the closing message.
        return std::map<std::string, std::string>{{(F / "p1.jpg").string(), "Prüfsumme weicht ab"}};
    };
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    EXPECT_EQ(wait_done().message,
              "Import abgeschlossen: 1 neu, 0 unverändert, 1 Fehler; 1 Vorschauauftrag im Hintergrund · Dateiserver: "
              "Prüfsumme weicht ab");
    EXPECT_EQ(offered, (std::vector<std::string>{(F / "p0.jpg").string(), (F / "p1.jpg").string()}));
    EXPECT_EQ(caches, state->catalog_caches_dir);
    EXPECT_EQ(*db().query_int("SELECT COUNT(*) FROM assets WHERE filename='p1.jpg'"), 0);
    EXPECT_EQ(*db().query_int("SELECT COUNT(*) FROM assets WHERE filename='p0.jpg'"), 1);
}

TEST_F(FolderImportTest, RefreshImportsOnlyWhatIsNew) {
    // The first run stores d0.jpg; e0.jpg is added later, so the refresh meets one known and one
    // new file.
    copies(F / "sub", 1, "d");
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    wait_done();
    copies(F / "sub", 1, "e");
    auto answer = h.call("start_import", {{"path", (F / "sub").string()}, {"refresh", true}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(wait_done().message,
              "Import abgeschlossen: 1 neu, 1 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund");
    // Refreshing a subfolder works within the root F and does not make sub a root of its own.
    EXPECT_EQ(*db().query_int("SELECT COUNT(*) FROM roots"), 1);

    // This folder lies outside F. The start is still accepted, and the refusal arrives as the
    // import's last progress message.
    ASSERT_TRUE(h.call("start_import", {{"path", (dir.path() / "woanders").string()}, {"refresh", true}}).ok);
    EXPECT_EQ(wait_done().message, "Importfehler: Ordner liegt nicht in einem Source-Root");
}

// The refresh must tell apart what comes from the file (camera, date, size, thumbnail) and what
// comes from the user (rating, keywords, manual date, node membership). The first is replaced for
// a.jpg and the second is kept.
TEST_F(FolderImportTest, RefreshReadsAChangedFileAgainAndKeepsTheUsersFacts) {
    const auto a = F / "a.jpg";
    testfx::write_jpeg(a.string(), 20, 10);
    testfx::write_acceptance_exif(a.string());
    testfx::write_jpeg((F / "b.jpg").string(), 4, 4);
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    wait_done();
    auto read_bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::int64_t id = 0;
    std::string thumb, old_thumb;
    {
        auto c = db();
        id = *c.query_int("SELECT id FROM assets WHERE filename='a.jpg'");
        thumb = c.query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id))->value_or("");
        ASSERT_TRUE(std::filesystem::exists(thumb)) << thumb;
        // The old bytes are read now, because the new thumbnail may be written to the same path.
        old_thumb = read_bytes(thumb);
        // The value 1 in metadata_indexed_at marks b.jpg: reading that file again would overwrite
        // it.
        ASSERT_TRUE(c.exec("UPDATE assets SET rating=4, keywords='Meer', manual_captured_date='05.2010' WHERE filename='a.jpg';"
                           "UPDATE assets SET metadata_indexed_at=1 WHERE filename='b.jpg';"
                           "INSERT INTO nodes(id, name, created_at) VALUES (1, 'Urlaub', 1);"
                           "INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 1, id, 1 FROM assets WHERE filename='a.jpg'"));
    }
    // Another picture under the same name, with another date and camera, a second later.
    const auto before = std::filesystem::last_write_time(a);
    testfx::write_jpeg(a.string(), 10, 30);
    // Needs exiftool on the machine; without it the command fails and the test stops here. With
    // -overwrite_original no backup copy is left in F for the refresh to meet.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -DateTimeOriginal='2023:01:02 03:04:05' -Make=Nikon "
                           "-Model=Z6 '" + a.string() + "'").c_str()),
              0);
    // The rewrite may fall within the same second as the first version. Moving the time two
    // seconds on makes the change visible even when whole seconds are compared.
    std::filesystem::last_write_time(a, before + std::chrono::seconds(2));

    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}, {"refresh", true}}).ok);
    wait_done();
    auto c = db();
    EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM assets"), 2);
    // The row is updated in place: with a new id, the link in node_assets would no longer lead to
    // this picture.
    EXPECT_EQ(*c.query_int("SELECT id FROM assets WHERE filename='a.jpg'"), id);
    // 1672628645 is 2023-01-02 03:04:05 UTC, so the EXIF time, which has no zone, is counted as
    // UTC. Joining with || gives NULL as soon as one part is NULL, so a single lost value fails
    // the whole comparison.
    EXPECT_EQ(*c.query_opt_text("SELECT camera_make || '|' || camera_model || '|' || captured_at || '|' || width || 'x' || "
                                "height || '|' || rating || '|' || keywords || '|' || manual_captured_date FROM assets "
                                "WHERE id=?1",
                                sql_params(id)),
              "Nikon|Z6|1672628645|10x30|4|Meer|05.2010");
    EXPECT_EQ(*c.query_int("SELECT COUNT(*) FROM node_assets WHERE node_id=1 AND asset_id=?1", sql_params(id)), 1);
    EXPECT_EQ(*c.query_int("SELECT file_size FROM assets WHERE id=?1", sql_params(id)),
              static_cast<std::int64_t>(std::filesystem::file_size(a)));
    auto new_thumb = c.query_opt_text("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id))->value_or("");
    ASSERT_TRUE(std::filesystem::exists(new_thumb));
    // The contents are compared and not the paths, since a path alone would not show that the
    // picture was drawn anew.
    EXPECT_NE(read_bytes(new_thumb), old_thumb);
    // The unchanged file was not read again.
    EXPECT_EQ(*c.query_int("SELECT metadata_indexed_at FROM assets WHERE filename='b.jpg'"), 1);
}

TEST_F(FolderImportTest, SecondStartIsRefusedAndCancelKeepsTheWork) {
    // 5000 files keep the import busy long enough for the second start, the other writer and the
    // cancel to meet it while it runs.
    for (int d = 0; d < 5; ++d) copies(F / ("d" + std::to_string(d)), 1000);
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    auto second = h.call("start_import", {{"path", F.string()}});
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.reply, "Es läuft bereits ein Import");

    // Another writer waits only for one short batch transaction, well within its busy timeout.
    {
        auto other = db();
        // Waits until the first rows are committed, since the update below needs one to change.
        // The check on running ends the loop if the import stops without storing anything.
        while (*other.query_int("SELECT COUNT(*) FROM assets") == 0 && progress().running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto r = other.execute("UPDATE assets SET rating=3 WHERE id=(SELECT MIN(id) FROM assets)");
        ASSERT_TRUE(r) << sql_error_text(r.error());
    }

    ASSERT_TRUE(h.call("cancel_import").ok);
    auto done = wait_done();
    EXPECT_EQ(done.message, "Import abgebrochen – bisherige Ergebnisse wurden gespeichert");
    EXPECT_TRUE(done.cancelled);
    auto stored = *db().query_int("SELECT COUNT(*) FROM assets");
    // The cancel lands at no fixed point, so the count is bounded: at least 1000 rows were kept,
    // and fewer than all 5000.
    EXPECT_GE(stored, 1000);
    EXPECT_LT(stored, 5000);
    // The other writer's rating is still there after the later batches and the cancel.
    EXPECT_EQ(*db().query_int("SELECT rating FROM assets WHERE id=(SELECT MIN(id) FROM assets)"), 3);
}

TEST_F(FolderImportTest, NonUtf8NamesCountAsFailedAndScanEventsComeEveryHundred) {
    copies(F, 100);
    // A lone E9 byte is é in Latin-1 but not valid UTF-8. The hex escape ends at the dot, which is
    // no hex digit.
    testfx::write_jpeg((F / "caf\xE9.jpg").string(), 4, 4);
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    auto done = wait_done();
    // The badly named file adds to the errors but does not stop the run: 100 of the 101 files are
    // stored.
    EXPECT_EQ(done.message,
              "Import abgeschlossen: 100 neu, 0 unverändert, 1 Fehler; 100 Vorschauaufträge im Hintergrund");
    EXPECT_EQ(*db().query_int("SELECT COUNT(*) FROM assets"), 100);
    auto m = messages();
    // With 101 files found, the count passes a multiple of one hundred once, hence a single event.
    EXPECT_EQ(std::count(m.begin(), m.end(), "Ermittle Dateien – 100 bisher gefunden"), 1);
    // 101 new files: a step of 1, so every file has its event.
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& s) { return s.starts_with("Katalogisiere"); }),
              101);
}

// The chosen folder is itself hidden: it gets its row in roots, but its two JPEGs are not taken,
// and the import still ends normally with zero counts.
TEST_F(FolderImportTest, HiddenRootStillBecomesARoot) {
    auto hidden = dir.path() / ".versteckt";
    copies(hidden, 2);
    ASSERT_TRUE(h.call("start_import", {{"path", hidden.string()}}).ok);
    EXPECT_EQ(wait_done().message,
              "Import abgeschlossen: 0 neu, 0 unverändert, 0 Fehler; 0 Vorschauaufträge im Hintergrund");
    EXPECT_EQ(*db().query_int("SELECT COUNT(*) FROM roots"), 1);
    EXPECT_EQ(*db().query_int("SELECT COUNT(*) FROM assets"), 0);
}

TEST_F(FolderImportTest, PsdFilesGetOneThumbnailJob) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // import starts. Four bytes hold no picture to draw, so the file is still without a thumbnail
    // at the second run.
    std::ofstream(F / "ebene.psd") << "8BPS";
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    // One job for one file: the usual queueing and the PSD follow-up must not both count it.
    EXPECT_EQ(wait_done().message,
              "Import abgeschlossen: 1 neu, 0 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund");
    // Known and unchanged, but without thumbnail or preview: queued by the PSD follow-up alone.
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}, {"refresh", true}}).ok);
    EXPECT_EQ(wait_done().message,
              "Import abgeschlossen: 0 neu, 1 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund");
}
