// Percent-encoded playlist track paths.
#include <gtest/gtest.h>

#include "audio_edit/audio_edit.h"

namespace lumarko {
namespace {

// Checks that the encoder works on UTF-8 bytes with upper-case hex, so "Ä" becomes %C3%84, and
// that "%" itself is escaped.
TEST(PercentEncode, KeepsUnreservedAndSlash) {
    EXPECT_EQ(percent_encode_path("Musik/Ä b.mp3"), "Musik/%C3%84%20b.mp3");
    EXPECT_EQ(percent_encode_path("a-b_c.d~e/f"), "a-b_c.d~e/f");
    EXPECT_EQ(percent_encode_path("50%+?#"), "50%25%2B%3F%23");
}

}  // namespace
}  // namespace lumarko
