// Video region export: names and export numbers, stream copy at the cut points and re-encoding,
// progress events and the timing document, failing regions and what they leave behind.
#include <fstream>

#include "support/conversion_world.h"
#include "video_export/video_export.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ConversionWorld;
using testing::frame_md5;
using testing::make_with_ffmpeg;
using testing::video_frames;

// Exercises the video region export, mostly through the export_video_regions command, with real
// FFmpeg on generated clips. ExportWorld adds a catalogued clip to ConversionWorld; run sends a
// request, and events, timing and names_with then read the traces it left. ffmpeg_for puts a
// script in FFmpeg's place and has to be called before the run it should disturb. Export numbers
// count on within a world, so a second run in the same test expects higher numbers in its file
// names.
const std::string kAdvice = " · Fertige Datei ggf. über Ordneraktualisierung einlesen.";

// 320 × 240, 4 s, a key frame every second, with sound.
bool make_clip(const fs::path& out) {
    // The cut expectations further down depend on these values: -g 25 at 25 frames per second puts
    // the key frames on whole seconds, so changing either one moves the snapped regions.
    return make_with_ffmpeg("-f lavfi -i testsrc=d=4:s=320x240:r=25 -f lavfi -i sine=d=4 -c:v libx264 -preset ultrafast "
                            "-g 25 -pix_fmt yuv420p -c:a aac -shortest " + out.string());
}

// Calls FFprobe by its full path, so nothing placed in the tools folder affects the measurement.
// If it prints nothing, atof yields 0 and the caller's comparison fails.
double duration_of(const fs::path& file) {
    std::string cmd = "/usr/bin/ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::atof(std::string(buf, n).c_str());
}

std::vector<std::string> names_with(const fs::path& folder, const std::string& part) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos) names.push_back(e.path().filename().string());
    // A directory iterator promises no order; sorting lets callers compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

struct ExportWorld : ConversionWorld {
    fs::path clip = music / "clip.mp4";
    std::int64_t id = 0;
    ExportWorld() {
        EXPECT_TRUE(make_clip(clip));
        // Set before the clip is catalogued and far in the past, so a time carried over to an
        // export can be told from the moment it was written.
        const timespec old_time[2] = {{1600000000, 0}, {1600000000, 0}};
        ::utimensat(AT_FDCWD, clip.c_str(), old_time, 0);
        id = catalogued(clip);
    }
    // The job id is fixed to j1, which the expected events repeat. Regions pass through untouched,
    // so a caller may give arrays of start, end and number or objects with those names. Without a
    // command, encodingCommand is sent as JSON null.
    testing::Answer run(json regions, bool reencode, std::string quality = "standard", json command = nullptr) {
        return h.call("export_video_regions", {{"assetId", id},
                                               {"regions", std::move(regions)},
                                               {"jobId", "j1"},
                                               {"reencode", reencode},
                                               {"quality", std::move(quality)},
                                               {"encodingCommand", std::move(command)}});
    }
    std::vector<json> events() {
        std::vector<json> found;
        for (const auto& line : h.lines()) {
            // With exceptions off, a line that is not JSON becomes a discarded value. The
            // is_object test has to come first, because value() throws on anything but an object.
            auto v = json::parse(line, nullptr, false);
            if (v.is_object() && v.value("event", "") == "video-region-export-progress") found.push_back(v["payload"]);
        }
        return found;
    }
    json timing() {
        std::ifstream in(state().catalog_caches_dir / "video-export-last.json");
        return json::parse(in, nullptr, false);
    }
    // FFmpeg replaced by a script for the runs whose arguments hold `marker`.
    void ffmpeg_for(const std::string& marker, const std::string& body) {
        // The script logs its arguments before it looks for the marker, so a disturbed run can
        // still be found in the log. A body without an exit falls through to the real FFmpeg, as
        // does a call without the marker. The marker stands in single quotes in the shell text and
        // so cannot contain one. The stream sets no execute bit, so tools/ffmpeg must already be
        // executable.
        std::ofstream(tools / "ffmpeg") << "#!/bin/sh\nprintf '%s\\n' \"ffmpeg $*\" >> '" << log.string() << "'\ncase \"$*\" in *'"
                                        << marker << "'*) " << body << ";; esac\nexec /usr/bin/ffmpeg \"$@\"\n";
    }
};

