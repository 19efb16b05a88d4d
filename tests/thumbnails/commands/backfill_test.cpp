// The thumbnail backfill and pass through start_thumbnail_backfill: messages, rows, failures,
// time limits and cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/jobs.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "catalog_files/catalog_files.h"
#include "support/catalogue_world.h"
#include "support/conversion_world.h"
#include "support/wait.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::CatalogueWorld;

// Drives the thumbnail pass from outside and checks what it announces, stores and leaves on disk.
// Tests mostly start it with the start command and wait until the program is idle; those that need
// short limits or a precise cancel call the pass function directly, after putting a fresh running
// record in its slot. Progress and change events are parsed from the program's output lines in the
// order sent. Those lines add up over several passes in one world, so later checks look at the
// last message or count events instead of comparing the whole list.
std::vector<std::string> messages(CatalogueWorld& w) {
    std::vector<std::string> out;
    for (const auto& line : w.h.lines()) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.contains("event")) continue;
        if (j["event"] == "thumbnail-progress") out.push_back(j["payload"]["message"].get<std::string>());
        if (j["event"] == "catalog-changed") out.push_back("catalog-changed");
    }
    return out;
}

// A fresh running record, as a claimed thumbnail lane begins its pass.
ProgressResult begin_record(JobContext& context, ProgressSlot& slot) {
    return update_progress(context, slot, false, [](JobProgress& p) {
        p = new_job_progress();
        p.running = true;
    });
}

// Starting answers with null while the pass runs on in the background, so nothing may be checked
// before the wait. A failed ASSERT here ends only this helper; the calling test goes on.
void start_and_wait(CatalogueWorld& w) {
    auto r = w.h.call("start_thumbnail_backfill");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(r.reply.is_null());
    ASSERT_TRUE(w.h.wait_idle(std::chrono::seconds(90)));
}

