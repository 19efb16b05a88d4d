// Ending the program while the thumbnail pass runs: the pass and its render stop and are joined
// before the state they report into goes, and no child they started is left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "app/jobs.h"
#include "support/catalogue_world.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::CatalogueWorld;

bool process_runs(const std::string& pid) {
    return fs::exists("/proc/" + pid + "/cmdline") &&
           testing::read_bytes("/proc/" + pid + "/cmdline").find("sleep") != std::string::npos;
}

TEST(AppEnd, EndingAppDuringAPassStopsAndJoinsItsRender) {
    auto w = std::make_unique<CatalogueWorld>();
    const fs::path home = w->home.path();
    auto bin = home / "bin";
    fs::create_directories(bin);
    // A media tool that hangs: the render is still running when the program ends.
    for (auto tool : {"ffmpeg", "ffprobe"}) {
        testing::write_bytes(bin / tool, "#!/bin/sh\necho $$ >> \"" + (home / "pids").string() + "\"\nexec sleep 60\n");
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    testing::ScopedPath path((bin.string() + ":/usr/bin:/bin").c_str());
    auto clip = home / "clip.mp4";
    testing::write_bytes(clip, "not really a video");
    w->add(clip, "");
    for (int i = 0; i < 3; ++i) {
        auto f = home / ("p" + std::to_string(i) + ".jpg");
        testing::write_jpeg(testing::noise(320, 240), f);
        w->add(f, "");
    }
    ASSERT_TRUE(w->h.call("start_thumbnail_backfill").ok);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testing::read_bytes(home / "pids").empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string pids = testing::read_bytes(home / "pids");
    ASSERT_FALSE(pids.empty()) << "the pass never reached the clip";
    ASSERT_FALSE(w->h.app().idle());

    w.reset();

    // Joined, not merely told: the hanging tool is gone the moment the program has ended.
    std::istringstream in(pids);
    for (std::string pid; std::getline(in, pid);) EXPECT_FALSE(process_runs(pid)) << pid;
}

}  // namespace
}  // namespace lumarko