// Export and region numbers are padded to two digits and grow beyond that, as 123 and B100 show. A
// copy keeps the source's extension in lower case, re-encoding always gives .mp4, and only the
// last extension is split off, so a.b.mkv keeps "a.b".
TEST(VideoRegionExport, OutputNamesCarryExportAndRegionNumbers) {
    struct Case {
        std::string source;
        std::uint64_t number, region;
        bool reencode;
        std::string name;
    };
    for (const Case& c : {Case{"clip.MOV", 7, 12, false, "clip.07_B12.mov"}, Case{"clip.MOV", 123, 1, false, "clip.123_B01.mov"},
                          Case{"clip.MOV", 3, 1, true, "clip.03_B01.mp4"}, Case{"a.b.mkv", 1, 100, false, "a.b.01_B100.mkv"}})
        EXPECT_EQ(video_region_output_path(fs::path("/v") / c.source, c.number, c.region, c.reencode), fs::path("/v") / c.name)
            << c.name;
}

TEST(VideoRegionExport, StreamCopiedRegionsFollowTheCutPointsAndAreCatalogued) {
    ExportWorld w;
    // The mask belongs to the whole process. It is pinned so that the expected 0644 does not
    // depend on the environment, and restored before an assertion can leave the test.
    const mode_t old_mask = ::umask(022);
    // The cut points are 0, 1, 2, 3 and 4 s, so 0.4 to 2.6 widens to 0 to 3 and 3 to 4 stays,
    // which gives the lengths of 3 and 1 s below. A stream copy uses neither quality nor template,
    // so the invalid values for both do no harm.
    auto a = w.run(json::array({json::array({0.4, 2.6, 1}), json::array({3.0, 4.0, 2})}), false, "x", "not a template");
    ::umask(old_mask);
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_TRUE(a.reply["error"].is_null()) << a.text;
    ASSERT_EQ(a.reply["outputs"].size(), 2u) << a.text;
    for (int i = 0; i < 2; ++i) {
        const fs::path out = w.music / ("clip.01_B0" + std::to_string(i + 1) + ".mp4");
        const json& o = a.reply["outputs"][i];
        // The id is looked up by output path, so the reply must name the very row the export added
        // to the catalogue.
        EXPECT_EQ(o, (json{{"path", out.string()},
                           {"asset_id", *w.db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(out.string()))},
                           {"source_assets", 1},
                           {"width", 320},
                           {"height", 240}}));
        const auto st = testing::stat_of(out);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "an export is readable like any file of its folder";
    }
    EXPECT_NEAR(duration_of(w.music / "clip.01_B01.mp4"), 3.0, 0.1);
    EXPECT_NEAR(duration_of(w.music / "clip.01_B02.mp4"), 1.0, 0.1);
    // The first region, 0 to 3 s, is read from -1 s, which puts its end at 3 + 1 = 4 s on the
    // shifted clock. The filter drops packets from 3.9995 s on, half a millisecond early, so the
    // key frame that stands exactly on the end is not copied.
    EXPECT_NE(w.call_with("ffmpeg", "-seek_timestamp 1 -ss -1.000000000 -i " + w.clip.string() +
                                        " -t 4.000000000 -map 0:V:0 -map 0:a:0? -map_metadata 0 -c copy -copypriorss 0 "
                                        "-bsf:v noise=amount=0:drop=gte(pts*tb\\,3.999500000) -avoid_negative_ts make_zero " +
                                        w.music.string() + "/.video-schnitt-"),
              "");
    EXPECT_EQ(w.events(), (std::vector<json>{{{"completed", 1}, {"job_id", "j1"}, {"total", 2}},
                                             {{"completed", 2}, {"job_id", "j1"}, {"total", 2}}}));
    const json timing = w.timing();
    EXPECT_EQ(timing["completed"], 2);
    EXPECT_TRUE(timing["error"].is_null());
    EXPECT_EQ(timing["version"], "9.4.10");
    ASSERT_EQ(timing["regions"].size(), 2u);
    EXPECT_EQ(timing["regions"][1]["region"], 2);
    EXPECT_EQ(timing["regions"][1]["server"], false);
    EXPECT_EQ(timing["regions"][1]["response_bytes"], 0);
    EXPECT_EQ(timing["regions"][1]["success"], true);

    // The next run takes the next number; an empty list uses none.
    EXPECT_EQ(w.run(json::array(), false).reply, "Bitte mindestens einen Bereich auswählen");
    auto second = w.run(json::array({json{{"start", 1}, {"end", 2}, {"number", 1}}}), false);
    ASSERT_TRUE(second.ok) << second.text;
    EXPECT_EQ(second.reply["outputs"][0]["path"], (w.music / "clip.02_B01.mp4").string());
    EXPECT_TRUE(names_with(w.music, ".video-schnitt-").empty());
}

