// Video facts, key frames and cut points, the cut plan and the frame-rate answer.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "editor_data/editor_data.h"
#include "support/catalogue_fixture.h"
#include "support/media_test_support.h"
#include "support/wait.h"
#include "video_edit/video_edit.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::string probe_doc(const std::string& streams, const std::string& format = R"({"duration":"9.0"})") {
    return R"({"streams":)" + streams + R"(,"format":)" + format + "}";
}

TEST(VideoFacts, ProbeAnswersAreReadByTheirRules) {
    struct Case {
        std::string doc;
        std::string error;  // empty: ok
    } errors[] = {
        {R"({"format":{}})", "Keine Videospuren gefunden"},
        {R"({"streams":[]})", "Keine Videospur gefunden"},
        {probe_doc(R"([{"codec_type":"video","duration":"4","disposition":{"attached_pic":1}},{"codec_type":"audio"}])"),
         "Keine Videospur gefunden"},
        // A stream duration of 0 does not fall back to the container's.
        {probe_doc(R"([{"codec_type":"video","duration":"0.000000"}])"), "Videodauer konnte nicht ermittelt werden"},
        {probe_doc(R"([{"codec_type":"video"}])", "{}"), "Videodauer konnte nicht ermittelt werden"},
    };
    for (const auto& c : errors) {
        auto r = parse_video_probe_output(c.doc);
        ASSERT_FALSE(r) << c.doc;
        EXPECT_EQ(r.error(), c.error) << c.doc;
    }
    EXPECT_FALSE(parse_video_probe_output(""));

    // Cover art first, the real stream second; N/A duration falls back to the container.
    auto info = parse_video_probe_output(probe_doc(
        R"([{"codec_type":"video","disposition":{"attached_pic":1},"width":1,"height":1},
            {"codec_type":"video","duration":"N/A","avg_frame_rate":"30000/1001","width":640,"height":-1,
             "start_time":"-0.021333","color_transfer":"arib-std-b67","tags":{"TIMECODE":"  "}},
            {"codec_type":"data","codec_tag_string":"tmcd","tags":{"timecode":"01:00:00:00"}},
            {"codec_type":"audio"}])"));
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->duration, 9.0);
    EXPECT_DOUBLE_EQ(info->fps, 30000.0 / 1001.0);
    EXPECT_EQ(info->width, 640u);
    EXPECT_EQ(info->height, 0u);
    EXPECT_EQ(info->start_time, -0.021333);
    EXPECT_TRUE(info->hdr);
    EXPECT_TRUE(info->has_audio);
    EXPECT_EQ(info->timecode, "01:00:00:00");

    struct Rate {
        const char* avg;
        double fps;
    } rates[] = {{"0/0", 25}, {"25", 25}, {"24/0", 25}, {"-24/1", 25}, {"50/2", 25}, {"24000/1001", 24000.0 / 1001}};
    for (const auto& r : rates) {
        auto got = parse_video_probe_output(
            probe_doc(R"([{"codec_type":"video","duration":"1","avg_frame_rate":")" + std::string(r.avg) + R"("}])"));
        ASSERT_TRUE(got);
        EXPECT_DOUBLE_EQ(got->fps, r.fps) << r.avg;
        EXPECT_FALSE(got->hdr);
        EXPECT_EQ(got->start_time, 0);
    }
    // The size is the shown one: a quarter turn by the display matrix or the "rotate" tag swaps it.
    struct Turn {
        const char* extra;
        std::uint32_t width, height;
    } turns[] = {
        {R"(,"side_data_list":[{"rotation":-90}])", 1080, 1920},
        {R"(,"side_data_list":[{"rotation":"90"}])", 1080, 1920},
        {R"(,"tags":{"ROTATE":"270"})", 1080, 1920},
        {R"(,"side_data_list":[{"rotation":180}],"tags":{"rotate":"180"})", 1920, 1080},
        {R"(,"side_data_list":[{"rotation":"quer"}])", 1920, 1080},
    };
    for (const auto& t : turns) {
        auto got = parse_video_probe_output(probe_doc(R"([{"codec_type":"video","duration":"1","width":1920,"height":1080)" +
                                                      std::string(t.extra) + "}]"));
        ASSERT_TRUE(got) << t.extra;
        EXPECT_EQ(std::pair(got->width, got->height), std::pair(t.width, t.height)) << t.extra;
    }
    auto capital = parse_video_probe_output(probe_doc(
        R"([{"codec_type":"video","duration":"1","color_transfer":"bt709","tags":{"TimeCode":" 10:00:00:00 "}}])",
        R"({"tags":{"timecode":"99"}})"));
    ASSERT_TRUE(capital);
    EXPECT_EQ(capital->timecode, "10:00:00:00");
    EXPECT_FALSE(capital->hdr);
}

