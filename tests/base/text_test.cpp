// The shared text helpers: ASCII and Unicode case, trimming, UTF-8 checks and repair, percent
// escapes and base64, at the edges where their callers' rules differ.
#include <gtest/gtest.h>

#include <variant>

#include "base/case_folding.h"
#include "base/text.h"

namespace lumarko {
namespace {

using namespace std::string_literals;

TEST(AsciiCase, OnlyLettersAToZFold) {
    EXPECT_EQ(ascii_lower("MiXeD-09_Z"), "mixed-09_z");
    // Ä (C3 84) and the bytes of other scripts are left alone; no locale is consulted.
    EXPECT_EQ(ascii_lower("\xC3\x84RGER \xC3\x9F"), "\xC3\x84rger \xC3\x9F");

    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Range", "rANGE", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"[", "{", false},  // 0x5B and 0x7B are 32 apart but no letters
        {"@", "`", false},
        {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä: not ASCII
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Trimming, AsciiSetsAndUnicodeWhiteSpace) {
    struct Case {
        std::string_view text, blanks, trimmed;
    } ascii[] = {
        {"", kAsciiSpace, ""},
        {" \t\r\n\f\v", kAsciiSpace, ""},
        {"  a b \n", kAsciiSpace, "a b"},
        {"\fx\v", kAsciiSpace, "x"},
        // The media server's head values keep form feeds and vertical tabs.
        {"\fx\v", " \t\r\n", "\fx\v"},
        {" x\r\n", " \t\r\n", "x"},
        {"\xC2\xA0x", kAsciiSpace, "\xC2\xA0x"},  // no-break space is not ASCII
    };
    for (const auto& c : ascii) EXPECT_EQ(trim_ascii(c.text, c.blanks), c.trimmed) << c.text;

    struct UnicodeCase {
        std::string_view text, trimmed;
    } unicode[] = {
        {"", ""},
        {" \xC2\xA0\xE3\x80\x80", ""},                                   // blank, no-break, ideographic space
        {"\xC2\x85\xE2\x80\xA8 a b \xE2\x80\xAF\t", "a b"},              // NEL, line separator, narrow no-break
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},      // zero width space and BOM are no white space
        {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},                              // U+180E left the property in Unicode 6.3
        {"\xA0 x", "\xA0 x"},                                            // a lone continuation byte stops the front
        {" x \xE2\x80", "x \xE2\x80"},                                   // so does a truncated sequence at the end
        {"x\xE2\x80\x80\xA8", "x\xE2\x80\x80\xA8"},                      // U+2000 and a stray byte are no space at the end
    };
    for (const auto& c : unicode) EXPECT_EQ(trim_unicode(c.text), c.trimmed) << c.text;
}

TEST(UnicodeCase, FullLowerCaseOfTheRootLocale) {
    struct Case {
        std::string_view text, lower;
    } cases[] = {
        {"MiXeD 09", "mixed 09"},
        {"ÄRGER Über", "ärger über"},
        // The final sigma before a blank and a full stop, the medial one elsewhere.
        {"ΟΔΟΣ ΟΔΟΣ.", "οδο\u03C2 οδο\u03C2."},
        {"ΣΑ", "\u03C3α"},
        // The full mapping (i and a combining dot above), and no Turkish rule in the root locale.
        {"İ", "i\u0307"},
        {"I", "i"},
        {"a\xFF", "a\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(lower_unicode(c.text), c.lower) << c.text;
}

// Every letter folds by its simple case folding, and canonically equal texts fold alike, in
// composed form.
TEST(UnicodeCase, SimpleCaseFoldingOfEveryLetter) {
    struct Case {
        std::string_view text, folded;
    } cases[] = {
        {"MiXeD 09 _%", "mixed 09 _%"},
        {"ÄRZTE Öl Über", "ärzte öl über"},
        {"ÉLAN à", "élan à"},
        {"Straße STRAẞE", "straße straße"},  // the capital sharp s folds to ß …
        {"STRASSE", "strasse"},               // … and ß never becomes "ss"
        {"ΣΟΦΙΑ σοφιας", "σοφια σοφιασ"},     // both small sigmas fold to one
        {"МОСКВА", "москва"},
        {"\u212A", "k"},                      // the Kelvin sign
        {"İ", "İ"},                           // no simple folding (the full one adds a dot)
        {"a\xFF" "B\xC3", "a\xFF" "b\xC3"},  // ill-formed bytes are kept as they are
        {"Cafe\u0301 CAFE\u0301 Caf\u00e9", "caf\u00e9 caf\u00e9 caf\u00e9"},  // as a Mac writes names
        {"A\u030Aland \u212Bngstr\u00f6m", "\u00e5land \u00e5ngstr\u00f6m"},  // the Ångström sign too
        {"Mu\u0308nchen", "m\u00fcnchen"},
        {"\u03B1\u0345 \u1FB3", "\u1FB3 \u1FB3"},          // a mark that folds composes first
        {"E\u0301\xFF" "E\u0301", "\u00e9\xFF" "\u00e9"},  // either side of an ill-formed byte
        {"\u2013 \u2019", "\u2013 \u2019"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_case(c.text), c.folded) << c.text;
}

TEST(Utf8, ChecksStopAtTheFirstBadSequence) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t valid_up_to;
        std::optional<std::size_t> error_len;
    } cases[] = {
        {"", true, 0, std::nullopt},
        {"abc \xF0\x9F\x98\x80", true, 8, std::nullopt},
        {"a\xC3", false, 1, std::nullopt},        // ends inside a sequence
        {"a\xF0\x9F\x98", false, 1, std::nullopt},
        {"\xE2\x82x", false, 0, 2},               // broken off by an ASCII byte
        {"\xC0\xAF", false, 0, 1},                // overlong "/"
        {"\xE0\x80\xAF", false, 0, 1},            // overlong, three bytes
        {"\xED\xA0\x80", false, 0, 1},            // surrogate
        {"\xF4\x90\x80\x80", false, 0, 1},        // above U+10FFFF
        {"\xFF", false, 0, 1},
        {"abcdefghij\x80", false, 10, 1},         // past the eight-byte ASCII skip
    };
    for (const auto& c : cases) {
        auto r = check_utf8(c.text);
        EXPECT_EQ(r.valid, c.valid) << c.text;
        EXPECT_EQ(r.valid_up_to, c.valid_up_to) << c.text;
        EXPECT_EQ(r.error_len, c.error_len) << c.text;
    }
}

TEST(Utf8, LossyRepairReplacesPerSubpartOrPerByte) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string text, maximal, each;
    } cases[] = {
        {"", "", ""},
        {"ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80", "ok \xF0\x9F\x98\x80"},
        {"a\xE2\x82", "a" + r, "a" + r + r},                // truncated at the end
        {"\xE2\x82x", r + "x", r + r + "x"},                // truncated before ASCII
        {"\xF0\x9F\x98 ", r + " ", r + r + r + " "},
        {"\xC0\xAF", r + r, r + r},                         // overlong: no subpart to keep together
        {"\xE0\x80\xAF", r + r + r, r + r + r},
        {"\xED\xA0\x80", r + r + r, r + r + r},             // surrogate
        {"\xFF\xFEz", r + r + "z", r + r + "z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.text), c.maximal) << c.text;
        EXPECT_EQ(utf8_lossy(c.text, Utf8Repair::each_byte), c.each) << c.text;
        EXPECT_TRUE(check_utf8(utf8_lossy(c.text, Utf8Repair::each_byte)).valid);
    }
}

TEST(PercentDecoding, BadEscapesStayAsWrittenAndPlusFollowsTheCaller) {
    struct Case {
        std::string_view text;
        std::string kept, blank;
    } cases[] = {
        {"a%20b%2f%2F", "a b//", "a b//"},
        {"%C3%a4", "\xC3\xA4", "\xC3\xA4"},
        {"%41", "A", "A"},  // an escape that ends the text
        {"%zz%4%", "%zz%4%", "%zz%4%"},
        {"%%41", "%A", "%A"},
        {"%g1%1g", "%g1%1g", "%g1%1g"},
        {"a+b%2B", "a+b+", "a b+"},
        {"%00", "\0"s, "\0"s},
        {"%FF", "\xFF", "\xFF"},  // bytes, not yet text
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.text), c.kept) << c.text;
        EXPECT_EQ(percent_decode(c.text, PlusSign::blank), c.blank) << c.text;
    }
}

TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::string bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xFF\xFE\x00"s, "//4A"}, {"\xFB\xFF", "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(encode_base64(c.bytes), c.text);
        EXPECT_EQ(decode_base64(c.text).value(), c.bytes);
        EXPECT_EQ(decode_base64(c.text, Base64Rules::lenient).value(), c.bytes);
    }
    const unsigned char raw[] = {0x00, 0x80, 0xFF};
    EXPECT_EQ(encode_base64(std::span<const unsigned char>(raw)), "AID/");
    // Every byte value in every position of a triple, and each tail length.
    std::string all;
    for (int i = 0; i < 3 * 256 + 2; ++i) all.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
    for (std::size_t n : {all.size() - 2, all.size() - 1, all.size()}) {
        const std::string part = all.substr(0, n);
        const std::string text = encode_base64(part);
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(decode_base64(text).value(), part) << n;
    }
}