TEST(ThumbnailBackfill, MakesMissingThumbnailsRemembersFailuresAndRetriesChangedFiles) {
    CatalogueWorld w;
    testing::write_jpeg(testing::solid(800, 600, {200, 10, 10}), w.home / "a.jpg");
    testing::write_jpeg(testing::noise(300, 200), w.home / "b.jpg");
    testing::write_bytes(w.home / "c.jpg", "just words");
    w.add(w.home / "a.jpg", "");
    w.add(w.home / "b.jpg", "");
    auto bad = w.add(w.home / "c.jpg", "");
    start_and_wait(w);
    // Failures advance the counter too: three assets give steps 0 to 3, of which two made a
    // thumbnail and one failed. This pass changed rows, so catalog-changed follows its last
    // message.
    const std::vector<std::string> expected = {
        "Suche fehlende Vorschaubilder …",
        "Erzeuge fehlende Vorschaubilder – 0 von 3",
        "Erzeuge fehlende Vorschaubilder – 1 von 3",
        "Erzeuge fehlende Vorschaubilder – 2 von 3",
        "Erzeuge fehlende Vorschaubilder – 3 von 3",
        "Vorschauprüfung abgeschlossen: 2 erzeugt, 1 Fehler",
        "catalog-changed",
    };
    EXPECT_EQ(messages(w), expected);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures WHERE fingerprint LIKE 'attempt-v1:%' AND kind='lasting'"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash_version=2 AND visual_hash IS NOT NULL"), 2);
    // The row keeps the picture's own size, 800 by 600, not that of the thumbnail.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE width=800 AND height=600 AND thumbnail_version=2"), 1);
    for (const auto& e : fs::directory_iterator(w.thumbnails()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();

    start_and_wait(w);
    auto all = messages(w);
    // The recorded failure of c.jpg matches its unchanged file and keeps it out, and the other two
    // have thumbnails. Nothing changed, so the one catalog-changed counted is still that of the
    // first pass.
    EXPECT_EQ(all.back(), "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
    EXPECT_EQ(std::count(all.begin(), all.end(), "catalog-changed"), 1);

    // A changed file is attempted again.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1800000000, 0}};
    // Only the modification time moves; the content stays words. The new fingerprint makes the
    // file due, the attempt fails again, and the new failure takes the place of the old row, which
    // leaves one.
    ASSERT_EQ(::utimensat(AT_FDCWD, (w.home / "c.jpg").c_str(), times, 0), 0);
    start_and_wait(w);
    EXPECT_EQ(messages(w).back(), "catalog-changed");
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures WHERE asset_id=" + std::to_string(bad)), 1);
}

TEST(ThumbnailBackfill, PsdGetsThumbnailAndViewerPreviewTogether) {
    CatalogueWorld w;
    auto psd = w.home / "wide.psd";
    testing::write_bytes(psd, testing::raw_psd(3000, 900, 20, 20, 220));
    w.add(psd, "5b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11");
    start_and_wait(w);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE width=3000 AND height=900"), 1);
    auto thumb = testing::load(w.thumbnails() / "5b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11.jpg");
    // The longer side is brought to 640, so 900 × 640 / 3000 = 192; the preview goes to 2400, so
    // 900 × 2400 / 3000 = 720.
    EXPECT_EQ(thumb.width(), 640);
    EXPECT_EQ(thumb.height(), 192);
    auto preview = testing::load(w.previews() / "5b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11-1700000000.jpg");
    EXPECT_EQ(preview.width(), 2400);
    EXPECT_EQ(preview.height(), 720);
}

// HEIC photos that an earlier version refused are tried again and stand upright.
TEST(ThumbnailBackfill, HeicAndHeifGetUprightThumbnailsAndLoseTheirOldFailure) {
    CatalogueWorld w;
    ASSERT_TRUE(testing::write_sideways_heif(w.home / "IMG_0001.HEIC"));
    ASSERT_TRUE(testing::write_sideways_heif(w.home / "IMG_0002.heif"));
    auto heic = w.add(w.home / "IMG_0001.HEIC", "6b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11");
    w.add(w.home / "IMG_0002.heif", "7b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11");
    auto fingerprint = thumbnail_fingerprint(w.home / "IMG_0001.HEIC");
    ASSERT_TRUE(fingerprint && fingerprint->ends_with(":8"));
    // The fingerprint ends with the thumbnail version. Turning 8 into 7 makes the row one from
    // before the format's version was raised: it no longer matches the file, so it does not hold
    // the attempt back.
    std::string earlier = fingerprint->substr(0, fingerprint->size() - 1) + "7";
    ASSERT_TRUE(w.db().execute("INSERT INTO thumbnail_failures (asset_id, fingerprint, error) VALUES (?1, ?2, "
                               "'HEIC-Vorschauen benötigen derzeit macOS')",
                               sql_params(heic, earlier)));
    start_and_wait(w);
    // Success deletes the asset's old failure row, although its fingerprint was a different one.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures"), 0);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE width=20 AND height=40 AND thumbnail_version=8"), 2);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash IS NOT NULL"), 2);
    for (const char* uuid : {"6b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11", "7b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11"}) {
        auto thumb = testing::load(w.thumbnails() / (std::string(uuid) + ".jpg"));
        EXPECT_EQ(thumb.width(), 20);
        EXPECT_EQ(thumb.height(), 40);
        // Index 0 is red: the top of the upright picture must be red, which tells a correct turn
        // from one the wrong way round.
        EXPECT_GT(thumb.getpoint(10, 5)[0], 180) << uuid;
    }
}

// An AVIF turned by its rotation property had its thumbnail made lying on its side and was
// listed in the stored size: both are made again, upright and in the size as shown.
TEST(ThumbnailBackfill, TurnedAvifIsMadeAgainUprightInItsShownSize) {
    CatalogueWorld w;
    const auto avif = w.home / "IMG_0003.avif";
    ASSERT_TRUE(testing::write_turned_heif(avif, 3, std::nullopt));
    const std::string uuid = "8b0c8f64-8d4e-4a3c-9a45-0d6c6b2d1a11";
    const auto thumb = w.thumbnails() / (uuid + ".jpg");
    fs::create_directories(w.thumbnails());
    // The old thumbnail exists and the row points to it, so the outdated version 3 against 9 for
    // .avif is what brings the file back into the pass. Black pixels make a file that was not
    // rewritten show up in the colour checks.
    testing::write_jpeg(testing::solid(40, 20, {0, 0, 0}), thumb);
    auto id = w.add(avif, uuid, thumb.string());
    ASSERT_TRUE(w.db().execute("UPDATE assets SET width=40, height=20, thumbnail_version=3 WHERE id=?1", sql_params(id)));
    start_and_wait(w);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE width=20 AND height=40 AND thumbnail_version=9"), 1);
    auto made = testing::load(thumb);
    EXPECT_EQ(made.width(), 20);
    EXPECT_EQ(made.height(), 40);
    EXPECT_GT(made.getpoint(10, 5)[0], 180) << "red on top";
    EXPECT_GT(made.getpoint(10, 35)[2], 180) << "blue below";
}

// An FFmpeg that never answers: the pass gives up after its limit, records nothing and the
// abandoned render stops its child.
TEST(ThumbnailBackfill, SlowRenderIsSkippedAndItsChildEnds) {
    CatalogueWorld w;
    auto bin = w.home / "bin";
    fs::create_directories(bin);
    for (auto tool : {"ffmpeg", "ffprobe"}) {
        // The script notes its process id and then becomes sleep through exec, so the noted id is
        // that of the process that hangs and has to be ended.
        testing::write_bytes(bin / tool, "#!/bin/sh\necho $$ >> \"" + (w.home / "pids").string() + "\"\nexec sleep 60\n");
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    // The scripts hide any real tools, while /usr/bin and /bin stay reachable because the shell
    // needs them to find sleep.
    testing::ScopedPath path((bin.string() + ":/usr/bin:/bin").c_str());
    auto clip = w.home / "clip.mp4";
    testing::write_bytes(clip, "not really a video");
    w.add(clip, "");
    auto db = w.db();
    auto paths = catalog_paths_of(w.state());
    ASSERT_TRUE(begin_record(w.h.app(), w.state().thumbnail_status));
    // Called directly to hand in limits of 1.5 seconds; the hanging tool runs into them long
    // before its 60 seconds are over. The call returns when the pass has ended, so the record can
    // be read without waiting.
    auto r = run_thumbnail_backfill(w.h.app(), paths, w.state().thumbnail_status, w.state().thumbnail_cancel,
                                    ThumbnailPassLimits{std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
    ASSERT_TRUE(r) << r.error();
    auto record = *snapshot_progress(w.state().thumbnail_status);
    // The clip counts as an error in the message but gets no failure row, so a later pass is free
    // to try it again.
    EXPECT_EQ(record.message, "Vorschauprüfung abgeschlossen: 0 erzeugt, 1 Fehler");
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures"), 0);
    // The render was told to stop: its children end (and are reaped) soon after.
    std::string pids = testing::read_bytes(w.home / "pids");
    // Without this check a pass that started no tool would go through the loop below zero times
    // and pass unnoticed.
    ASSERT_FALSE(pids.empty());
    std::istringstream in(pids);
    for (pid_t pid; in >> pid;) EXPECT_TRUE(testing::process_gone(pid)) << pid;
    for (const auto& e : fs::directory_iterator(w.thumbnails())) ADD_FAILURE() << e.path();
}

// What a failure is decides whether it is remembered, never the words of its text: a broken file
// in a folder named like a stop is remembered, an audio file without a cover is skipped and
// loses its old record, a missing FFmpeg is no fault of the file.
TEST(ThumbnailBackfill, OnlyFailuresOfTheFileItselfAreRemembered) {
    struct Case {
        const char* name;
        std::function<fs::path(CatalogueWorld&)> make;
        bool without_tools;
        const char* remembered;  // the error kept, as LIKE matches it; none is kept when null
        std::uint64_t skipped;
        std::uint64_t failed;
    };
    const Case cases[] = {
        {"broken picture, stop words in its path",
         [](CatalogueWorld& w) {
             // The folder name reads like a cancel or a time limit and turns up in the error text,
             // which holds the path. The failure is still recorded, because the picture itself
             // cannot be read.
             auto f = w.home / "abgebrochen nach 20 Sekunden" / "c.jpg";
             fs::create_directories(f.parent_path());
             testing::write_bytes(f, "just words");
             return f;
         },
         false, "%Sekunden%", 0, 1},
        {"audio without cover",
         [](CatalogueWorld& w) {
             auto f = w.home / "without.mp3";
             EXPECT_TRUE(testing::make_mp3(f, std::nullopt));
             return f;
         },
         false, "Kein eingebettetes Albumcover vorhanden", 1, 0},
        {"no FFmpeg",
         [](CatalogueWorld& w) {
             auto f = w.home / "clip.mp4";
             testing::write_bytes(f, "not really a video");
             return f;
         },
         true, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueWorld w;
        auto id = w.add(c.make(w), "");
        // The fingerprint 'old' matches no file, so this row does not stop the attempt; it only
        // gives the pass an earlier record to deal with.
        ASSERT_TRUE(w.db().execute("INSERT INTO thumbnail_failures (asset_id, fingerprint, error) VALUES (?1,'old','e')",
                                   sql_params(id)));
        auto empty = w.home / "no-tools";
        fs::create_directories(empty);
        // PATH loses its tools only after the file has been made, and only in the case that asks
        // for it. The guard is declared after the world and so is destroyed before it in each
        // round.
        std::optional<testing::ScopedPath> path;
        if (c.without_tools) path.emplace(empty.c_str());
        start_and_wait(w);
        auto record = *snapshot_progress(w.state().thumbnail_status);
        EXPECT_EQ(record.imported, 0u);
        EXPECT_EQ(record.skipped, c.skipped);
        EXPECT_EQ(record.failed, c.failed);
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures WHERE fingerprint<>'old'"), c.remembered ? 1 : 0);
        if (c.remembered)
            EXPECT_EQ(w.count(std::string("SELECT COUNT(*) FROM thumbnail_failures WHERE error LIKE '") + c.remembered + "'"), 1);
    }
}

// An audio file without a cover is looked at once: neither the next pass nor the next start
// tries it again, until the file changes.
TEST(ThumbnailBackfill, AnAudioFileWithoutCoverIsLookedAtAgainOnlyWhenItChanges) {
    testing::ConversionWorld w;
    const fs::path song = w.music / "ohne-bild.mp3";
    ASSERT_TRUE(testing::make_mp3(song, std::nullopt));
    w.add(song, "");
    const auto runs = [&] { return w.calls("ffmpeg").size() + w.calls("ffprobe").size(); };
    start_and_wait(w);
    const auto first = runs();
    EXPECT_GT(first, 0u);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM thumbnail_failures WHERE kind='no_album_cover'"), 1);

    // Opening with migration must keep the no_album_cover row; if it were dropped, the pass after
    // it would call the tools again.
    ASSERT_TRUE(open_and_migrate_catalog(w.state().catalog_path)) << "as at the next start";
    start_and_wait(w);
    EXPECT_EQ(runs(), first);
    EXPECT_EQ(messages(w).back(), "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
    auto db = w.db();
    auto listed = list_cleanup_candidates(db, "failures");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_TRUE(listed->assetIds.empty()) << "no fault to clean up";

    struct timespec times[2] = {{0, UTIME_OMIT}, {1800000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
    start_and_wait(w);
    EXPECT_GT(runs(), first);
}

// Stops the pass from inside: the cancel arrives as soon as the first thumbnail is announced,
// whatever the speed of the machine.
class CancelAfterFirstThumbnail : public JobContext {
public:
    // The flag is held by reference, so the test must declare it before this context and keep it
    // until the pass is over.
    explicit CancelAfterFirstThumbnail(std::atomic<bool>& cancel) : cancel_(cancel) {}
    void emit(std::string_view event, std::string_view payload) override {
        if (event != "thumbnail-progress") return;
        auto p = nlohmann::json::parse(payload, nullptr, false);
        // A payload without a count reads as 0. The first one with at least 1 sets the flag, on
        // the thread that sends the event.
        if (p.is_object() && p.value("imported", 0) >= 1) cancel_.store(true);
    }
    void emit_to(std::string_view, std::string_view, std::string_view) override {}

private:
    std::atomic<bool>& cancel_;
};

TEST(ThumbnailBackfill, CancelKeepsWhatIsDone) {
    CatalogueWorld w;
    for (int i = 0; i < 5; ++i) {
        auto f = w.home / ("p" + std::to_string(i) + ".jpg");
        testing::write_jpeg(testing::noise(640, 480), f);
        w.add(f, "");
    }
    ProgressSlot slot(JobKind::thumbnail);
    std::atomic<bool> cancel{false};
    CancelAfterFirstThumbnail context(cancel);
    ASSERT_TRUE(begin_record(context, slot));
    auto r = run_thumbnail_backfill(context, catalog_paths_of(w.state()), slot, cancel);
    ASSERT_TRUE(r) << r.error();
    auto record = *snapshot_progress(slot);
    EXPECT_FALSE(record.running);
    EXPECT_TRUE(record.cancelled);
    EXPECT_EQ(record.message, "Thumbnail-Erzeugung abgebrochen – bisherige Ergebnisse wurden gespeichert");
    // Exactly one, since the flag is set inside the call that reports the first thumbnail, before
    // the pass goes on to store another.
    EXPECT_EQ(record.imported, 1u);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL"), 1);
}

TEST(ThumbnailBackfill, CancelCommandStopsARunningPass) {
    CatalogueWorld w;
    auto f = w.home / "p.jpg";
    testing::write_jpeg(testing::noise(640, 480), f);
    w.add(f, "");
    ASSERT_TRUE(w.h.call("start_thumbnail_backfill").ok);
    // A second start while it runs (or after it ended) answers null as well.
    EXPECT_TRUE(w.h.call("start_thumbnail_backfill").reply.is_null());
    // The cancel may come before, during or after the single render. The checks hold for each: the
    // pass is no longer running, and rows with a thumbnail equal the imported count, be it 0 or 1.
    ASSERT_TRUE(w.h.call("cancel_thumbnail_backfill").ok);
    ASSERT_TRUE(w.h.wait_idle(std::chrono::seconds(60)));
    auto record = *snapshot_progress(w.state().thumbnail_status);
    EXPECT_FALSE(record.running);
    // Whatever it finished before the cancel is stored and counted.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL"), static_cast<std::int64_t>(record.imported));
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

TEST(ThumbnailBackfill, AnImportEndsWithItsThumbnailsMade) {
    testing::CatalogueWorld w;
    auto folder = w.home / "Bilder";
    std::filesystem::create_directories(folder);
    testing::write_jpeg(testing::solid(1200, 800, {20, 200, 20}), folder / "a.jpg");
    testing::solid(300, 200, {20, 20, 200}).pngsave((folder / "b.png").c_str());
    ASSERT_TRUE(w.h.call("start_import", {{"path", folder.string()}}).ok);
    ASSERT_TRUE(w.h.wait_idle(std::chrono::seconds(90)));
    // The PNG's version is the one of formats that may carry alpha.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL AND "
                      "thumbnail_version=CASE extension WHEN 'png' THEN 3 ELSE 2 END"), 2);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash IS NOT NULL"), 2);
    auto c = w.db();
    auto thumb = *c.query_opt_text("SELECT thumb_path FROM assets WHERE filename='a.jpg'");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(testing::load(*thumb).width(), 640);
    // The import's thumbnail phase reports through the same slot but ends with a text different
    // from that of a started pass.
    EXPECT_EQ(snapshot_progress(w.state().thumbnail_status)->message, "Vorschaubilder fertig: 2 erzeugt, 0 Fehler");
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

// An import stops a running pass to write its rows; the pass's remaining work is taken over by
// the import's thumbnail phase, not left to a start that may never come.
TEST(ThumbnailBackfill, AnImportThatStopsARunningPassFinishesItsWork) {
    testing::CatalogueWorld w;
    // Sixteen pictures are meant to leave the pass work to do when the import begins.
    for (int i = 0; i < 16; ++i) {
        auto f = w.home / ("p" + std::to_string(i) + ".jpg");
        testing::write_jpeg(testing::noise(640, 480), f);
        w.add(f, "");
    }
    auto folder = w.home / "Neu";
    std::filesystem::create_directories(folder);
    testing::write_jpeg(testing::solid(300, 200, {20, 200, 20}), folder / "neu.jpg");
    ASSERT_TRUE(w.h.call("start_thumbnail_backfill").ok);
    // Waiting for the first stored thumbnail makes sure the pass is past its search and has begun
    // rendering before the import interrupts it.
    ASSERT_TRUE(testing::eventually([&] { return w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NOT NULL") > 0; }));
    ASSERT_TRUE(w.h.call("start_import", {{"path", folder.string()}}).ok);
    ASSERT_TRUE(w.h.wait_idle(std::chrono::seconds(90)));
    // No row without a thumbnail may remain, old or new: the 16 from the stopped pass and the one
    // imported, 17 in all.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NULL"), 0);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets"), 17);
}

}  // namespace
}  // namespace lumarko
