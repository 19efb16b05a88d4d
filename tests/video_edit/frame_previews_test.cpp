// Frame previews on a real 4 s clip: the FFmpeg call, the frame files and the memory cache, the
// last frame by a reverse extraction, and what a bad or missing picture answers.
#include <algorithm>
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/text.h"
#include "editor_data/editor_data.h"
#include "support/media_test_support.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {
namespace {

constexpr std::string_view kPrefix = "data:image/jpeg;base64,";

class FramePreviews : public ::testing::Test {
protected:
    MediaCaches caches;  // each test its own
    void SetUp() override {
        clip = tmp.path() / "clip.mp4";
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v "
                               "libx264 -g 25 -bf 0 -pix_fmt yuv420p -y " + clip.string()).c_str()),
                  0);
        root = tmp.path() / "editor-data";
        tools = tmp.path() / "tools";
        // Logging wrappers count the children and keep their arguments.
        use_ffmpeg("exec /usr/bin/ffmpeg \"$@\"\n");
        testing::write_file(tools / "ffprobe",
                            "#!/bin/sh\necho \"$*\" >> " + (tmp.path() / "probes").string() +
                                "\nexec /usr/bin/ffprobe \"$@\"\n",
                            true);
        testing::write_file(tmp.path() / "m.json", "{\"directory\":\"" + tools.string() + "\"}");
        load_media_tools_config(tmp.path() / "m.json");
    }
    void TearDown() override { testing::clear_ffmpeg_folder(); }

    // The ffmpeg of the tool folder: logs its arguments, then runs `body`.
    void use_ffmpeg(const std::string& body) {
        testing::write_file(tools / "ffmpeg",
                            "#!/bin/sh\necho \"$*\" >> " + (tmp.path() / "runs").string() + "\n" + body, true);
    }
    std::vector<std::string> lines(const char* name) {
        std::vector<std::string> out;
        std::string text = testing::read_file(tmp.path() / name);
        for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
            out.push_back(text.substr(pos, nl - pos));
        return out;
    }
    std::size_t scans() {
        auto p = lines("probes");
        return std::count_if(p.begin(), p.end(), [](const std::string& l) { return l.find("-show_packets") != l.npos; });
    }
    EditorDataEntry entry() { return *editor_data_key(root, clip); }
    void store_info(const VideoEditInfo& info) {
        ASSERT_TRUE(write_editor_data_file(entry(), "video-info.json", *to_compact_json(info)));
    }
    std::optional<VideoEditInfo> stored_info() {
        auto bytes = read_capped_file(entry().folder, "video-info.json", 65536);
        if (!bytes) return std::nullopt;
        return parse_video_info(*bytes);
    }
    static std::string jpeg_of(const std::string& url) {
        EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
        return *decode_base64(std::string_view(url).substr(kPrefix.size()));
    }
    // Width and height of a JPEG as FFprobe reads it.
    std::string size_of(const std::string& jpeg) {
        fs::path f = tmp.path() / "probe.jpg";
        testing::write_file(f, jpeg);
        std::string cmd = "/usr/bin/ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f.string();
        std::string out;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            char buf[64];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        return std::string(trim_ascii(out));
    }

    testing::TempDir tmp;
    fs::path clip, root, tools;
};

TEST_F(FramePreviews, ExtractionSeeksBeforeTheInputAndReversesFromTenSecondsBefore) {
    struct Case {
        double time;
        bool reverse;
        std::string seek;
    } cases[] = {{1.25, false, "1.250000"}, {4, true, "0.000000"}, {12.5, true, "2.500000"}};
    for (const auto& c : cases) {
        use_ffmpeg("exit 0\n");
        fs::remove(tmp.path() / "runs");
        auto bytes = extract_video_frame(clip, c.time, c.reverse, nullptr);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_TRUE(bytes->empty());  // a run that writes nothing is no failure
        std::string filter = c.reverse ? "scale=192:108:force_original_aspect_ratio=decrease,reverse"
                                       : "scale=192:108:force_original_aspect_ratio=decrease";
        EXPECT_EQ(lines("runs"), std::vector<std::string>{
                                     "-v error -nostdin -threads 1 -ss " + c.seek + " -i " + clip.string() +
                                     " -map 0:V:0 -an -frames:v 1 -vf " + filter +
                                     " -fps_mode passthrough -threads 1 -f image2pipe -c:v mjpeg -pix_fmt yuvj420p pipe:1"});
    }
}