// Either the decoded bytes or the kind of refusal (with its position for `character`).
struct DecodeCase {
    std::string_view text;
    std::variant<std::string, Base64Error::Kind> wanted;
    std::size_t position = 0;
};

void expect_decoded(const DecodeCase& c, Base64Rules rules) {
    auto r = decode_base64(c.text, rules);
    if (auto* bytes = std::get_if<std::string>(&c.wanted)) {
        ASSERT_TRUE(r) << c.text;
        EXPECT_EQ(*r, *bytes) << c.text;
        return;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, std::get<Base64Error::Kind>(c.wanted)) << c.text;
    if (r.error().kind == Base64Error::Kind::character) EXPECT_EQ(r.error().position, c.position) << c.text;
}

TEST(Base64, StrictDecodingRefusesAnythingNotCanonical) {
    using K = Base64Error::Kind;
    const DecodeCase cases[] = {
        {"Zg", K::length},
        {"Zm9v\n", K::length},
        {"Zh==", K::final_bits},  // unused bits set
        {"Zm9=", K::final_bits},
        {"Z===", K::character, 1},
        {"=Zg=", K::character, 0},
        {"Zg==Zg==", K::character, 2},  // padding before the last group
        {"Zg=A", K::character, 2},
        {"Zm 9", K::character, 2},
        {"Zm9v\r\n\r\n", K::character, 4},
        {"Zm9v\x80\x80\x80\x80", K::character, 4},
    };
    for (const auto& c : cases) expect_decoded(c, Base64Rules::strict);
}

