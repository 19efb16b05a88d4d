// Conversion to MP4: names beside the source, presets and user templates, the catalogue row and
// its size, argument errors, and stopping by request id with nothing left behind.
#include <chrono>
#include <future>
#include <thread>

#include "conversion/conversion.h"
#include "support/conversion_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ConversionWorld;
using testing::make_with_ffmpeg;

// Exercises the MP4 conversion from naming the output to cancelling a running encode. One test
// calls mp4_output_candidate directly; the others make clips with FFmpeg, catalogue them and send
// commands with a quality, an optional encoding template and an optional request id. Results are
// read from the reply, the output's streams, the catalogue, the event lines and the log of FFmpeg
// runs. Output is written under a temporary .mp4- name in the source's folder, so the tests also
// look for such names after success, failure and cancellation.
bool make_clip(const fs::path& out, int seconds = 4) {
    return make_with_ffmpeg("-f lavfi -i testsrc=d=" + std::to_string(seconds) + ":s=320x240:r=25 -f lavfi -i sine=d=" +
                            std::to_string(seconds) + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " +
                            out.string());
}

bool mp4_conversion_any_temp_left(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(".mp4-")) return true;
    return false;
}

// Gives the first video stream's codec, or an empty string if there is none.
std::string video_codec(const json& streams) {
    for (const auto& s : streams)
        if (s.value("codec_type", "") == "video") return s.value("codec_name", "");
    return {};
}

TEST(Mp4Conversion, CandidateNamesKeepTheWholeNameThenNumberTheStem) {
    struct Case {
        std::string source;
        int n;
        std::string name;
    };
    // Number 0 appends .mp4 to the whole name. A higher number goes between the stem and the old
    // extension, and just the last extension is split off: a.b.mkv with 9999 gives
    // a.b-9999.mkv.mp4.
    for (const Case& c : {Case{"clip.mov", 0, "clip.mov.mp4"}, Case{"clip.mov", 1, "clip-1.mov.mp4"},
                          Case{"clip.mov", 2, "clip-2.mov.mp4"}, Case{"clip", 0, "clip.mp4"}, Case{"clip", 1, "clip-1.mp4"},
                          Case{"a.b.mkv", 9999, "a.b-9999.mkv.mp4"}})
        EXPECT_EQ(mp4_output_candidate(fs::path("/v") / c.source, c.n), fs::path("/v") / c.name) << c.source << " " << c.n;
}

TEST(Mp4Conversion, AVideoBecomesACataloguedH264BesideItWithItsTimeAndSize) {
    ConversionWorld w;
    const fs::path clip = w.music / "clip.mp4";
    ASSERT_TRUE(make_clip(clip));
    // Sets a time well in the past, so an output that merely kept its time of writing would fail
    // the check below.
    const timespec old_time[2] = {{1600000000, 5}, {1600000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, clip.c_str(), old_time, 0), 0);
    const auto id = w.catalogued(clip);
    // Set on the source row only, to see it carried over to the new one.
    ASSERT_TRUE(w.db().execute("UPDATE assets SET rating=3 WHERE id=?1", sql_params(id)));

    // Pins the umask so that the output's mode can be expected as 0644, and restores it at once
    // because it applies to the whole process.
    const mode_t old_mask = ::umask(022);
    auto a = w.h.call("convert_video_to_mp4", {{"assetId", id}, {"quality", "small"}, {"encodingCommand", nullptr}});
    ::umask(old_mask);
    ASSERT_TRUE(a.ok) << a.text;
    // An MP4 source keeps its full name too, so the output does not collide with the source.
    const fs::path out = w.music / "clip.mp4.mp4";
    const auto new_id = *w.db().query_int("SELECT id FROM assets WHERE path=?1", sql_params(out.string()));
    // Unlike an audio conversion, the reply carries the real picture size.
    EXPECT_EQ(a.reply, (json{{"path", out.string()}, {"asset_id", new_id}, {"source_assets", 1}, {"width", 320}, {"height", 240}}));
    EXPECT_EQ(video_codec(testing::probe_streams(out)), "h264");
    const auto st = testing::stat_of(out);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(*w.db().query_int("SELECT rating FROM assets WHERE id=?1", sql_params(new_id)), 3);
    // The temporary output name in the arguments tells the conversion apart from other FFmpeg
    // runs.
    const std::string run = w.call_with("ffmpeg", ".mp4-");
    // With -n FFmpeg refuses to overwrite a file, and -progress pipe:1 writes machine-readable
    // progress to its standard output. The capital V in 0:V:0 selects the first real video stream
    // and passes over attached pictures.
    EXPECT_NE(run.find("-nostdin -n -v error -progress pipe:1 -nostats -i " + clip.string() + " -map 0:V:0 "), std::string::npos)
        << run;
    EXPECT_NE(run.find(" -crf 28 "), std::string::npos) << run;

    // A second conversion takes the next name; a user template replaces the preset's options.
    auto again = w.h.call("convert_video_to_mp4", {{"assetId", id},
                                                   {"quality", "high"},
                                                   {"encodingCommand", "ffmpeg -i {input} -c:v libx264 -crf 40 -an {output}"}});
    ASSERT_TRUE(again.ok) << again.text;
    // clip.mp4.mp4 exists from the first run, so candidate 1 is taken.
    EXPECT_EQ(again.reply["path"], (w.music / "clip-1.mp4.mp4").string());
    const std::string user_run = w.call_with("ffmpeg", "-crf 40");
    // The template's options appear unchanged between the filled-in input and the temporary
    // output, although "high" was asked for as well.
    EXPECT_NE(user_run.find(" -i " + clip.string() + " -c:v libx264 -crf 40 -an " + w.music.string() + "/.mp4-"),
              std::string::npos)
        << user_run;
    EXPECT_FALSE(mp4_conversion_any_temp_left(w.music));
}