TEST(VideoFacts, CutPointListsAreSortedDedupedAndEndWithTheDuration) {
    struct Case {
        std::vector<double> keys;
        double duration;
        std::vector<double> want;
    } cases[] = {
        {{0.0, 0.08}, 10, {0, 0.08, 10}},
        {{3.0, 1.0, 1.0000005, 2.0}, 4, {0, 1, 2, 3, 4}},
        {{0.0000004, 2.0}, 4, {0, 2, 4}},
        {{1.0, 3.9999995}, 4, {0, 1, 4}},  // a key frame just before the end gives way
    };
    for (const auto& c : cases) EXPECT_EQ(finish_cut_points(c.keys, c.duration), c.want);
}

TEST(VideoFacts, CutPlansSnapToTheNearestCutPoint) {
    MediaCaches caches;
    const std::vector<double> cuts{0, 2, 4, 6, 7};
    VideoEditInfo info;
    info.duration = 7;
    struct Case {
        AudioRegion in;
        bool reencode;
        AudioRegion want;
    } cases[] = {
        {{2.9, 5.2, 1}, false, {2, 6, 1}},  {{3, 5.2, 1}, false, {2, 6, 1}},     {{0.4, 5.2, 1}, false, {0, 6, 1}},
        {{3, 6.9995, 1}, false, {2, 6.9995, 1}}, {{3, 7.03, 1}, false, {2, 7, 1}}, {{3, 6.6, 1}, false, {2, 7, 1}},
        {{3, 7.04, 1}, true, {3, 7, 1}},
    };
    for (const auto& c : cases) {
        AudioRegion regions[] = {c.in};
        auto plan = snap_regions_to_keyframes(regions, c.reencode, c.reencode ? std::vector<double>{} : cuts, info);
        ASSERT_TRUE(plan) << c.in.start << " " << c.in.end;
        EXPECT_EQ(plan->at(0), c.want) << c.in.start << " " << c.in.end;
    }
    AudioRegion collapsing[] = {{0.4, 1.2, 1}, {2.1, 2.4, 3}};
    auto failed = snap_regions_to_keyframes(collapsing, false, cuts, info);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              "Bereich 3 liegt zwischen denselben Schlüsselbildern. Für diesen kurzen Ausschnitt bitte Neucodierung "
              "einschalten.");

    // The region rule comes before the HDR refusal; without re-encoding HDR is planned.
    info.hdr = true;
    AudioRegion doubled[] = {{0, 1, 1}, {2, 3, 1}};
    EXPECT_EQ(build_cut_plan(caches, "/nonexistent.mp4", doubled, info, true).error(),
              "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen");
    EXPECT_EQ(build_cut_plan(caches, "/nonexistent.mp4", {}, info, true).error(),
              "Bitte mindestens einen Bereich auswählen");
    AudioRegion one[] = {{1, 2, 1}};
    EXPECT_TRUE(build_cut_plan(caches, "/nonexistent.mp4", one, info, true).error().starts_with("HDR-Neucodierung"));
}

TEST(VideoFacts, FrameRateAnswers) {
    struct Case {
        const char* out;
        std::optional<double> rate;
    } cases[] = {{"30000/1001\n", 30000.0 / 1001}, {"24", 24.0}, {"24/", std::nullopt},
                 {"0/0", std::nullopt},            {"N/A", std::nullopt}, {"25/0", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_frame_rate_answer(c.out), c.rate) << c.out;
}

TEST(VideoFacts, KeyFrameReaderRefusesLinesThatAreNotUtf8) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string text = "0.000000,K__\n0.040000,___\n\xff,K\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    auto r = keyframe_listing_consumer(nullptr, 0, 10)(platform::Fd(fds[0]));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "FFprobe lieferte keinen gültigen UTF-8-Text");
}

