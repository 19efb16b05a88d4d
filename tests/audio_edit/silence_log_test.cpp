// The silence markers of a real silencedetect log and the edge cases of its lines.
#include <gtest/gtest.h>

#include "audio_edit/internal.h"
#include "support/catalogue_fixture.h"

namespace lumarko {
namespace {

// Runs FFmpeg on three seconds with a tone only from 1 s to 2 s and checks that the parsers find
// silence starting at 0 and 2 and ending at 1.
TEST(SilenceLog, RealSilencedetectLogAndOddLines) {
    std::string log = testing::run_shell(
        "ffmpeg -hide_banner -nostats -f lavfi -i \"aevalsrc=sin(2*PI*440*t)*between(t\\,1\\,2):d=3\" "
        "-af silencedetect=noise=-45dB:d=0.5 -f null -");
    auto starts = parse_silence_start_lines(log);
    auto ends = parse_silence_end_lines(log);
    ASSERT_EQ(starts.size(), 2u) << log;
    ASSERT_GE(ends.size(), 1u) << log;
    EXPECT_NEAR(starts[0], 0.0, 0.01);
    EXPECT_NEAR(starts[1], 2.0, 0.01);
    EXPECT_NEAR(ends[0], 1.0, 0.01);

    // A line gives its first value only, text that is not a number is skipped, and a negative
    // start is kept.
    EXPECT_EQ(parse_silence_start_lines("x silence_start: 1 silence_start: 2\nsilence_start: abc\nsilence_start: -0.01"),
              (std::vector<double>{1, -0.01}));
    // Without the space after the colon the second line does not count.
    EXPECT_EQ(parse_silence_end_lines("silence_end: 7 | silence_duration: 2\r\nsilence_end:7"), std::vector<double>{7});
}

}  // namespace
}  // namespace lumarko
