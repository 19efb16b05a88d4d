// The trim and region-export commands: new files beside the source, their catalogue rows after
// the source, progress events, the summary file, export numbers and failures part way.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "audio_edit/audio_edit.h"
#include "video_edit/video_edit.h"
#include "support/audio_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AudioWorld;

// A failed query gives an empty list, so an order check against it fails on the comparison instead
// of dereferencing an error.
std::vector<std::int64_t> members(AudioWorld& w, std::int64_t node) {
    auto rows = w.db().query_rows("SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position", sql_params(node),
                                  [](const Row& r) -> SqlResult<std::int64_t> { return r.integer(0); });
    return rows ? *rows : std::vector<std::int64_t>{};
}

// The source in a collection between two other assets, with metadata to inherit.
std::pair<std::int64_t, std::int64_t> place_in_collection(AudioWorld& w, std::int64_t source) {
    // The neighbours only need to exist as files and rows. Their ids are returned so that a test
    // can state the full order of the collection around its source.
    std::ofstream(w.home / "a.jpg") << "x";
    std::ofstream(w.home / "b.jpg") << "x";
    const auto before = w.add(w.home / "a.jpg", "00000000-0000-4000-8000-00000000000a");
    const auto after = w.add(w.home / "b.jpg", "00000000-0000-4000-8000-00000000000b");
    auto db = w.db();
    EXPECT_TRUE(db.execute("INSERT INTO nodes(id, name, created_at) VALUES(7, 'Mix', 0)"));
    // The positions 0, 1 and 2 leave no gap, so a new file can follow the source only if the asset
    // at position 2 ends up behind it.
    for (auto [id, pos] : {std::pair{before, 0}, {source, 1}, {after, 2}})
        EXPECT_TRUE(db.execute("INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(7, ?1, 0, ?2)",
                               sql_params(id, pos)));
    // These three values are distinctive enough that the trim test can count the rows carrying all
    // of them under the new id and so prove they were inherited.
    EXPECT_TRUE(db.execute("UPDATE assets SET rating=4, keywords='Live', location_name='Wien' WHERE id=?1",
                           sql_params(source)));
    return {before, after};
}

// A file's modification time to the nanosecond.
std::pair<std::int64_t, long> file_time(const fs::path& file) {
    struct stat st {};
    // The struct starts zeroed, so after a failed stat the returned pair is zero and no later
    // comparison passes by chance.
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The source's file time set in the past and catalogued again, so a cut that takes the time it
// was written shows.
void date_back(AudioWorld& w, const fs::path& file) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time. The extra quarter second reveals a copy that keeps whole seconds only.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 250'000'000}};
    // An ASSERT inside a helper leaves the helper, not the test. The time has to be set before the
    // file is catalogued again, otherwise the row would hold the old one.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    w.catalogued(file);
}