TEST(Base64, LenientDecodingFollowsOpenSslBlockRules) {
    using K = Base64Error::Kind;
    const DecodeCase cases[] = {
        {"Zm9v\r\n\r\n", "foo"s},  // line ends, blanks and "-" after are skipped
        {"\tZm9v   ", "foo"s},
        {"Zm9v----", "foo"s},
        {"    ", ""s},
        {"Zh==", "f"s},            // unused bits are not checked
        {"Zg=A", "f\0\0"s},        // "=" inside reads as zero bits
        {"AA==\n\n\n\n", "\0\0\0"s},  // only "=" that end the text are padding
        {" Zm9", K::length},       // what is left must still come in fours
        {"Zm9 ", K::length},       // and the last four characters are never skipped
        {"Zm9\v", K::character, 3},
        {"Zm\n9", K::character, 2},
        {"\x80Zm9", K::character, 0},
    };
    for (const auto& c : cases) expect_decoded(c, Base64Rules::lenient);
}

TEST(FileNameCharacters, ForbiddenAndUnsafeBecomeUnderscores) {
    const std::pair<const char*, const char*> forbidden[] = {
        {"Foto: A/B?", "Foto_ A_B_"}, {"Größe", "Größe"}, {"a\x01|b\\c*\"<>", "a__b_c____"}};
    for (auto [in, out] : forbidden) EXPECT_EQ(replace_forbidden_name_chars(in), out) << in;
    const std::pair<const char*, const char*> unsafe[] = {
        {"Größe 1.jpg", "Gr__e 1_jpg"}, {"../etc", "___etc"}, {"catalog-ab_C 9", "catalog-ab_C 9"}};
    for (auto [in, out] : unsafe) EXPECT_EQ(replace_unsafe_name_chars(in), out) << in;
}

}  // namespace
}  // namespace lumarko
