// Media probes and the small readers of FFprobe's answers, time budgets and the helpers.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/media_test_support.h"
#include "support/wait.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::TempDir;

// Checks how FFprobe's answers become sizes, durations, tags and labels, along with the small
// helpers around them. The MediaProbes tests start processes, either the installed tools or a
// shell script posing as ffprobe, which is found through the shared folder setting and therefore
// needs that setting cleared around each test. The MediaReaders tests hand fixed strings and JSON
// straight to the reading functions. Input that cannot be used mostly comes back as an empty
// optional or an error, and the tables pin down where that line runs.
class MediaProbes : public ::testing::Test {
protected:
    void SetUp() override { testing::clear_ffmpeg_folder(); }
    void TearDown() override { testing::clear_ffmpeg_folder(); }
    // Points the FFmpeg folder at a fake ffprobe running `script`.
    void fake_ffprobe(const std::string& script) {
        fs::path folder = tmp.path() / "fake";
        fs::create_directories(folder);
        // create_symlink throws if the link is already there, so a test can call this helper only
        // once.
        fs::create_symlink("/usr/bin/ffmpeg", folder / "ffmpeg");
        testing::write_file(folder / "ffprobe", "#!/bin/sh\n" + script + "\n", true);
        // Dumping through the JSON library escapes the path, so any character in the temporary
        // folder's name still gives a valid settings file.
        testing::write_file(tmp.path() / "m.json", json{{"directory", folder.string()}}.dump());
        load_media_tools_config(tmp.path() / "m.json");
    }
    TempDir tmp;
};

TEST_F(MediaProbes, VideoDimensionsOfARealFile) {
    fs::path video = tmp.path() / "clip.mp4";
    // The shell finds this ffmpeg through PATH; the folder setting plays no part. Everything after
    // it needs the clip, hence the assertion.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=1:size=320x240:rate=10 -pix_fmt "
                           "yuv420p -y " + video.string()).c_str()),
              0);
    EXPECT_EQ(probe_video_dimensions(video), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
    // The streams are copied, so the stored picture stays 320 by 240 and only the rotation mark is
    // new. The probe has to apply that quarter turn and answer 240 by 320.
    const fs::path upright = tmp.path() / "upright.mp4";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -i " + video.string() + " -c copy -metadata:s:v:0 rotate=90 -y " +
                           upright.string()).c_str()),
              0);
    EXPECT_EQ(probe_video_dimensions(upright), (std::pair<std::uint32_t, std::uint32_t>{240, 320}));
    EXPECT_FALSE(probe_video_dimensions(tmp.path() / "missing.mp4"));
}

TEST_F(MediaProbes, TheLimitedProbeStopsAtItsLimitAndAtItsCancelFlag) {
    // A probe that would end on its own only after 30 s, and leave a mark then.
    const auto pid_file = tmp.path() / "pid", ended = tmp.path() / "ended";
    // $$ is the shell's own process id. The sleep is a child of that shell, and the mark is
    // written only if the shell outlives it.
    fake_ffprobe("echo $$ > '" + pid_file.string() + "'; sleep 30; touch '" + ended.string() + "'");
    auto late = run_ffprobe_limited({"-v", "error"}, "/x.mp4", 300ms, nullptr);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Video-Prüfung nach Zeitlimit übersprungen");
    EXPECT_TRUE(testing::process_gone(testing::pid_in(pid_file)));
    // Without this the setter below would read the first run's id and raise the flag before the
    // second probe has started.
    fs::remove(pid_file);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread setter([&] {
        // Waiting for the id makes sure that the cancel meets a running probe, not one that is yet
        // to start.
        testing::eventually([&] { return testing::pid_in(pid_file) > 0; });
        flag->store(true);
    });
    // The limit of 60 s is longer than the script's 30 s, so the time limit cannot be what ends
    // this run.
    auto cancelled = run_ffprobe_limited({}, "/x.mp4", 60s, flag);
    setter.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Vorschauerzeugung abgebrochen");
    EXPECT_TRUE(testing::process_gone(testing::pid_in(pid_file)));
    // Had either run waited for the script to finish, the mark would be here.
    EXPECT_FALSE(fs::exists(ended));
}

