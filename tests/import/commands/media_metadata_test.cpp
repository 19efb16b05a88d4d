// Audio and video facts: FFprobe's tag output, the stores, the import of real media made with
// ffmpeg's lavfi sources, a hanging FFprobe, and the metadata backfill.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "import_world.h"
#include "import/import.h"
#include "import/import_steps.h"
#include "app/app_state.h"
#include "base/progress.h"
#include "base/records/audio_analysis_records.h"
#include "support/harness.h"
#include "support/wait.h"

using namespace lumarko;

namespace {

// The arguments are spliced into one shell line, so callers put single quotes around paths. A
// failed ASSERT returns only from this helper: the test goes on, without the file it wanted.
void ffmpeg(const std::string& args) {
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Sets PATH for the lifetime of the object.
struct PathOverride {
    // This initializer runs before the constructor body, so it still sees the old PATH. An unset
    // PATH is remembered as the empty string.
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The environment belongs to the whole process, so the job's own threads and the tools they
    // start see the change as well. Wait for the job while the object still lives, or its later
    // probes run with the old PATH.
    explicit PathOverride(const std::string& path) { setenv("PATH", path.c_str(), 1); }
    ~PathOverride() { setenv("PATH", saved.c_str(), 1); }
};

struct MediaImportTest : lumarko::testing::ImportWorld {
    // Hides the base's wait and passes two minutes, since these imports run real tools and some
    // tests slow those down on purpose.
    JobProgress wait_done() { return ImportWorld::wait_done(std::chrono::minutes(2)); }
    // Keeps two kinds of nothing apart: a NULL column comes back as nullopt, a failed query as
    // "<error>". A test that expects nullopt therefore cannot pass on a mistake in its SQL.
    std::optional<std::string> text(const std::string& sql) {
        auto c = db();
        auto v = c.query_row(sql, {}, [](const Row& r) { return r.opt_text(0); });
        return v ? *v : std::optional<std::string>("<error>");
    }
    // Dereferences without a check, so the query must yield a value, as COUNT(*) does, or a column
    // of an asset known to be there.
    std::int64_t number(const std::string& sql) { return *db().query_int(sql); }
    // One second at 320x240 in H.264; the tests below count on these values when they expect
    // "320x240", "h264" and "0:01".
    void make_clip(const std::string& name) {
        ffmpeg("-f lavfi -i testsrc=size=320x240:rate=10:duration=1 -c:v libx264 -pix_fmt yuv420p '" +
               (F / name).string() + "'");
    }
};

}  // namespace

TEST(MediaMetadata, FfprobeTagOutput) {
    // One output with several traps: a CRLF line end, an empty title, two spellings of the album
    // artist, two dates, blanks around the genre, and a second duration without a number.
    auto t = parse_ffprobe_tag_output(
        "duration=187.400000\r\nTAG:ARTIST=Foo\nTAG:title=\nTAG:albumartist=A\nTAG:album_artist=B\n"
        "TAG:year=1999\nTAG:date=2001\nTAG:genre=  Jazz  \nduration=N/A\n");
    EXPECT_EQ(t.artist, "Foo");
    EXPECT_EQ(t.title, std::nullopt);
    // Both spellings fill the same field and the first one in the output wins, so B is passed
    // over. The date follows the same rule: 1999 from year stands before 2001 from date.
    EXPECT_EQ(t.album_artist, "A");
    EXPECT_EQ(t.date, "1999");
    EXPECT_EQ(t.genre, "Jazz");
    // 187.4 rounds to 187 seconds, which is 3 * 60 + 7. The later "N/A" does not wipe out the
    // value already read.
    EXPECT_EQ(t.duration, "3:07");
    // Half a second rounds up: 187.5 becomes 188, which is 3:08.
    EXPECT_EQ(parse_ffprobe_tag_output("duration=187.5\n").duration, "3:08");
    EXPECT_EQ(parse_ffprobe_tag_output("duration=N/A\n").duration, std::nullopt);
    // Minutes are not broken down into hours: 3725 = 62 * 60 + 5.
    EXPECT_EQ(duration_text(3725), "62:05");
    EXPECT_EQ(duration_text(0), "0:00");
}

TEST(MediaMetadata, ContainerCreationTimes) {
    EXPECT_EQ(parse_ffprobe_tag_output("TAG:creation_time=2022-06-18T10:00:00.000000Z\n").creation_time,
              "2022-06-18T10:00:00.000000Z");
    const std::int64_t ten = 1655546400;  // 2022-06-18 10:00:00 UTC
    // The offset is subtracted to reach UTC: 12:00 at +02:00 and 05:30 at -04:30 are both 10:00. A
    // time without an offset counts as UTC, and a blank may stand in place of the T.
    const std::pair<std::string_view, std::optional<std::int64_t>> cases[] = {
        {"2022-06-18T10:00:00.000000Z", ten}, {"2022-06-18T10:00:00Z", ten}, {"2022-06-18 10:00:00", ten},
        {"2022-06-18T12:00:00+02:00", ten}, {"2022-06-18T05:30:00-04:30", ten},
        // No real moment: the epochs containers write when nobody set one, and no time at all.
        {"1970-01-01T00:00:00.000000Z", std::nullopt}, {"1904-01-01T00:00:00Z", std::nullopt},
        {"2022-13-18T10:00:00Z", std::nullopt}, {"2022-06-18", std::nullopt}, {"gestern", std::nullopt},
        {"2022-06-18T10:00:00 Berlin", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_creation_time(text), want) << text;
}

// The steps build on each other: the tags create the audio_metadata row, and the two probe
// documents then change the same asset, so their order matters.
TEST(MediaMetadata, StoresOfTagsAndProbeDocuments) {
    testfx::Catalog c;
    c.exec("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, imported_at) "
           "VALUES(1, 'u1', '/a.mp4', 'a.mp4', 'mp4', 1, 1, 1)");
    // Empty tags are a result too: the row is written with version 3 and the asset is stamped, so
    // a file without tags counts as read.
    ASSERT_TRUE(store_audio_tags(c.db, 1, AudioTags{}));
    EXPECT_EQ(c.int_of("SELECT metadata_version FROM audio_metadata WHERE asset_id=1 AND artist IS NULL"), 3);
    EXPECT_EQ(c.int_of("SELECT metadata_version FROM assets WHERE metadata_indexed_at IS NOT NULL"), 3);

    // A document without streams still yields a container. The codec stays NULL, yet the asset is
    // marked as indexed, since one fact was found.
    ASSERT_TRUE(store_video_probe_facts(c.db, 1, nlohmann::json::parse(R"({"format":{"format_name":"matroska,webm"}})")));
    EXPECT_EQ(c.text_of("SELECT video_container FROM assets"), "matroska,webm");
    EXPECT_EQ(c.text_of("SELECT video_codec FROM assets"), std::nullopt);
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets WHERE video_codec_indexed_at IS NOT NULL"), 1);

    // This document names neither codec nor container. The store replaces what was there instead
    // of merging: "matroska,webm" from the step before goes back to NULL, and so does the index
    // mark.
    ASSERT_TRUE(store_video_probe_facts(c.db, 1, nlohmann::json::parse(R"({"format":{"duration":"0.000000"}})")));
    EXPECT_EQ(c.int_of("SELECT COUNT(*) FROM assets WHERE video_codec IS NULL AND video_container IS NULL AND "
                       "video_codec_indexed_at IS NULL"),
              1);
    // A duration of zero is a value and is stored as "0:00", not dropped as missing. It lands in
    // audio_metadata although the asset is a video.
    EXPECT_EQ(c.text_of("SELECT duration FROM audio_metadata"), "0:00");
    EXPECT_EQ(c.int_of("SELECT metadata_version FROM audio_metadata"), 3);  // tags row kept its version
}

TEST_F(MediaImportTest, AudioAndVideoFactsAtImport) {
    ffmpeg("-f lavfi -i sine=frequency=440:duration=187.4 -metadata artist=Foo -c:a libmp3lame '" +
           (F / "a.mp3").string() + "'");
    make_clip("clip.mp4");
    // Text under a video's name: the import takes it as a new asset and not as an error, which is
    // why the message below counts three new files.
    std::ofstream(F / "broken.mp4") << "kein Video";
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    auto done = wait_done();
    EXPECT_EQ(done.message, "Import abgeschlossen: 3 neu, 0 unverändert, 0 Fehler; 3 Vorschauaufträge im Hintergrund");
    // In SQL, || with a NULL operand gives NULL, so this one comparison fails if either the artist
    // or the duration is missing. The queries joined the same way further down work alike.
    EXPECT_EQ(text("SELECT m.artist || ' ' || m.duration FROM audio_metadata m JOIN assets a ON a.id=m.asset_id "
                   "WHERE a.filename='a.mp3'"),
              "Foo 3:07");
    // The container is kept as FFprobe's whole list of format names, not cut down to one. The
    // closing 2 is the version that marks the size as looked for under the current rules.
    EXPECT_EQ(text("SELECT width || 'x' || height || ' ' || video_codec || ' ' || video_container || ' ' || "
                   "video_dimensions_version FROM assets WHERE filename='clip.mp4'"),
              "320x240 h264 mov,mp4,m4a,3gp,3g2,mj2 2");
    EXPECT_EQ(text("SELECT video_codec FROM assets WHERE filename='broken.mp4'"), std::nullopt);
    EXPECT_EQ(number("SELECT video_dimensions_version FROM assets WHERE filename='broken.mp4'"), 2)
        << "looked for, and none found";
}

// A phone's upright video is stored lying with a quarter turn; it is listed as it shows, also
// when an older version stored it lying. An MP4 whose index (moov) never arrived has no size,
// and says so, until the file is whole.
TEST_F(MediaImportTest, UprightVideosAreListedAsTheyShowAndBrokenOnesWithoutSize) {
    make_clip("lying.mp4");
    // The stream is copied, not encoded again: the pictures stay 320x240 and only the rotation is
    // added, so the expected size is the two sides swapped.
    ffmpeg("-i '" + (F / "lying.mp4").string() + "' -c copy -metadata:s:v:0 rotate=90 '" + (F / "upright.mp4").string() + "'");
    // The sources are removed before the import, so that the folder holds just the upright and the
    // broken file.
    std::filesystem::remove(F / "lying.mp4");
    make_clip("whole.mp4");
    // The index stands at the end of FFmpeg's MP4s: half the file has none.
    const auto whole = std::filesystem::file_size(F / "whole.mp4");
    std::filesystem::copy_file(F / "whole.mp4", F / "broken.mp4");
    std::filesystem::resize_file(F / "broken.mp4", whole / 2);
    std::filesystem::remove(F / "whole.mp4");
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    wait_done();
    const auto id_of = [&](const std::string& name) { return number("SELECT id FROM assets WHERE filename='" + name + "'"); };
    // Asks through the command, so the tests see the reply and not just the row. It uses EXPECT
    // because ASSERT cannot stand in a lambda that returns a value.
    const auto listed = [&](const std::string& name) {
        auto a = h.call("asset_data", {{"id", id_of(name)}});
        EXPECT_TRUE(a.ok) << a.text;
        return a.reply;
    };
    EXPECT_EQ(text("SELECT width || 'x' || height FROM assets WHERE filename='upright.mp4'"), "240x320");
    EXPECT_EQ(listed("upright.mp4")["size_unknown"], false);
    // Both halves matter: the width is null, and size_unknown says that a probe has already looked
    // for it.
    const auto broken = listed("broken.mp4");
    EXPECT_TRUE(broken["width"].is_null()) << broken;
    EXPECT_EQ(broken["size_unknown"], true);

    // The copy is complete now: the changed file gets its size.
    make_clip("whole.mp4");
    // The rename puts the whole clip at the same path, so the import meets a known file with new
    // content, not a new asset.
    std::filesystem::rename(F / "whole.mp4", F / "broken.mp4");
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    wait_done();
    EXPECT_EQ(text("SELECT width || 'x' || height FROM assets WHERE filename='broken.mp4'"), "320x240");
    EXPECT_EQ(listed("broken.mp4")["size_unknown"], false);

    // Rows of an older version, one stored lying and one without a size, are read again once,
    // by the backfill after the start.
    std::filesystem::resize_file(F / "broken.mp4", std::filesystem::file_size(F / "broken.mp4") / 2);
    {
        auto c = db();
        // A row as the older version left it: already checked, but with the sides as stored,
        // 320x240, and version 1.
        ASSERT_TRUE(c.execute("UPDATE assets SET width=320, height=240, video_dimensions_version=1, "
                              "video_metadata_checked_at=1 WHERE filename='upright.mp4'"));
        // The other old case: checked once, no size, and version 0, which does not claim that the
        // size was looked for under the current rules.
        ASSERT_TRUE(c.execute("UPDATE assets SET width=NULL, height=NULL, video_dimensions_version=0, "
                              "video_metadata_checked_at=1 WHERE filename='broken.mp4'"));
        // With the key gone, the catalogue looks as if it had not yet been through this step when
        // it is opened again below.
        ASSERT_TRUE(c.execute("DELETE FROM catalog_meta WHERE key='video_dimensions_turned_v2'"));
    }
    // A missing size alone is not enough: with version 0 the reply stays false, and only a search
    // that found nothing turns it to true.
    EXPECT_EQ(listed("broken.mp4")["size_unknown"], false) << "never looked for";
    // Must come before the backfill, which then picks up the two rows prepared above.
    ASSERT_TRUE(open_and_migrate_catalog(state->catalog_path));
    ASSERT_TRUE(h.call("start_metadata_backfill").ok);
    wait_done();
    EXPECT_EQ(text("SELECT width || 'x' || height || ' ' || video_dimensions_version FROM assets WHERE "
                   "filename='upright.mp4'"),
              "240x320 2");
    EXPECT_EQ(listed("broken.mp4")["size_unknown"], true);
}

TEST_F(MediaImportTest, BackfillCompletesVideoFactsAndHonoursCurrentCatalogues) {
    make_clip("clip.mp4");
    {
        // No tool can be found on this PATH, so the clip is imported without its video facts. The
        // wait stands inside the block, since the end of the block brings FFprobe back.
        PathOverride no_tools("/nonexistent");
        ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
        // A missing FFprobe costs the facts, not the file: nothing counts as failed.
        EXPECT_EQ(wait_done().failed, 0u);
    }
    EXPECT_EQ(text("SELECT video_codec FROM assets"), std::nullopt);

    auto answer = h.call("start_metadata_backfill");
    ASSERT_TRUE(answer.ok) << answer.text;
    // The command answers null at once; the outcome arrives through the progress record that
    // wait_done follows.
    EXPECT_EQ(answer.text, "null");
    auto done = wait_done();
    EXPECT_EQ(done.message, "Fehlende Angaben für 1 Medium geprüft");
    auto m = messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "Ergänze fehlende Videodaten – 0 von 1"), m.end());
    EXPECT_EQ(text("SELECT width || 'x' || height || ' ' || video_codec FROM assets"), "320x240 h264");
    EXPECT_EQ(text("SELECT duration FROM audio_metadata"), "0:01");