// Cuts the same song twice to see the numbering, then sends requests that must be refused and
// compares the folder listing taken before them with the one after.
TEST(TrimAudio, SpanBecomesACataloguedFileAfterItsSource) {
    AudioWorld w;
    const auto song = w.song("song.mp3");
    const auto [a, b] = place_in_collection(w, song);

    // The span runs from 1.5 to 3.75 s, which makes the 2.25 s probed further down.
    auto first = w.h.call("trim_audio_asset", {{"assetId", song}, {"start", 1.5}, {"end", 3.75}});
    ASSERT_TRUE(first.ok) << first.text;
    const auto file = w.music / "song_Schnitt_1.mp3";
    EXPECT_EQ(first.reply["path"], file.string());
    EXPECT_EQ(first.reply["source_assets"], 1);
    EXPECT_EQ(first.reply["width"], 0);
    EXPECT_EQ(first.reply["height"], 0);
    const std::int64_t id = first.reply["asset_id"];
    EXPECT_EQ(*w.db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(file.string())), id);
    // An MP3 consists of whole frames, so a cut cannot end on exactly 2.25 s and the check allows
    // 0.06 s either way.
    EXPECT_NEAR(testing::probed_duration(file), 2.25, 0.06);
    EXPECT_EQ(testing::probed_codec(file), "mp3");
    // The new id stands between the source and the asset that used to follow it, so it was
    // inserted rather than appended.
    EXPECT_EQ(members(w, 7), (std::vector<std::int64_t>{a, song, id, b}));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM assets WHERE rating=4 AND keywords='Live' AND location_name='Wien' AND id=" +
                      std::to_string(id)), 1);

    // The first cut still occupies number 1, so the same source now yields number 2. Whole JSON
    // numbers are accepted for the bounds as well as fractions.
    auto second = w.h.call("trim_audio_asset", {{"assetId", song}, {"start", 1}, {"end", 2}});
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.reply["path"], (w.music / "song_Schnitt_2.mp3").string());

    // The clip has a sine track beside its picture, so the refusal below is about the kind of
    // asset and not about missing sound.
    const auto clip = w.music / "clip.mp4";
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i color=size=16x16:duration=1 -f lavfi -i sine=duration=1 -shortest '" +
                                          clip.string() + "'"));
    const auto video = w.catalogued(clip);
    // Taken after the clip is made, so that the clip is in both listings and only something left
    // by a refused call could make them differ.
    const auto before = testing::names_starting(w.music, "");
    // A 10 s sine probes a little longer as MP3 (encoder padding); 0.06 s beyond that is refused.
    const double end = testing::probed_duration(w.music / "song.mp3") + 0.06;
    EXPECT_EQ(w.h.call("trim_audio_asset", {{"assetId", song}, {"start", 1}, {"end", end}}).reply,
              "Bitte einen gültigen Bereich innerhalb der Audiodatei wählen");
    EXPECT_EQ(w.h.call("trim_audio_asset", {{"assetId", video}, {"start", 0}, {"end", 0.5}}).reply,
              "Bitte eine Audiodatei wählen");
    EXPECT_FALSE(w.h.call("trim_audio_asset", {{"assetId", 9999}, {"start", 0}, {"end", 0.5}}).ok);
    // The start is the text "1" instead of a number; it must be refused, not converted.
    auto mistyped = w.h.call("trim_audio_asset", {{"assetId", song}, {"start", "1"}, {"end", 2}});
    EXPECT_FALSE(mistyped.ok);
    EXPECT_EQ(testing::names_starting(w.music, ""), before);
}

