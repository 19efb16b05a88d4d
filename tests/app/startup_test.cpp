// The set-up hook: full screen of "main" after 250 ms and the media-tools setting.
#include <gtest/gtest.h>

#include <fstream>

#include "app/app_test_support.h"
#include "app/startup.h"
#include "media_tools/media_tools.h"
#include "support/harness.h"

namespace lumarko::testing {
namespace {

// Runs setup_app against a temporary home and checks its two effects: the tool folder read from
// media-tools.json, visible at once through configured_tool_path, and the full-screen switch,
// which comes later and is seen only after wait_idle.
TEST(SetupApp, ReadsTheFfmpegFolderAndSwitchesMainToFullScreenLater) {
    TempHome home;
    auto data = home.data_dir();
    std::filesystem::create_directories(data);
    std::ofstream(data / "media-tools.json") << R"({"directory":"/opt/ffmpeg-eigen"})";
    Harness h;
    // Taken before the call, so the measured span covers the whole delay and cannot come out too
    // short.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(setup_app(h.app()));
    EXPECT_EQ(configured_tool_path("ffmpeg"), std::filesystem::path("/opt/ffmpeg-eigen/ffmpeg"));
    EXPECT_TRUE(h.lines().empty());  // nothing before the 250 ms
    ASSERT_TRUE(h.wait_idle(std::chrono::seconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_EQ(h.lines(), (std::vector<std::string>{R"({"window":{"fullscreen":true,"label":"main"}})"}));

    // An unusable setting leaves no folder configured.
    std::ofstream(data / "media-tools.json") << R"({"directory":"relativ"})";
    // The second run must also drop the folder set by the first, not just ignore the new value.
    ASSERT_TRUE(setup_app(h.app()));
    EXPECT_EQ(configured_tool_path("ffmpeg"), std::nullopt);
    h.wait_idle(std::chrono::seconds(5));
}

TEST(SetupApp, FailsWhenTheDataFolderCannotBeResolved) {
    TempHome home;
    // Under the XDG rules either variable can lead to a data folder, so both are removed.
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    Harness h;
    EXPECT_FALSE(setup_app(h.app()));
    h.wait_idle(std::chrono::seconds(5));
}

}  // namespace
}  // namespace lumarko::testing