    // Nothing due: null, and the record stays as it was.
    auto before = *snapshot_progress(state->import_status);
    auto again = h.call("start_metadata_backfill");
    ASSERT_TRUE(again.ok);
    // The whole record is compared, so a call with nothing to do must not replace the last job's
    // message or counts.
    EXPECT_EQ(*snapshot_progress(state->import_status), before);
}

TEST_F(MediaImportTest, BackfillReadsAudioTagsBeforeMarkingThemRead) {
    ffmpeg("-f lavfi -i sine=duration=2 -metadata artist=Bar -c:a libmp3lame '" + (F / "b.mp3").string() + "'");
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    wait_done();
    {
        auto c = db();
        // The artist is wiped in the catalogue only; the file still carries it. "Bar" can come
        // back only if the backfill really reads the file.
        ASSERT_TRUE(c.execute("UPDATE audio_metadata SET artist=NULL"));
        // Version 3 is the current one, so 2 makes the asset due. Raising the version without a
        // read would leave the artist NULL and fail the check below.
        ASSERT_TRUE(c.execute("UPDATE assets SET metadata_version=2"));
    }
    ASSERT_TRUE(h.call("start_metadata_backfill").ok);
    EXPECT_EQ(wait_done().message, "Fehlende Angaben für 1 Medium geprüft");
    EXPECT_EQ(text("SELECT artist FROM audio_metadata"), "Bar");
    EXPECT_EQ(number("SELECT metadata_version FROM assets"), 3);
}