// Matroska keeps whole milliseconds and FFmpeg's Matroska files start their picture a few
// milliseconds after their sound (1.670 s is the key frame 50 of a 30 fps clip whose first
// frame stands at 0.003 s); a cut on that key frame starts on it in every container, and ends
// before the next one.
TEST(VideoRegionExport, AStreamCopiedCutOnAKeyFrameStartsThereInEveryContainer) {
    struct Case {
        std::string name, codecs, format;
    };
    // These options together put a key frame at every 50th picture. Without -sc_threshold 0 the
    // encoder could add more at scene changes, and the cut could land elsewhere.
    const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0";
    const Case cases[] = {
        {"konzert.mkv", x264 + " -c:a libvorbis", ""},
        {"netz.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 50 -keyint_min 50 -c:a libopus", ""},
        {"kamera.mp4", x264 + " -c:a aac", ""},
        {"kamera.mts", x264 + " -c:a aac", "-f mpegts "},
    };
    ConversionWorld w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = w.music / c.name;
        ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i testsrc2=s=192x108:r=30:d=5 -f lavfi -i sine=d=5 -shortest " + c.codecs +
                                     " " + c.format + source.string()));
        const std::int64_t id = w.catalogued(source);
        // As the editor sends a marker snapped to frames 50 and 100.
        auto a = w.h.call("export_video_regions", {{"assetId", id},
                                                   {"regions", json::array({json::array({50.0 / 30, 100.0 / 30, 1})})},
                                                   {"jobId", "k"},
                                                   {"reencode", false},
                                                   {"quality", "standard"}});
        ASSERT_TRUE(a.ok) << a.text;
        ASSERT_TRUE(a.reply["error"].is_null()) << a.text;
        const fs::path out = a.reply["outputs"][0]["path"].get<std::string>();
        // The request says 50 / 30 = 1.667 s, while the Matroska key frame stands at about 1.670
        // s. Comparing picture hashes shows whether the cut found that frame, which a comparison
        // of times could blur.
        EXPECT_EQ(frame_md5(out), frame_md5(source, 50)) << "the first picture is the key frame's";
        // Frames 50 to 99 are wanted, so 100 - 50 = 50 pictures.
        EXPECT_NEAR(video_frames(out), 50, 1) << "the region's length";
    }
}