// Exports the same two regions three times. The first run is checked in depth (files, rows, order,
// events, summary); the later ones only show which export number comes next.
TEST(RegionExport, RegionsAreWrittenNumberedAndSummarised) {
    AudioWorld w;
    const auto gate = w.song("gate.flac");
    // Has to precede the export, because the regions are expected to carry this time on disk and
    // in their rows.
    date_back(w, w.music / "gate.flac");
    const auto [a, b] = place_in_collection(w, gate);
    // Each region is a triple of start, end and region number. The two spans touch at 5 s and
    // together cover the 10 s song.
    const json args = {{"assetId", gate}, {"regions", json::parse("[[0,5,1],[5,10,2]]")}, {"jobId", "a1"}, {"reencode", false}};

    auto r = w.h.call("export_audio_regions", args);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(r.reply["error"].is_null());
    ASSERT_EQ(r.reply["outputs"].size(), 2u);
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 2; ++i) {
        // The name joins the export number and the region number: for i = 0 it is
        // gate.01_B01.flac, for i = 1 gate.01_B02.flac.
        const auto file = w.music / ("gate.01_B0" + std::to_string(i + 1) + ".flac");
        EXPECT_EQ(r.reply["outputs"][i]["path"], file.string());
        EXPECT_EQ(r.reply["outputs"][i]["width"], 0);
        ids.push_back(r.reply["outputs"][i]["asset_id"]);
        EXPECT_NEAR(testing::probed_duration(file), 5.0, 0.01);
        // FLAC stores a total sample count in its header. It is checked beside the probed duration
        // because a cut can hold 5 s of sound and still announce a different length there.
        EXPECT_NEAR(testing::flac_streaminfo_seconds(file), 5.0, 0.01);
        // A file that began as a private temporary, as mkstemp creates it with mode 0600, would be
        // unreadable for other users unless its mode is widened.
        EXPECT_EQ(testing::file_mode(file), 0644);
        // Like a video region, the file and its row keep the source's time.
        EXPECT_EQ(file_time(file), (std::pair<std::int64_t, long>{1'500'000'000, 250'000'000}));
        // The row keeps whole seconds, so the quarter second seen on the file itself does not
        // appear here.
        EXPECT_EQ(w.count("SELECT modified_at FROM assets WHERE path='" + file.string() + "'"), 1'500'000'000);
    }
    EXPECT_EQ(members(w, 7), (std::vector<std::int64_t>{a, gate, ids[0], ids[1], b}));
    // One event follows each finished region, with the count going up to the total, and each
    // carries the job id from the request.
    EXPECT_EQ(w.events("audio-region-export-progress"),
              (std::vector<json>{{{"job_id", "a1"}, {"completed", 1}, {"total", 2}},
                                 {{"job_id", "a1"}, {"completed", 2}, {"total", 2}}}));

    // The file is read as text first because the next check is about its layout: the two leading
    // spaces show that the summary is written indented.
    std::ifstream in(w.state().catalog_caches_dir / "audio-export-last.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("  \"version\": \"9.4.10\""), std::string::npos) << text;
    const json summary = json::parse(text);
    EXPECT_EQ(summary["completed"], 2);
    EXPECT_EQ(summary["job_id"], "a1");
    EXPECT_EQ(summary["reencode"], false);
    ASSERT_EQ(summary["regions"].size(), 2u);
    EXPECT_EQ(summary["regions"][1]["region"], 2);
    EXPECT_EQ(summary["regions"][1]["success"], true);
    // The finished file was moved into place under a name that did not exist yet. The last region
    // test covers the other way, where a rename is impossible.
    EXPECT_EQ(summary["regions"][0]["writing"]["publish_method"], "exclusive_rename");

    // Number 01 is taken by the first run, so identical arguments produce new files instead of
    // replacing the old ones.
    auto again = w.h.call("export_audio_regions", args);
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.reply["outputs"][0]["path"], (w.music / "gate.02_B01.flac").string());
    // This copy is never catalogued, so number 07 can only be found in the folder. The next export
    // takes 08, one above the highest number, and does not fill the gap at 03.
    fs::copy_file(w.music / "gate.01_B01.flac", w.music / "gate.07_B01.flac");
    auto third = w.h.call("export_audio_regions", args);
    ASSERT_TRUE(third.ok) << third.text;
    EXPECT_EQ(third.reply["outputs"][0]["path"], (w.music / "gate.08_B01.flac").string());
}

TEST(RegionExport, BadRegionsAreRefusedBeforeANumberIsTaken) {
    AudioWorld w;
    const auto song = w.song("Song.wav", 4);
    // Takes the regions as JSON text, so that each case below can be written as a short literal.
    auto call = [&](const char* regions) {
        return w.h.call("export_audio_regions",
                        {{"assetId", song}, {"regions", json::parse(regions)}, {"jobId", "x"}, {"reencode", true}});
    };
    const std::string unordered = "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen";
    // In turn: a number used twice, numbers going down, number 0, a second region starting at 1 s
    // before the first ends at 2 s, a negative start, an end 0.06 s past the 4 s file, and an end
    // before its start.
    for (const char* bad : {"[[0,1,1],[1,2,1]]", "[[0,1,2],[1,2,1]]", "[[0,1,0]]", "[[0,2,1],[1,3,2]]", "[[-1,1,1]]",
                            "[[0,4.06,1]]", "[[2,1,1]]"}) {
        auto r = call(bad);
        EXPECT_FALSE(r.ok) << bad;
        EXPECT_EQ(r.reply, unordered) << bad;
    }
    EXPECT_EQ(call("[]").reply, "Bitte mindestens einen Bereich auswählen");
    // Here the regions are the string "[]" and not an array, so the call fails on the type, unlike
    // the empty array above, which gets a message of its own.
    EXPECT_FALSE(w.h.call("export_audio_regions", {{"assetId", song}, {"regions", "[]"}, {"jobId", "x"}, {"reencode", true}}).ok);

    // Numbers with gaps and touching regions are fine; an end 0.04 s beyond the file too. No
    // refused call took a number, so this export is the first.
    auto ok = call("[[0,2,2],[2,4.04,4]]");
    ASSERT_TRUE(ok.ok) << ok.text;
    // The second output is called B04 because the name uses the number from the request, not the
    // position in the list.
    EXPECT_EQ(ok.reply["outputs"][1]["path"], (w.music / "Song.01_B04.wav").string());
    // With re-encoding on, a WAV region comes out as 24-bit PCM.
    EXPECT_EQ(testing::probed_codec(w.music / "Song.01_B04.wav"), "pcm_s24le");
    // The region itself is valid, so the error can only come from the duration of 0.
    EXPECT_EQ(validate_export_regions(std::vector<AudioRegion>{{0, 1, 1}}, 0).error(), "Ungültige Audiodauer");
}

TEST(RegionExport, FailingRegionStopsTheExportAndKeepsWhatWasWritten) {
    AudioWorld w;
    const auto song = w.song("Song.wav", 3);
    // FFmpeg fails for the span that starts at 1 s, which is the second region.
    const auto bin = w.home / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "ffmpeg") << "#!/bin/sh\ncase \"$*\" in *'-ss 1.000000'*) echo kaputt >&2; exit 1;; esac\n"
                                     "exec /usr/bin/ffmpeg \"$@\"\n";
    // Without the execute bit the search along PATH would pass over the script and run the real
    // program.
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    // The script's folder comes first so that it wins over /usr/bin, which stays in the list for
    // the other tools.
    testing::ScopedPath path((bin.string() + ":/usr/bin:/bin").c_str());
    auto r = w.h.call("export_audio_regions", {{"assetId", song},
                                               {"regions", json::parse("[[0,1,1],[1,2,2],[2,3,3]]")},
                                               {"jobId", "j"},
                                               {"reencode", false}});
    // The call succeeds although a region failed: the reply carries the finished outputs and the
    // error text side by side.
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_EQ(r.reply["outputs"].size(), 1u);
    EXPECT_EQ(r.reply["outputs"][0]["path"], (w.music / "Song.01_B01.wav").string());
    EXPECT_EQ(r.reply["error"], "Export von Bereich 2 fehlgeschlagen: Audioverarbeitung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten");
    // Neither a partial second region nor the third one is in the folder, and the first is kept.
    EXPECT_EQ(testing::names_starting(w.music, "Song."), (std::vector<std::string>{"Song.01_B01.wav", "Song.wav"}));
    EXPECT_EQ(w.events("audio-region-export-progress").size(), 1u);
    std::ifstream in(w.state().catalog_caches_dir / "audio-export-last.json");
    const json summary = json::parse(in);
    EXPECT_EQ(summary["completed"], 1);
    EXPECT_EQ(summary["error"], r.reply["error"]);
    // Three regions were requested but only two are listed, because the export stops at the
    // failing one and the third is never tried.
    ASSERT_EQ(summary["regions"].size(), 2u);
    EXPECT_EQ(summary["regions"][1]["success"], false);
    // The failed region never got as far as the catalogue, so no time is booked for that step.
    EXPECT_EQ(summary["regions"][1]["catalog_ms"], 0);
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

TEST(RegionExport, SummaryNamesTheCopyFallback) {
    testing::AudioWorld w;
    const auto song = w.song("Song.wav", 2);
    date_back(w, w.music / "Song.wav");
    // On Linux /dev/shm is a memory file system of its own, and a rename cannot cross file
    // systems, so a result prepared there has to be copied. The process id keeps parallel runs
    // apart.
    const auto shm = std::filesystem::path("/dev/shm") / ("lk-region-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(shm);
    // Must be set before the call, so that the export does its temporary work in that folder.
    setenv("TMPDIR", shm.c_str(), 1);
    auto r = w.h.call("export_audio_regions", {{"assetId", song},
                                               {"regions", nlohmann::json::parse("[[0,1,1]]")},
                                               {"jobId", "t"},
                                               {"reencode", true}});
    ASSERT_TRUE(r.ok) << r.text;
    std::ifstream in(w.state().catalog_caches_dir / "audio-export-last.json");
    const std::string method = nlohmann::json::parse(in)["regions"][0]["writing"]["publish_method"];
    // Only the prefix is compared, since the text after the colon gives a reason that may depend
    // on the system.
    EXPECT_TRUE(method.starts_with("copy_fallback: ")) << method;
    // A plain copy would carry the time it was written; the source's time has to survive on this
    // path too, down to the nanosecond.
    EXPECT_EQ(file_time(r.reply["outputs"][0]["path"].get<std::string>()),
              (std::pair<std::int64_t, long>{1'500'000'000, 250'000'000}));
    // Has to run before the folder is removed, or there would be nothing left to inspect.
    EXPECT_TRUE(testing::holds_no_leftovers(shm));
    std::filesystem::remove_all(shm);
}

}  // namespace
}  // namespace lumarko