// Real FFprobe on a small clip with a key frame every second, and fake tools in the FFmpeg folder.
class VideoFactsOnFiles : public ::testing::Test {
protected:
    MediaCaches caches;  // each test its own
    void SetUp() override {
        testing::clear_ffmpeg_folder();
        clip = tmp.path() / "clip.mp4";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -c:v "
                               "libx264 -g 25 -bf 0 -pix_fmt yuv420p -y " + clip.string()).c_str()),
                  0);
        root = tmp.path() / "editor-data";
    }
    void TearDown() override { testing::clear_ffmpeg_folder(); }
    // An ffprobe that logs each start to "log" and then runs `script`.
    void fake_ffprobe(const std::string& script) {
        fs::path folder = tmp.path() / "fake";
        fs::create_directories(folder);
        if (!fs::exists(folder / "ffmpeg")) fs::create_symlink("/usr/bin/ffmpeg", folder / "ffmpeg");
        testing::write_file(folder / "ffprobe",
                            "#!/bin/sh\necho run >> " + (tmp.path() / "log").string() + "\n" + script + "\n", true);
        testing::write_file(tmp.path() / "m.json", "{\"directory\":\"" + folder.string() + "\"}");
        load_media_tools_config(tmp.path() / "m.json");
    }
    std::size_t fake_runs() {
        auto log = testing::read_file(tmp.path() / "log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    TempDir tmp;
    fs::path clip, root;
};

TEST_F(VideoFactsOnFiles, FactsAreProbedOnceAndThenReadFromTheirFile) {
    auto info = load_or_probe_video_info(clip, root);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->duration, 4.0);
    EXPECT_EQ(info->fps, 25.0);
    EXPECT_EQ(info->width, 160u);
    EXPECT_FALSE(info->has_audio);
    auto entry = editor_data_key(root, clip);
    ASSERT_TRUE(entry);
    EXPECT_EQ(testing::read_file(entry->folder / "video-info.json"),
              R"({"duration":4.0,"fps":25.0,"width":160,"height":120,"has_audio":false,"hdr":false,)"
              R"("start_time":0.0,"timecode":null,"last_frame_time":null,"dimensions_version":1})");

    fake_ffprobe("exit 1");
    EXPECT_EQ(load_or_probe_video_info(clip, root), info);
    EXPECT_EQ(fake_runs(), 0u);
    // A record without the member fps counts as absent and is probed again.
    testing::write_file(entry->folder / "video-info.json", R"({"duration":4.0})");
    EXPECT_FALSE(load_or_probe_video_info(clip, root));
    EXPECT_EQ(fake_runs(), 1u);
}

// Facts stored before the shown-size rule: a phone's upright clip (stored lying, turned a quarter)
// listed with its stored size. Only the size is read again, once; the rest of the entry stays.
TEST_F(VideoFactsOnFiles, FactsOfTheOlderSizeRuleGetTheShownSizeOnce) {
    const fs::path upright = tmp.path() / "upright.mp4";
    ASSERT_TRUE(testing::copy_turned_a_quarter(clip, upright));
    auto entry = editor_data_key(root, upright);
    ASSERT_TRUE(entry);
    // The duration as another FFprobe read it, and a known last frame: both must stay.
    const std::string old_facts = R"({"duration":3.98,"fps":25.0,"width":160,"height":120,"has_audio":false,)"
                                  R"("hdr":false,"start_time":0.0,"timecode":null,"last_frame_time":3.96})";
    ASSERT_TRUE(write_editor_data_file(*entry, "video-info.json", old_facts));
    ASSERT_TRUE(write_editor_data_file(*entry, "waveform.bin", "wave bytes"));
    const auto wave_time = fs::last_write_time(entry->folder / "waveform.bin");

    // A probe that fails leaves the stored facts as they are.
    fake_ffprobe("exit 1");
    auto kept = load_or_probe_video_info(upright, root);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(std::pair(kept->width, kept->height), std::pair(160u, 120u));
    EXPECT_EQ(testing::read_file(entry->folder / "video-info.json"), old_facts);
    EXPECT_EQ(fake_runs(), 1u);

    fake_ffprobe(R"(exec /usr/bin/ffprobe "$@")");
    auto info = load_or_probe_video_info(upright, root);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(std::pair(info->width, info->height), std::pair(120u, 160u));
    EXPECT_EQ(info->duration, 3.98);
    EXPECT_EQ(info->last_frame_time, 3.96);
    EXPECT_EQ(fake_runs(), 2u);
    EXPECT_EQ(testing::read_file(entry->folder / "video-info.json"),
              R"({"duration":3.98,"fps":25.0,"width":120,"height":160,"has_audio":false,"hdr":false,)"
              R"("start_time":0.0,"timecode":null,"last_frame_time":3.96,"dimensions_version":1})");
    EXPECT_EQ(testing::read_file(entry->folder / "waveform.bin"), "wave bytes");
    EXPECT_EQ(fs::last_write_time(entry->folder / "waveform.bin"), wave_time);

    // Facts that carry the rule are not probed again.
    EXPECT_EQ(load_or_probe_video_info(upright, root), info);
    EXPECT_EQ(fake_runs(), 2u);
}