TEST_F(MediaProbes, PathsReachTheToolAbsoluteSoTheyAreNeverOptionsOrProtocols) {
    // The loop leaves the last argument in $last, which is printed without a newline. The 300000
    // zero bytes that follow exceed the 64 KiB a Linux pipe holds by default, so the script can
    // finish only if its output is read while it runs.
    fake_ffprobe("for a; do last=$a; done; printf '%s' \"$last\"; head -c 300000 /dev/zero");
    // The first name looks like an option and the second like FFmpeg's concat protocol. Put behind
    // the current directory, both begin with a slash and are plain file names.
    for (const char* name : {"-x", "concat:a.mp4|b.mp4"}) {
        auto r = run_ffprobe_limited({}, name, 5s, nullptr);
        ASSERT_TRUE(r) << r.error();
        // A path cannot contain a zero byte, so the first one marks where the printed argument
        // ends and the filler begins.
        std::string arg = r->out.substr(0, r->out.find('\0'));
        EXPECT_EQ(arg, (fs::current_path() / name).string());
        EXPECT_EQ(r->out.size(), arg.size() + 300000);  // a large answer never holds the probe up
    }
}

TEST(MediaReaders, DimensionLines) {
    using Dims = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // The first line that is not blank decides: "x,1" gives nothing although a good line follows.
    // Blanks, a carriage return and a plus sign are accepted, a zero side is not. Several
    // rotations still cause one swap, so 270 with -270 gives 1080 by 1920, and a rotation that is
    // no number is ignored.
    struct Case {
        const char* out;
        Dims dims;
    } cases[] = {
        {"1920,1080\n", Dims({1920, 1080})}, {" 1920 , 1080 \r\n", Dims({1920, 1080})},
        {"\n  \n640,480\n", Dims({640, 480})}, {"0,1080\n", std::nullopt},
        {"1920\n", std::nullopt},            {"+1920,+1080", Dims({1920, 1080})},
        {"x,1\n640,480", std::nullopt},      {"", std::nullopt},
        // Rotations after the size: a quarter turn either way swaps it.
        {"1920,1080,90\n", Dims({1080, 1920})}, {"1920,1080,-90", Dims({1080, 1920})},
        {"1920,1080,270,-270", Dims({1080, 1920})}, {"1920,1080,180", Dims({1920, 1080})},
        {"1920,1080,x", Dims({1920, 1080})},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_dimensions_output(c.out), c.dims) << c.out;
}