TEST_F(MediaImportTest, HangingFfprobeOnlyDelaysTheImport) {
    auto tools = dir.path() / "tools";
    std::filesystem::create_directories(tools);
    {
        // Each probe would end on its own only after 60 s, and leave a mark then.
        std::ofstream(tools / "ffprobe") << "#!/bin/sh\nsleep 60\ntouch '" << (dir.path() / "probe-ended").string() << "'\n";
        std::filesystem::permissions(tools / "ffprobe", std::filesystem::perms::owner_all);
    }
    make_clip("clip.mp4");
    // The script's folder comes first, so it is found before a real ffprobe, while the system
    // folders still supply sleep and touch. The clip is made before this point, with the PATH as
    // it was.
    PathOverride slow(tools.string() + ":/usr/bin:/bin");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    // Timed to the end of the import itself; the thumbnail pass that follows has limits of its own.
    while (snapshot_progress(state->import_status)->running) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto took = std::chrono::steady_clock::now() - t0;
    auto done = wait_done();
    EXPECT_EQ(done.message, "Import abgeschlossen: 1 neu, 0 unverändert, 0 Fehler; 1 Vorschauauftrag im Hintergrund");
    EXPECT_GE(took, std::chrono::seconds(23));  // three probes, each stopped at its limit
    // The mark would show that a probe was waited out for its full 60 seconds instead of being
    // stopped.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "probe-ended"));
    // A stopped probe says nothing about the file, so the version stays 0. The broken file above
    // got 2, because its probe did finish.
    EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE video_codec IS NULL AND video_dimensions_version=0"), 1);
}