TEST(Mp4Conversion, TheRunningConversionReportsHowFarItIs) {
    ConversionWorld w;
    const fs::path clip = w.music / "lang.mov";
    ASSERT_TRUE(make_clip(clip, 6));
    const auto id = w.catalogued(clip);
    auto a = w.h.call("convert_video_to_mp4", {{"assetId", id}, {"quality", "small"}, {"requestId", "r7"}});
    ASSERT_TRUE(a.ok) << a.text;
    std::vector<json> reports;
    for (const auto& line : w.h.lines()) {
        // The false turns off exceptions: a line that is not JSON yields a discarded value, which
        // is no object and is skipped.
        auto v = json::parse(line, nullptr, false);
        if (v.is_object() && v.value("event", "") == "media-conversion-progress") reports.push_back(v["payload"]);
    }
    ASSERT_FALSE(reports.empty());
    // Starting from 0 makes the first comparison rule out a negative progress as well; after that,
    // no report may fall behind the one before.
    double last = 0;
    for (const json& r : reports) {
        EXPECT_EQ(r["request_id"], "r7");
        EXPECT_EQ(r["asset_id"], id);
        // The length comes from the media file and can differ slightly from the six seconds asked
        // for, hence the tolerance.
        EXPECT_NEAR(r["duration"].get<double>(), 6.0, 0.1);
        EXPECT_GE(r["progress"].get<double>(), last) << r.dump();
        EXPECT_LE(r["progress"].get<double>(), 1.0);
        last = r["progress"].get<double>();
    }
    EXPECT_GT(last, 0.9) << "the last report is the end";
}

