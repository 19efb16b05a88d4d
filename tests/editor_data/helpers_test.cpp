// The filmstrip's frame times, the settling of files a folder watch saw change, and the ASCII
// upper-casing the media probes use.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "editor_data/editor_data.h"
#include "support/editor_data_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Filmstrip, TimesSitAQuarterIntoEachEighth) {
    EXPECT_EQ(compute_filmstrip_times(10, 18, 0, 8),
              (std::vector<double>{10.25, 11.25, 12.25, 13.25, 14.25, 15.25, 16.25, 17.25}));
    EXPECT_EQ(compute_filmstrip_times(0, 8, 3, 5), (std::vector<double>{3.25, 4.25}));
}

TEST(SettlePendingFile, AFileSettlesOnlyOnceItAndItsEventsRest) {
    testing::TempDir dir;
    const fs::path file = dir / "clip.mp4";
    const Clock::time_point t0 = Clock::now();
    PendingFile p;
    p.last_event = t0;
    // Growing on every look: never settled.
    for (int i = 1; i <= 4; ++i) {
        testing::write_file(file, std::string(static_cast<std::size_t>(i), 'x'));
        EXPECT_FALSE(settle_pending_file(p, file, t0 + i * 2s)) << i;
        EXPECT_EQ(p.size, static_cast<std::uint64_t>(i));
        EXPECT_EQ(p.counter, 0u);
    }
    const auto seen = t0 + 8s;
    EXPECT_FALSE(settle_pending_file(p, file, seen + 1500ms));
    EXPECT_TRUE(settle_pending_file(p, file, seen + 1600ms));
    // A fresh event holds it back again.
    p.last_event = seen + 1600ms;
    EXPECT_FALSE(settle_pending_file(p, file, seen + 2s));
    // An instant in the future counts as no time passed.
    p.last_event = seen + 60s;
    EXPECT_FALSE(settle_pending_file(p, file, seen + 10s));
}

TEST(SettlePendingFile, LinksFoldersPipesAndEmptyFilesAreNotUsable) {
    testing::TempDir dir;
    testing::write_file(dir / "target.mp4", "content");
    fs::create_symlink(dir / "target.mp4", dir / "link.mp4");
    fs::create_directories(dir / "folder.mp4");
    testing::write_file(dir / "empty.mp4", "");
    ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
    const Clock::time_point t0 = Clock::now();
    for (const char* name : {"link.mp4", "folder.mp4", "pipe.mp4", "empty.mp4", "missing.mp4"}) {
        PendingFile p{.signature_present = true, .size = 7, .stable_since = t0, .last_event = t0, .counter = 5};
        EXPECT_FALSE(settle_pending_file(p, dir / name, t0 + 1s)) << name;
        EXPECT_FALSE(p.signature_present) << name;
        EXPECT_EQ(p.counter, 0u);
        // Gone for 1.6 s with no further event: settled as not usable.
        EXPECT_TRUE(settle_pending_file(p, dir / name, t0 + 2600ms)) << name;
    }
    PendingFile real;
    EXPECT_FALSE(settle_pending_file(real, dir / "target.mp4", t0));
    EXPECT_TRUE(real.signature_present);
    EXPECT_EQ(real.size, 7u);
}

TEST(CopyAsciiUppercase, ChangesOnlyAsciiLetters) {
    EXPECT_EQ(copy_ascii_uppercase("mov,mp4,m4a äöü ß 9_z"), "MOV,MP4,M4A äöü ß 9_Z");
}

}  // namespace
}  // namespace lumarko