TEST_F(FramePreviews, AFrameIsStoredAsFileAndAnsweredAgainWithoutFfmpeg) {
    auto url = load_video_frame_data_url(caches, clip, 1.25, root, nullptr);
    ASSERT_TRUE(url) << url.error();
    std::string jpeg = jpeg_of(*url);
    EXPECT_EQ(size_of(jpeg), "144,108");
    EXPECT_EQ(testing::read_file(entry().folder / "frame-1250.jpg"), jpeg);
    ASSERT_EQ(lines("runs").size(), 1u);

    // From the frame file, and with no folder from memory: no further child.
    EXPECT_EQ(*load_video_frame_data_url(caches, clip, 1.25, root, nullptr), *url);
    auto memory = load_video_frame_data_url(caches, clip, 2.5, std::nullopt, nullptr);
    ASSERT_TRUE(memory) << memory.error();
    EXPECT_EQ(*load_video_frame_data_url(caches, clip, 2.5, std::nullopt, nullptr), *memory);
    EXPECT_EQ(lines("runs").size(), 2u);
    EXPECT_FALSE(fs::exists(entry().folder / "frame-2500.jpg"));

    // Negative times share the frame of 0 s.
    auto zero = load_video_frame_data_url(caches, clip, -3, root, nullptr);
    ASSERT_TRUE(zero) << zero.error();
    EXPECT_EQ(*load_video_frame_data_url(caches, clip, 0, root, nullptr), *zero);
    EXPECT_TRUE(fs::exists(entry().folder / "frame-0.jpg"));
    EXPECT_EQ(lines("runs").size(), 3u);
}

// A phone's upright video: stored lying with a quarter turn. Its facts carry the shown size, and
// its frames come out upright in that shape.
TEST_F(FramePreviews, AnUprightPhoneVideoKeepsItsShownShapeInFactsAndFrames) {
    const fs::path upright = tmp.path() / "upright.mp4";
    ASSERT_TRUE(testing::copy_turned_a_quarter(clip, upright));
    auto info = load_or_probe_video_info(upright, root);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(std::pair(info->width, info->height), std::pair(240u, 320u));
    auto url = load_video_frame_data_url(caches, upright, 1.25, root, nullptr);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(size_of(jpeg_of(*url)), "81,108");
}

TEST_F(FramePreviews, AFrameFileWithoutItsEndMarkerCountsAsAbsent) {
    auto url = load_video_frame_data_url(caches, clip, 1, root, nullptr);
    ASSERT_TRUE(url);
    fs::path file = entry().folder / "frame-1000.jpg";
    std::string good = testing::read_file(file);
    std::string broken = good;
    broken.back() = '\0';
    testing::write_file(file, broken);
    // The broken file is passed over; this process still holds the frame in memory.
    EXPECT_EQ(*load_video_frame_data_url(caches, clip, 1, root, nullptr), *url);
    EXPECT_EQ(lines("runs").size(), 1u);
    // Without the memory entry (another video name, same bytes) the frame is made and stored again.
    fs::path copy = tmp.path() / "copy.mp4";
    fs::copy_file(clip, copy);
    auto copy_entry = *editor_data_key(root, copy);
    testing::write_file(copy_entry.folder / "frame-1000.jpg", broken);
    auto again = load_video_frame_data_url(caches, copy, 1, root, nullptr);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(lines("runs").size(), 2u);
    EXPECT_TRUE(testing::read_file(copy_entry.folder / "frame-1000.jpg") == good);
}