TEST_F(MediaImportTest, BackfillStopsAtTheImportCancel) {
    auto tools = dir.path() / "tools";
    std::filesystem::create_directories(tools);
    {
        // Each probe takes 0.3 seconds and fails. With three files that leaves the cancel time to
        // arrive before the last one is done.
        std::ofstream(tools / "ffprobe") << "#!/bin/sh\nsleep 0.3\nexit 1\n";
        std::filesystem::permissions(tools / "ffprobe", std::filesystem::perms::owner_all);
    }
    {
        auto c = db();
        for (int i = 0; i < 3; ++i) {
            auto p = (F / ("v" + std::to_string(i) + ".mp4")).string();
            std::ofstream(p) << "x";
            // The rows are written directly, without an import. The metadata columns already stand
            // at version 3, so only the video facts are left for the backfill to fetch.
            ASSERT_TRUE(c.execute("INSERT INTO assets(asset_uuid, path, filename, extension, file_size, modified_at, "
                                  "imported_at, metadata_indexed_at, metadata_version) VALUES(?1, ?2, 'v.mp4', 'mp4', "
                                  "1, 1, 1, 1, 3)",
                                  sql_params("u" + std::to_string(i), p)));
        }
    }
    PathOverride slow(tools.string() + ":/usr/bin:/bin");
    ASSERT_TRUE(h.call("start_metadata_backfill").ok);
    // The backfill has no cancel command of its own here: the import's cancel reaches it, as both
    // report through the same status.
    ASSERT_TRUE(h.call("cancel_import").ok);
    auto done = wait_done();
    EXPECT_TRUE(done.cancelled);
    EXPECT_LT(done.processed, 3u);
    // The message counts what was really checked, not what was due. One file gives "Medium"; none
    // or two give "Medien".
    EXPECT_EQ(done.message, fmt::format("Fehlende Angaben für {} {} geprüft", done.processed, done.processed == 1 ? "Medium" : "Medien"));
}

