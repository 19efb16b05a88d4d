// The frame times of a listing, relative to the interval start.
#include <gtest/gtest.h>

#include "media_tools/media_tools.h"

namespace lumarko {
namespace {

TEST(FrameTimes, RelativeToTheIntervalStart) {
    std::string text = "9.96\n10.0\n10.04,more,fields\nN/A\n  10.5  \n";
    std::string_view rest = text;
    std::vector<double> times;
    while (auto t = next_frame_time(rest, 10.0)) times.push_back(*t);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_DOUBLE_EQ(times[0], 0.0);
    EXPECT_NEAR(times[1], 0.04, 1e-9);
    EXPECT_NEAR(times[2], 0.5, 1e-9);
}

}  // namespace
}  // namespace lumarko