// A worker's package names no size rule: its facts are settled by the local probe once, whichever
// worker made them.
TEST_F(VideoFactsOnFiles, FactsOfAServerPackageTakeTheLocallyProbedShownSize) {
    const fs::path upright = tmp.path() / "upright.mp4";
    ASSERT_TRUE(testing::copy_turned_a_quarter(clip, upright));
    const fs::path catalog = tmp.path() / "c.sqlite3";
    {
        auto db = testing::migrated(catalog);
        testing::exec_ok(db, "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                             "VALUES(1, '" + upright.string() + "', 'upright.mp4', 'mp4', 1, 1, 1)");
    }
    int fetches = 0;
    ServerPackageFetch fetch = [&](const fs::path&, const fs::path& source, const fs::path& editor_root) {
        ++fetches;
        auto entry = editor_data_key(editor_root, source);
        if (!entry) return std::expected<void, std::string>(std::unexpected(entry.error()));
        return write_editor_data_file(*entry, "video-info.json",
                                      R"({"duration": 4.0, "fps": 25.0, "width": 160, "height": 120, "has_audio": )"
                                      R"(false, "hdr": false, "start_time": 0.0, "timecode": null})");
    };
    fake_ffprobe(R"(exec /usr/bin/ffprobe "$@")");
    for (int i = 0; i < 2; ++i) {
        auto info = video_edit_info_for_asset(fetch, catalog, tmp.path(), root, 1);
        ASSERT_TRUE(info) << info.error();
        EXPECT_EQ(std::pair(info->width, info->height), std::pair(120u, 160u));
        EXPECT_EQ(info->dimensions_version, kVideoEditDimensionsVersion);
    }
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(fake_runs(), 1u);
}

TEST_F(VideoFactsOnFiles, CutPointsAreStoredAndABadStoredListIsRebuilt) {
    VideoEditInfo info;
    info.duration = 4;
    auto cuts = load_or_build_cutpoints(caches, clip, info, root, nullptr);
    ASSERT_TRUE(cuts) << cuts.error();
    EXPECT_EQ(*cuts, (std::vector<double>{0, 1, 2, 3, 4}));
    auto entry = editor_data_key(root, clip);
    std::string bytes = testing::read_file(entry->folder / "cutpoints.bin");
    EXPECT_EQ(bytes.size(), 48u);
    EXPECT_TRUE(bytes.starts_with("LKCUTS01"));
    // The scan also found the last real frame.
    auto size = fs::file_size(clip);
    auto when = fs::last_write_time(clip);
    ASSERT_TRUE(cached_last_frame_time(caches, clip, size, when));
    EXPECT_NEAR(*cached_last_frame_time(caches, clip, size, when), 3.96, 1e-6);

    // A stored list whose last value is not the duration is rebuilt by a new scan.
    fake_ffprobe("echo '0.000000,K_'; echo '2.000000,K_'");
    // Eight later videos push the clip out of the key-frame cache.
    for (int i = 0; i < 8; ++i) remember_cut_points(caches, {tmp.path() / std::to_string(i), 0, {}, {}});
    info.duration = 3.5;
    cuts = load_or_build_cutpoints(caches, clip, info, root, nullptr);
    ASSERT_TRUE(cuts) << cuts.error();
    EXPECT_EQ(*cuts, (std::vector<double>{0, 2, 3.5}));
    EXPECT_EQ(fake_runs(), 1u);
    // The same request again is answered from the stored file and the cache.
    EXPECT_EQ(load_or_build_cutpoints(caches, clip, info, root, nullptr), cuts);
    EXPECT_EQ(fake_runs(), 1u);
}

TEST_F(VideoFactsOnFiles, ScanFailuresAndCancels) {
    fake_ffprobe("echo '0.000000,__'; echo '1.000000,__'");
    auto none = scan_keyframes(caches, clip, 4, 0, nullptr);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Keine sicheren Schnittpunkte gefunden. Bitte Neucodierung einschalten.");

    // A scan that would end on its own only after 30 s, and leaves a mark then: the cancel ends it.
    const auto pid_file = tmp.path() / "scan.pid", ended_mark = tmp.path() / "scan.ended";
    fake_ffprobe("echo $$ > '" + pid_file.string() + "'; sleep 30; touch '" + ended_mark.string() + "'");
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread setter([&] {
        testing::eventually([&] { return testing::pid_in(pid_file) > 0; });
        flag->store(true);
    });
    VideoEditInfo info;
    info.duration = 4;
    auto cancelled = load_or_build_cutpoints(caches, clip, info, root, flag);
    setter.join();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Medienanalyse abgebrochen");
    EXPECT_TRUE(testing::process_gone(testing::pid_in(pid_file)));
    EXPECT_FALSE(fs::exists(ended_mark));
    EXPECT_FALSE(fs::exists(editor_data_key(root, clip)->folder / "cutpoints.bin"));

    // A cancel that comes after the scan (here answered from the cache) still discards its result.
    remember_cut_points(caches, {clip, fs::file_size(clip), fs::last_write_time(clip), {0, 4}});
    auto late = load_or_build_cutpoints(caches, clip, info, root, flag);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "Konvertierung abgebrochen");
}

}  // namespace
}  // namespace lumarko