TEST_F(MediaImportTest, TechnicalInfoOfAVideoIsStoredOnTheWay) {
    make_clip("clip.mp4");
    std::ofstream(F / "kaputt.mp4") << "x";
    {
        auto c = db();
        ASSERT_TRUE(c.execute("INSERT INTO assets(id, asset_uuid, path, filename, extension, file_size, modified_at, "
                              "imported_at) VALUES(7, 'u7', ?1, 'clip.mp4', 'mp4', 1, 1, 1)",
                              sql_params((F / "clip.mp4").string())));
    }
    // Called directly, without a command or a job. The facts are returned and also stored with
    // asset 7, which the queries below read back.
    auto info = probe_video_technical_info(h.app(), state->catalog_path, 7, (F / "clip.mp4").string(), "mp4");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->codec, "h264");
    ASSERT_TRUE(info->duration_seconds);
    // The container's duration need not be exactly one second, so a small difference is allowed.
    EXPECT_NEAR(*info->duration_seconds, 1.0, 0.05);
    EXPECT_TRUE(info->container);
    EXPECT_EQ(text("SELECT video_codec || ' ' || video_container FROM assets"), "h264 mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(text("SELECT duration FROM audio_metadata WHERE asset_id=7"), "0:01");

    // An unreadable file comes back as an error with a text, not as a record with empty fields.
    auto bad = probe_video_technical_info(h.app(), state->catalog_path, 7, (F / "kaputt.mp4").string(), "mp4");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

TEST_F(MediaImportTest, ProbesRunOutsideTheWriteTransaction) {
    // The script announces itself with "probing" and then looks for "release" every 0.05 seconds,
    // at most 1200 times. After 60 seconds it gives up, so a test that fails early leaves no probe
    // waiting forever.
    auto tools = dir.path() / "tools";
    std::filesystem::create_directories(tools);
    {
        // A probe holds until the test lets it go: a write transaction around it would hold too.
        std::ofstream(tools / "ffprobe") << "#!/bin/sh\ntouch '" << (dir.path() / "probing").string()
                                         << "'\nn=0; while [ ! -e '" << (dir.path() / "release").string()
                                         << "' ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\nexit 1\n";
        std::filesystem::permissions(tools / "ffprobe", std::filesystem::perms::owner_all);
    }
    for (int i = 0; i < 2; ++i) std::ofstream(F / ("v" + std::to_string(i) + ".mp4")) << "x";
    PathOverride slow(tools.string() + ":/usr/bin:/bin");
    ASSERT_TRUE(h.call("start_import", {{"path", F.string()}}).ok);
    // Only from here on is a probe known to be running; a write tried earlier could succeed
    // without proving anything.
    ASSERT_TRUE(lumarko::testing::eventually([&] { return std::filesystem::exists(dir.path() / "probing"); }));
    // SQLite admits one writer at a time, so this insert from a second connection gets through
    // only if the import holds no write transaction during the probe.
    auto other = db();
    EXPECT_TRUE(other.execute("INSERT INTO catalog_meta(key, value) VALUES('probe-test', '1')"));
    // Lets the running probe go. The file stays, so a probe started later ends at its first look.
    std::ofstream(dir.path() / "release") << "";
    EXPECT_EQ(wait_done().imported, 2u);
}