TEST_F(FramePreviews, BehindTheEndTheLastFrameIsFoundOnceAndStored) {
    // No "video-info.json" yet: a probe, one key-frame scan, then the reverse extraction.
    auto url = load_video_frame_data_url(caches, clip, 4, root, nullptr);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(size_of(jpeg_of(*url)), "144,108");
    auto info = stored_info();
    ASSERT_TRUE(info && info->last_frame_time);
    EXPECT_NEAR(*info->last_frame_time, 3.96, 1e-6);
    EXPECT_EQ(scans(), 1u);
    auto runs = lines("runs");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[1].find("-ss 0.000000"), std::string::npos);
    EXPECT_NE(runs[1].find(",reverse"), std::string::npos);
    EXPECT_TRUE(fs::exists(entry().folder / "frame-4000.jpg"));

    // Later times behind the end use the stored time: a reverse run at once, no scan.
    auto later = load_video_frame_data_url(caches, clip, 3.99, root, nullptr);
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ(jpeg_of(*later), jpeg_of(*url));
    EXPECT_EQ(scans(), 1u);
    runs = lines("runs");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_NE(runs[2].find(",reverse"), std::string::npos);
}

TEST_F(FramePreviews, TheStoredFactsLimitTheTime) {
    // A last frame time of the record is used as it stands; the file name keeps the asked time.
    VideoEditInfo info{.duration = 4, .fps = 25, .width = 320, .height = 240};
    info.last_frame_time = 3.96;
    store_info(info);
    ASSERT_TRUE(load_video_frame_data_url(caches, clip, 12, root, nullptr));
    auto runs = lines("runs");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("-ss 0.000000"), std::string::npos);
    EXPECT_NE(runs[0].find(",reverse"), std::string::npos);
    EXPECT_TRUE(fs::exists(entry().folder / "frame-12000.jpg"));

    // A rate of 0 counts as 1: the time is held one second before the end.
    info = VideoEditInfo{.duration = 4, .fps = 0};
    store_info(info);
    ASSERT_TRUE(load_video_frame_data_url(caches, clip, 3.5, root, nullptr));
    runs = lines("runs");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[1].find("-ss 3.000000 "), std::string::npos) << runs[1];
    EXPECT_EQ(runs[1].find("reverse"), std::string::npos);
}

TEST_F(FramePreviews, NoFrameBeforeTheLastOneFailsAndKeepsOnlyTheFoundTime) {
    // This FFmpeg finds nothing on a normal seek, as behind the end.
    use_ffmpeg("case \"$*\" in *reverse*) exec /usr/bin/ffmpeg \"$@\";; esac\nexit 0\n");
    store_info(VideoEditInfo{.duration = 4, .fps = 25});
    auto r = load_video_frame_data_url(caches, clip, 2, root, nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden");
    auto info = stored_info();
    ASSERT_TRUE(info && info->last_frame_time);
    EXPECT_NEAR(*info->last_frame_time, 3.96, 1e-6);
    EXPECT_FALSE(fs::exists(entry().folder / "frame-2000.jpg"));
}

TEST_F(FramePreviews, BadPicturesAndFailedRunsAnswerTheirTexts) {
    fs::path big = tmp.path() / "big.jpg";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 -y " + big.string())
                              .c_str()),
              0);
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        {"echo kaputt >&2; exit 1\n", "Audioverarbeitung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten"},
        {"printf 'kein Bild'\n", "Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden"},
        {"cat " + big.string() + "\n", "Ungültige Vorschaumaße"},
    };
    double t = 0.5;
    for (const auto& c : cases) {
        use_ffmpeg(c.body);
        t += 0.1;  // a time of its own, so no earlier answer is cached
        auto r = load_video_frame_data_url(caches, clip, t, root, nullptr);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(!fs::exists(entry().folder) || std::none_of(fs::directory_iterator(entry().folder), {},
                                                             [](const fs::directory_entry& e) {
                                                                 return e.path().filename().string().starts_with("frame-");
                                                             }));

    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto r = load_video_frame_data_url(caches, clip, 1, root, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Konvertierung abgebrochen");
    auto missing = load_video_frame_data_url(caches, tmp.path() / "fehlt.mp4", 1, std::nullopt, nullptr);
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace lumarko