TEST(MediaReaders, JsonDimensionsAndDuration) {
    EXPECT_EQ(probe_json_dimensions(json::parse(R"({"streams":[{"width":4000,"height":3000}]})")),
              (std::pair<std::uint32_t, std::uint32_t>{4000, 3000}));
    // The rotation may be a number in the side data or text in the rotate tag. Both -90 and 270
    // are quarter turns and swap the sides; the 180 below does not.
    for (const char* turned : {R"({"streams":[{"width":1920,"height":1080,"side_data_list":[{"rotation":-90}]}]})",
                               R"({"streams":[{"width":1920,"height":1080,"tags":{"rotate":"270"}}]})"})
        EXPECT_EQ(probe_json_dimensions(json::parse(turned)), (std::pair<std::uint32_t, std::uint32_t>{1080, 1920}))
            << turned;
    EXPECT_EQ(probe_json_dimensions(json::parse(R"({"streams":[{"width":1920,"height":1080,"side_data_list":[{"rotation":180}]}]})")),
              (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
    // Sides must be whole positive numbers that fit 32 bits. 1920.0 is refused for being a
    // floating-point value, and 4294967296 is one more than the largest value that fits.
    for (const char* doc : {R"({"streams":[{"width":1920.0,"height":1080}]})", R"({"streams":[]})",
                            R"({"streams":[{"width":0,"height":5}]})", R"({"streams":[{"width":-1,"height":5}]})",
                            R"({"streams":[{"width":4294967296,"height":5}]})"})
        EXPECT_FALSE(probe_json_dimensions(json::parse(doc))) << doc;

    EXPECT_EQ(probe_json_duration(json::parse(R"({"format":{"duration":"12.5"}})")), 12.5);
    // The duration counts only as text holding a positive number, so the bare number 12.5 is
    // refused although the same value in quotes is accepted above.
    for (const char* doc : {R"({"format":{"duration":"0.000000"}})", R"({"format":{"duration":"-1"}})",
                            R"({"format":{"duration":"N/A"}})", R"({"format":{"duration":12.5}})", R"({})"})
        EXPECT_FALSE(probe_json_duration(json::parse(doc))) << doc;
}

TEST(MediaReaders, Tags) {
    auto t = probe_json_tags(json::parse(
        R"({"format":{"duration":"12.5","tags":{"ARTIST":"Band","album_artist":5,"albumartist":"x","year":"1999"}}})"));
    // The key is matched without regard to case: the document spells it ARTIST.
    EXPECT_EQ(t.artist, "Band");
    EXPECT_FALSE(t.album_artist);  // present but no text: the fallback is not consulted
    EXPECT_EQ(t.date, "1999");
    // Rounded to whole seconds, so 12.5 becomes 13 while 0.4 below becomes 0.
    EXPECT_EQ(t.duration_text, "0:13");
    // Minutes run on past 59, with no hours field: 3725 s is 62 times 60 plus 5, shown as 62:05.
    for (auto [d, text] : {std::pair{"0.4", "0:00"}, {"65", "1:05"}, {"3725", "62:05"}})
        EXPECT_EQ(probe_json_tags(json{{"format", {{"duration", d}}}}).duration_text, text);
}

TEST(MediaReaders, ContainerLabelsAndStreamTests) {
    // An extension that suits the reported format becomes the label, in capitals; m4v and mts
    // count although the format text does not list them. An extension that does not suit gives way
    // to the first format name, as with a Matroska file called avi. An empty format gives an empty
    // label whatever the extension.
    struct Case {
        const char* format;
        const char* ext;
        const char* label;
    } cases[] = {
        {"mov,mp4,m4a,3gp,3g2,mj2", "mp4", "MP4"}, {"mov,mp4,m4a,3gp,3g2,mj2", "m4v", "M4V"},
        {"mpegts", "mts", "MTS"},                  {"avi", "AVI", "AVI"},
        {"matroska,webm", "avi", "MATROSKA"},      {"", "mp4", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(video_container_name(c.format, c.ext), c.label) << c.format << c.ext;
    // Names are compared whole, after splitting at commas and trimming blanks. "mpegtsraw" merely
    // begins with the name and does not count.
    EXPECT_TRUE(format_name_has_mpegts("foo, mpegts"));
    EXPECT_FALSE(format_name_has_mpegts("mpegtsraw"));

    auto qt = [](const char* brand, const char* video, const char* audio) {
        json doc = {{"format", {{"tags", {{"major_brand", brand}}}}},
                    {"streams", {{{"codec_type", "video"}, {"codec_name", video}}}}};
        if (audio) doc["streams"].push_back({{"codec_type", "audio"}, {"codec_name", audio}});
        return is_qt_h264_aac(doc);
    };
    EXPECT_TRUE(qt("qt  ", "h264", "aac"));
    // The brand matches with or without its padding blanks, and a file without sound passes. Sound
    // that is present has to be AAC, as the last case shows.
    EXPECT_TRUE(qt("qt", "h264", nullptr));
    EXPECT_FALSE(qt("isom", "h264", "aac"));
    EXPECT_FALSE(qt("qt", "hevc", "aac"));
    EXPECT_FALSE(qt("qt", "h264", "ac3"));
}

TEST(MediaReaders, TimeBudgets) {
    using namespace std::chrono;
    // The budget is twice the duration plus 60 s, at least 180 s and at most 31,536,000 s, which
    // is 365 days. So 100 s gives 260 s, and 15,768,000 s would give 60 s too many and is capped.
    // A duration that is not a number, infinite, zero or negative gets the minimum.
    struct Case {
        double d;
        long long secs;
    } cases[] = {{NAN, 180}, {INFINITY, 180}, {-5, 180}, {0, 180}, {60, 180}, {100, 260}, {36000, 72060},
                 {15'768'000, 31'536'000}, {20'000'000, 31'536'000}};
    for (const auto& c : cases) EXPECT_EQ(media_run_time_budget(c.d), seconds(c.secs)) << c.d;
}

TEST(MediaReaders, RateFractionsAndTimecodes) {
    EXPECT_NEAR(*parse_rate_fraction("30000", "1001"), 29.97002997, 1e-8);
    // A zero denominator is not refused: the plain division gives infinity, or NaN for 0/0, so a
    // caller has to check the result for being finite.
    EXPECT_EQ(parse_rate_fraction("25", "0"), INFINITY);
    EXPECT_TRUE(std::isnan(*parse_rate_fraction("0", "0")));
    EXPECT_FALSE(parse_rate_fraction(" 25", "1"));
    EXPECT_FALSE(parse_rate_fraction("25fps", "1"));

    EXPECT_EQ(find_timecode_tag(json::parse(R"({"TIMECODE":"  01:00:00:00 "})")), "01:00:00:00");
    // The library keeps object keys sorted and capitals sort first, so TIMECODE is met first. Its
    // value is no text, and that ends the search without a look at the second key.
    EXPECT_FALSE(find_timecode_tag(json::parse(R"({"TIMECODE":5,"timecode":"01:00:00:00"})")));
    EXPECT_FALSE(find_timecode_tag(json::parse(R"({"timecode":"   "})")));
    EXPECT_FALSE(find_timecode_tag(json::parse(R"({"time_code":"01:00:00:00"})")));
    EXPECT_FALSE(find_timecode_tag(json::parse(R"(["timecode"])")));
}

TEST(MediaReaders, ExtensionsAndPackageFiles) {
    // A dot that starts the name or ends it makes no extension, and a dot in a directory name does
    // not count.
    for (auto [p, e] : {std::pair{"/a/Song.MP3", "mp3"}, {"archive.tar.GZ", "gz"}, {"/a/.hidden", ""},
                        {"name.", ""}, {"/a.b/name", ""}, {"..", ""}})
        EXPECT_EQ(lowercase_extension(p), e) << p;
    for (auto [e, ok] : {std::pair{"JPG", true}, {"Jpeg", true}, {"png", true}, {"jpe", false}, {"jfif", false},
                         {"png ", false}, {".png", false}})
        EXPECT_EQ(is_jpeg_or_png_extension(e), ok) << e;

    // Four Base64 characters carry three bytes. "exact" is 1332 characters for 999 bytes plus one
    // byte from "AA==", which meets the limit of 1000; "over" comes to 1003. The 2001 characters
    // of "a" are not even a multiple of four, yet the size error is expected, so the length is
    // judged before decoding.
    json files = {{"a", std::string(2001, 'A')}, {"n", 5}, {"ok", "aGFsbG8="}, {"bad", "aGFsbG9="},
                  {"exact", std::string(1332, 'A') + "AA=="}, {"over", std::string(1336, 'A') + "AA=="}};
    EXPECT_EQ(decode_package_file(files, "a", 1000).error(), "Katalogdatei zu groß");
    EXPECT_EQ(decode_package_file(files, "n", 1000).error(), "Katalogdatei fehlt: n");
    EXPECT_EQ(decode_package_file(files, "x", 1000).error(), "Katalogdatei fehlt: x");
    EXPECT_EQ(decode_package_file(files, "ok", 1000).value(), "hallo");
    EXPECT_FALSE(decode_package_file(files, "bad", 1000));  // stray bits in the last character
    EXPECT_EQ(decode_package_file(files, "over", 1000).error(), "Katalogdatei zu groß");
    EXPECT_EQ(decode_package_file(files, "exact", 1000).value().size(), 1000u);
}

TEST(MediaReaders, Base64Text) {
    EXPECT_EQ(decode_base64_text("").value(), "");
    // The text decodes to the bytes C3 A4, which are one character in UTF-8.
    EXPECT_EQ(decode_base64_text("w6Q=").value(), "ä");
    EXPECT_FALSE(decode_base64_text("/w=="));   // one byte 0xFF: no UTF-8
    EXPECT_FALSE(decode_base64_text("w6Q"));    // padding missing
    // Decoding is strict: even a single newline after the padding is refused.
    EXPECT_FALSE(decode_base64_text("w6Q=\n"));
}

TEST(MediaReaders, LastFrameCacheMatchesPathSizeAndTime) {
    MediaCaches caches;
    auto t = fs::file_time_type::clock::now();
    remember_last_frame_time(caches, {"/v/a.mp4", 100, t, 9.5});
    // Paths are compared by their parts, so a doubled slash still finds the entry.
    EXPECT_EQ(cached_last_frame_time(caches, "/v//a.mp4", 100, t), 9.5);
    EXPECT_FALSE(cached_last_frame_time(caches, "\\v\\a.mp4", 100, t));  // "\" is a name character
    EXPECT_FALSE(cached_last_frame_time(caches, "/v/a.mp4", 101, t));
    // Without a modification time there is nothing to prove the file unchanged, so the entry is
    // not used.
    EXPECT_FALSE(cached_last_frame_time(caches, "/v/a.mp4", 100, std::nullopt));
    // Eight more entries make nine in total, which is more than the cache keeps.
    for (int i = 0; i < 8; ++i) remember_last_frame_time(caches, {"/v/" + std::to_string(i), 1, t, 1.0});
    EXPECT_FALSE(cached_last_frame_time(caches, "/v/a.mp4", 100, t));  // the oldest entry went first
    EXPECT_EQ(cached_last_frame_time(caches, "/v/7", 1, t), 1.0);
}

}  // namespace
}  // namespace lumarko