TEST(VideoRegionExport, ReencodingWritesMp4AndAnUnknownQualityFailsTheFirstRegion) {
    ExportWorld w;
    // An unknown quality does not refuse the command. The call succeeds and the reply carries the
    // error under the first region, with no output and no progress event, yet with an entry in the
    // timing document.
    auto unknown = w.run(json::array({json::array({0.5, 2.25, 1})}), true, "ultra");
    ASSERT_TRUE(unknown.ok) << unknown.text;
    EXPECT_EQ(unknown.reply, (json{{"outputs", json::array()}, {"error", "Bereich 1: Unbekannte Videoqualität" + kAdvice}}));
    EXPECT_TRUE(names_with(w.music, ".video-schnitt-").empty());
    EXPECT_TRUE(w.events().empty());
    EXPECT_EQ(w.timing()["regions"][0]["success"], false);

    // Re-encoding does not snap to key frames, so the region keeps its bounds: the seek goes to
    // 0.5 s and the length is 2.25 - 0.5 = 1.75 s. The export puts both around the input that
    // replaces {input} in the template.
    auto encoded = w.run(json::array({json::array({0.5, 2.25, 1})}), true, "small",
                         "ffmpeg -i {input} -c:v libx264 -preset ultrafast -an {output}");
    ASSERT_TRUE(encoded.ok) << encoded.text;
    ASSERT_TRUE(encoded.reply["error"].is_null()) << encoded.text;
    // The failed run above used up number 01.
    EXPECT_EQ(encoded.reply["outputs"][0]["path"], (w.music / "clip.02_B01.mp4").string());
    EXPECT_NE(w.call_with("ffmpeg", "-ss 0.500000000 -i " + w.clip.string() + " -t 1.750000000 -c:v libx264 -preset ultrafast -an "),
              "");
    EXPECT_NEAR(duration_of(w.music / "clip.02_B01.mp4"), 1.75, 0.1);

    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 " + (w.music / "song.mp3").string()));
    // A source that is no video is refused before any region is tried, so the reply is a plain
    // message and not an object with outputs and error.
    auto mp3 = w.h.call("export_video_regions", {{"assetId", w.catalogued(w.music / "song.mp3")},
                                                 {"regions", json::array({json::array({0, 1, 1})})},
                                                 {"jobId", "j"},
                                                 {"reencode", false},
                                                 {"quality", "small"}});
    EXPECT_EQ(mp3.reply, "Bitte ein Video wählen");
}

// A phone's upright video, stored lying with a quarter turn: a copied region keeps the turn, a
// re-encoded one is turned by FFmpeg's decoder; both are catalogued upright.
TEST(VideoRegionExport, RegionsOfAnUprightPhoneVideoStayUpright) {
    ExportWorld w;
    const fs::path upright = w.music / "upright.mp4";
    // Copying with a rotate tag leaves the stored pictures at 320 × 240 and only records the turn.
    ASSERT_TRUE(make_with_ffmpeg("-i " + w.clip.string() + " -c copy -metadata:s:v:0 rotate=90 " + upright.string()));
    const std::int64_t id = w.catalogued(upright);
    // Both runs share one world; the second takes the next export number, so its .mp4 does not
    // collide with the first.
    for (bool reencode : {false, true}) {
        auto a = w.h.call("export_video_regions", {{"assetId", id},
                                                   {"regions", json::array({json::array({1.0, 2.0, 1})})},
                                                   {"jobId", "j"},
                                                   {"reencode", reencode},
                                                   {"quality", "small"}});
        ASSERT_TRUE(a.ok) << a.text;
        ASSERT_TRUE(a.reply["error"].is_null()) << a.text;
        ASSERT_EQ(a.reply["outputs"].size(), 1u) << a.text;
        const json& out = a.reply["outputs"][0];
        EXPECT_EQ(std::pair(out["width"], out["height"]), std::pair(json(240), json(320))) << "reencode " << reencode;
    }
}

