// Frame stepping on a real 25 fps clip: neighbours by the clip's own time stamps, the tolerance,
// the ends of the clip, refused arguments and steps answered from the listed window.
#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/media_test_support.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {
namespace {

// Checks single-frame steps against a generated clip and counts the ffprobe children they start.
// The fixture routes ffprobe through a logging wrapper, so tests can tell a step answered from the
// caches from one that probes again. The listing parser is tested apart, on plain text.
class FrameStep : public ::testing::Test {
protected:
    MediaCaches caches;  // each test its own
    void SetUp() override {
        clip = tmp.path() / "clip.mp4";
        // 25 fps for 4 s gives 100 frames, 0.04 s apart, from 0.00 to 3.96.
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=25:duration=4 -c:v "
                               "libx264 -g 25 -bf 0 -pix_fmt yuv420p -y " + clip.string()).c_str()),
                  0);
        // A logging ffprobe in the FFmpeg folder counts the children.
        fs::path folder = tmp.path() / "tools";
        fs::create_directories(folder);
        fs::create_symlink("/usr/bin/ffmpeg", folder / "ffmpeg");
        // The wrapper adds one line per start and then becomes the real ffprobe, so output and
        // exit code reach the caller unchanged.
        testing::write_file(folder / "ffprobe",
                            "#!/bin/sh\necho run >> " + (tmp.path() / "log").string() +
                                "\nexec /usr/bin/ffprobe \"$@\"\n",
                            true);
        testing::write_file(tmp.path() / "m.json", "{\"directory\":\"" + folder.string() + "\"}");
        load_media_tools_config(tmp.path() / "m.json");
    }
    void TearDown() override { testing::clear_ffmpeg_folder(); }
    // One newline stands for one child; with no child started yet the count must be 0.
    std::size_t runs() {
        auto log = testing::read_file(tmp.path() / "log");
        return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    }
    testing::TempDir tmp;
    fs::path clip;
};

TEST_F(FrameStep, StepsToTheNeighbouringFrameTimeAndLimitsAtTheEnds) {
    // Times 1 ms off a frame count as that frame: 1.039 is taken as 1.04 and steps on to 1.08,
    // 1.041 steps back to 1.00. 3.5 lies between 3.48 and 3.52, so forward gives 3.52. At 0.0 and
    // 3.96 the step stays where it is.
    struct Case {
        double time;
        int direction;
        double expected;
    } cases[] = {
        {1.0, 1, 1.04},   {1.0, -1, 0.96},  {0.0, -1, 0.0},  {-0.0, 1, 0.04},
        {1.039, 1, 1.08}, {1.041, -1, 1.0}, {3.96, 1, 3.96}, {3.5, 1, 3.52},
    };
    for (const auto& c : cases) {
        auto r = step_video_frame(caches, clip, c.time, c.direction);
        ASSERT_TRUE(r) << c.time << ": " << r.error();
        EXPECT_NEAR(*r, c.expected, 1e-6) << c.time << " " << c.direction;
    }
}

TEST_F(FrameStep, StepsInsideAListedWindowRunNoProbe) {
    ASSERT_TRUE(step_video_frame(caches, clip, 1.0, 1));
    std::size_t after_first = runs();
    EXPECT_EQ(after_first, 2u);  // the facts and the frame listing
    auto r = step_video_frame(caches, clip, 1.04, 1);
    ASSERT_TRUE(r);
    EXPECT_NEAR(*r, 1.08, 1e-6);
    // 0.5 lies between frames, so back means 0.48; the listing made for 1.0 must reach this far.
    EXPECT_NEAR(*step_video_frame(caches, clip, 0.5, -1), 0.48, 1e-6);
    EXPECT_EQ(runs(), after_first);
    // A changed file drops its listings.
    std::error_code ec;
    // Only the modification time moves, the bytes stay the same; facts and listing are both read
    // again, hence two more runs.
    fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5), ec);
    ASSERT_TRUE(step_video_frame(caches, clip, 1.0, 1));
    EXPECT_EQ(runs(), after_first + 2);
}

TEST_F(FrameStep, RefusesBadStepsAndMissingFiles) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (auto [t, d] : {std::pair{1.0, 0}, {1.0, 2}, {-0.5, 1}, {nan, 1},
                        {std::numeric_limits<double>::infinity(), -1}}) {
        auto r = step_video_frame(caches, clip, t, d);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Ungültiger Einzelbildschritt");
    }
    // Bad arguments are refused before any child starts.
    EXPECT_EQ(runs(), 0u);
    auto missing = step_video_frame(caches, tmp.path() / "fehlt.mp4", 1.0, 1);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

TEST(FrameStepListing, KeepsUsableTimesRelativeToTheStartInOrder) {
    // The start of 10.0 is subtracted from each time. A trailing comma and outer spaces are
    // tolerated, N/A and the blank line are skipped, and 9.5 is dropped as it lies before the
    // start. The rest is sorted, and the repeated 10.04 stays twice.
    auto times = parse_frame_step_listing("10.080000\n10.000000,\nN/A\n\n9.5\n 10.040000 \n10.040000\n", 10.0);
    ASSERT_EQ(times.size(), 4u);
    EXPECT_NEAR(times[0], 0.0, 1e-9);
    EXPECT_NEAR(times[1], 0.04, 1e-9);
    EXPECT_NEAR(times[2], 0.04, 1e-9);
    EXPECT_NEAR(times[3], 0.08, 1e-9);
}

}  // namespace
}  // namespace lumarko