TEST(Mp4Conversion, BadArgumentsAndSourcesAreRefusedBeforeFfmpegRuns) {
    ConversionWorld w;
    const fs::path clip = w.music / "clip.mp4";
    ASSERT_TRUE(make_clip(clip, 1));
    ASSERT_TRUE(make_with_ffmpeg("-f lavfi -i sine=d=1 " + (w.music / "song.mp3").string()));
    const auto id = w.catalogued(clip);
    const auto mp3 = w.catalogued(w.music / "song.mp3");

    EXPECT_EQ(w.h.call("convert_video_to_mp4", {{"assetId", id}, {"quality", "ultra"}}).reply, "Unbekannte Videoqualität");
    EXPECT_EQ(w.h.call("convert_video_to_mp4", {{"assetId", mp3}, {"quality", "small"}}).reply,
              "MP4-Konvertierung unterstützt nur Videos");
    // The first template uses a forbidden option, the second an output format other than MP4. Each
    // message names the offending word, and both placeholders are present, so nothing else is at
    // fault.
    for (const auto& [command, text] : {
             std::pair{"ffmpeg -i {input} -y {output}",
                       "Option oder zusätzliche Ausgabe nicht erlaubt: -y. Eingabe, Schnittzeiten und Ausgabedatei setzt die App."},
             std::pair{"ffmpeg -i {input} -f null {output}", "Ausgabeformat nicht erlaubt: null. Die App schreibt eine MP4-Datei."}}) {
        auto bad_template =
            w.h.call("convert_video_to_mp4", {{"assetId", id}, {"quality", "small"}, {"encodingCommand", command}});
        EXPECT_EQ(bad_template.reply, text);
    }
    // Once quality is missing and once it has the wrong type; both errors must name the argument.
    for (const json& args : {json{{"assetId", id}}, json{{"assetId", id}, {"quality", 3}}}) {
        auto a = w.h.call("convert_video_to_mp4", args);
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.text.find("quality"), std::string::npos) << a.text;
    }
    // The clips above were made by FFmpeg too, but those runs are not in this log. An empty log
    // means that no refused call got as far as starting the tool.
    EXPECT_TRUE(w.calls("ffmpeg").empty());

    // FFmpeg's own failure is reported trimmed and its partial output goes.
    auto failed = w.h.call("convert_video_to_mp4",
                           {{"assetId", id}, {"quality", "small"}, {"encodingCommand", "ffmpeg -i {input} -c:v nosuchcodec {output}"}});
    // The template passes the argument checks, since an unknown codec name comes to light only
    // when FFmpeg runs.
    ASSERT_FALSE(failed.ok);
    const std::string text = failed.reply.get<std::string>();
    EXPECT_TRUE(text.starts_with("MP4-Konvertierung fehlgeschlagen: ")) << text;
    // FFmpeg ends its messages with a line break, which must not reach the reply.
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_FALSE(fs::exists(w.music / "clip.mp4.mp4"));
    EXPECT_FALSE(mp4_conversion_any_temp_left(w.music));

    // An FFmpeg that ends well without writing its output is said so, not taken for a file error.
    std::ofstream(w.tools / "ffmpeg") << "#!/bin/sh\nexit 0\n";
    // The replaced tool exits with 0, so the exit status alone cannot stand for success: the
    // output has to be checked as well.
    auto unwritten = w.h.call("convert_video_to_mp4", {{"assetId", id}, {"quality", "small"}});
    EXPECT_EQ(unwritten.reply, "FFmpeg hat keine Ausgabedatei geschrieben – bitte die Vorlage prüfen");
    EXPECT_FALSE(fs::exists(w.music / "clip.mp4.mp4"));
    EXPECT_FALSE(mp4_conversion_any_temp_left(w.music));
}

TEST(Mp4Conversion, ACancelByRequestIdStopsItBeforeOrDuringTheEncoding) {
    ConversionWorld w;
    const fs::path clip = w.music / "clip.mp4";
    // Six seconds of clip, held to its own pace further down, leave time for the cancel to arrive
    // in mid-encode.
    ASSERT_TRUE(make_clip(clip, 6));
    const auto id = w.catalogued(clip);

    // Sent before the conversion starts: nothing runs and nothing is written.
    ASSERT_TRUE(w.h.call("cancel_media_conversion", {{"requestId", "r1"}}).ok);
    auto early = w.h.call("convert_video_to_mp4", {{"assetId", id}, {"quality", "small"}, {"requestId", "r1"}});
    EXPECT_EQ(early.reply, "Konvertierung abgebrochen");
    EXPECT_TRUE(w.calls("ffmpeg").empty());

    // During the encoding ("realtime" holds FFmpeg to the clip's own pace), which must not reach its end.
    const auto ended_mark = w.home / "encode.ended";
    // The mark shows whether an encode ran to its end; it must still be missing after the cancel.
    w.mark_finished_runs(ended_mark, ".mp4-");
    // Runs in a second thread because the call returns only when the conversion is over. It uses
    // the new id r2, so the cancel sent for r1 does not touch it.
    auto pending = std::async(std::launch::async, [&] {
        return w.h.call("convert_video_to_mp4", {{"assetId", id},
                                                 {"quality", "small"},
                                                 {"encodingCommand", "ffmpeg -i {input} -vf realtime -c:v libx264 {output}"},
                                                 {"requestId", "r2"}});
    });
    // The deadline keeps the wait from hanging if FFmpeg never starts; the check after the loop
    // then reports it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!mp4_conversion_any_temp_left(w.music) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(mp4_conversion_any_temp_left(w.music));
    ASSERT_TRUE(w.h.call("cancel_media_conversion", {{"requestId", "r2"}}).ok);
    auto late = pending.get();
    EXPECT_EQ(late.reply, "Konvertierung abgebrochen");
    EXPECT_FALSE(fs::exists(ended_mark));
    // Gone before the answer: a program that ends right after it leaves nothing.
    EXPECT_FALSE(mp4_conversion_any_temp_left(w.music));
    // A cancelled encode must not appear under the final name, where it could pass for a finished
    // video.
    EXPECT_FALSE(fs::exists(w.music / "clip.mp4.mp4"));
}

}  // namespace
}  // namespace lumarko