TEST(VideoRegionExport, AFailingSecondRegionStopsTheRunWithOneCauseForFfmpegsErrors) {
    ExportWorld w;
    // 100 KB of error output, then a failure, for the region that starts at 1 s.
    w.ffmpeg_for("-ss 0.999000000", "head -c 102400 /dev/zero | tr '\\0' 'e' >&2; printf 'last words\\n\\n' >&2; exit 1");
    // The region from 1 s seeks to 0.999 s, so the marker meets it alone: the region from 0 s
    // seeks to -1 s, and the third is never started. The script's 102400 bytes exceed the usual 64
    // KiB pipe buffer on Linux, so the export would hang here if it did not read the error output
    // while FFmpeg runs.
    auto a = w.run(json::array({json::array({0, 1, 1}), json::array({1, 2, 2}), json::array({2, 3, 3})}), false);
    ASSERT_TRUE(a.ok) << a.text;
    ASSERT_EQ(a.reply["outputs"].size(), 1u);
    const std::string error = a.reply["error"].get<std::string>();
    const std::string prefix = "Bereich 2: Videoexport fehlgeschlagen: ";
    // The user gets one fixed sentence, with neither the flood nor "last words" in it.
    EXPECT_EQ(error, prefix + "FFmpeg konnte die Datei nicht verarbeiten" + kAdvice);
    EXPECT_EQ(w.events(), (std::vector<json>{{{"completed", 1}, {"job_id", "j1"}, {"total", 3}}}));
    const json timing = w.timing();
    EXPECT_EQ(timing["completed"], 1);
    EXPECT_EQ(timing["error"], error);
    // The failed region is recorded, the one never started is not: two entries for three requested
    // regions.
    ASSERT_EQ(timing["regions"].size(), 2u);
    EXPECT_EQ(timing["regions"][1]["success"], false);
    EXPECT_EQ(timing["regions"][1]["writing_ms"], 0);
    // A failure does not take back the regions finished before it.
    EXPECT_EQ(names_with(w.music, "clip.01_"), (std::vector<std::string>{"clip.01_B01.mp4"}));
    EXPECT_TRUE(names_with(w.music, ".video-schnitt-").empty());
}

TEST(VideoRegionExport, ALocalCutRefusesATakenNameAndAnEmptyResultAndLeavesNoTemporaryFile) {
    ExportWorld w;
    const fs::path taken = w.music / "taken.mp4";
    std::ofstream(taken) << "mine";
    const fs::path& catalog = w.state().catalog_path;
    // Called directly, without the command around it, because the command picks a new export
    // number and would not choose this occupied name.
    EXPECT_EQ(export_region_locally(catalog, w.id, w.clip, taken, AudioRegion{0, 1, 1}, false, "standard", std::nullopt).error(),
              "Ausgabedatei existiert bereits: " + taken.string());
    // Still the four bytes of "mine".
    EXPECT_EQ(testing::stat_of(taken).st_size, 4);

    // FFmpeg reports success here without writing anything, so a good exit code alone must not be
    // enough to publish a file.
    w.ffmpeg_for("-ss", "exit 0");
    EXPECT_EQ(export_region_locally(catalog, w.id, w.clip, w.music / "empty.mp4", AudioRegion{0, 1, 1}, false, "standard",
                                    std::nullopt)
                  .error(),
              "Videoausgabe ist leer");
    EXPECT_FALSE(fs::exists(w.music / "empty.mp4"));
    EXPECT_TRUE(names_with(w.music, ".video-schnitt-").empty());
    auto db = open_catalog_connection(catalog);
    ASSERT_TRUE(db);
    // The failed cuts must leave no journal row behind either.
    EXPECT_EQ(*db->query_int("SELECT COUNT(*) FROM file_journal"), 0);

    // The time limit is a parameter, so 200 ms against a 30 s sleep is enough to reach it. The
    // message speaks of six hours even with this short limit.
    platform::ProcessCommand sleeper{"/bin/sleep", {"30"}};
    auto limited = run_export_ffmpeg(sleeper, std::chrono::milliseconds(200));
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), "Videoexport hat sechs Stunden überschritten");
}

}  // namespace
}  // namespace lumarko
