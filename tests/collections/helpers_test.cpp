// The shared message helpers and readings.
#include <cmath>

#include <gtest/gtest.h>

#include "base/messages.h"

using namespace lumarko;

// Fixes what two shared text helpers accept and return. Number text must be consumed whole, so a
// space at either end, a decimal comma, hex or a bare exponent gives no value.
TEST(SharedHelpers, ParseF64TextReadsOnlyWholeDecimalNumbers) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"1.5", 1.5},     {"-14", -14.0},   {"+2.5e3", 2500.0}, {".5", 0.5},       {"5.", 5.0},
        {"1E-2", 0.01},   {"1e999", HUGE_VAL}, {"-1e999", -HUGE_VAL}, {"1e-999", 0.0},
        {"", {}},         {" 1", {}},       {"1 ", {}},         {"1,5", {}},       {"abc", {}},
        {"+", {}},        {"+-1", {}},      {"++1", {}},        {"0x10", {}},      {"nan(1)", {}},
        {"1e", {}},
    };
    // Out of range is not a refusal: 1e999 gives infinity and 1e-999 gives 0, whereas {} means the
    // text was rejected.
    for (const auto& c : cases) EXPECT_EQ(parse_f64_text(c.text), c.value) << '"' << c.text << '"';
    for (const char* word : {"inf", "Infinity", "-INF", "+inf"}) {
        auto v = parse_f64_text(word);
        ASSERT_TRUE(v) << word;
        EXPECT_TRUE(std::isinf(*v)) << word;
    }
    // NaN is unequal to itself, so it cannot be checked through the table above.
    auto nan = parse_f64_text("NaN");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(SharedHelpers, ExtensionTextIsDottedAndValidUtf8) {
    EXPECT_EQ(dotted_extension_text("jpg"), ".jpg");
    // The lone byte ff is not valid UTF-8 and becomes U+FFFD, encoded as ef bf bd.
    EXPECT_EQ(dotted_extension_text(std::string("b\xffz")), ".b\xef\xbf\xbdz");
}
