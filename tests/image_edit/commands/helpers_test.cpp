// The helpers: file error texts, UTF-8 names and the colour-profile copy between JPEG files.
#include "support/edit_fixtures.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Checks small functions directly, without a catalogue or a command. The profile tests assemble
// JPEG files from segment() and icc(), write them into a temporary folder, and compare the
// target's bytes after copy_icc_profile_segments has run. These files hold markers and text and no
// decodable picture, so they suit only code that walks the segments.
TEST(IoErrorText, SystemErrorsCarryTheirCode) {
    EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::generic_category())), "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");
    EXPECT_EQ(io_error_text(std::error_code(EACCES, std::system_category())), "Keine Berechtigung (Fehlercode 13)");
    // An iostream error is no errno value, so the text falls back to the category's name and the
    // number.
    const auto other = std::make_error_code(std::io_errc::stream);
    EXPECT_EQ(io_error_text(other), "Unbekannter Fehler (iostream 1)");
}

TEST(Utf8TextOrNone, OnlyValidUtf8IsText) {
    EXPECT_EQ(utf8_text_or_none("Größe"), std::optional<std::string>("Größe"));
    EXPECT_EQ(utf8_text_or_none(""), std::optional<std::string>(""));
    // The byte 0xFF occurs nowhere in valid UTF-8. The empty string above is text and must not be
    // confused with none.
    EXPECT_EQ(utf8_text_or_none("a\xFF"), std::nullopt);
}

std::string segment(unsigned char marker, const std::string& payload, int fill = 1) {
    std::string s(static_cast<std::size_t>(fill), '\xFF');
    s += static_cast<char>(marker);
    // The length field counts its own two bytes and is written high byte first: the payload JFIF
    // gives 00 06. Two bytes hold at most 65535, so a payload may have up to 65533.
    const std::size_t len = payload.size() + 2;
    s += static_cast<char>(len >> 8);
    s += static_cast<char>(len & 0xFF);
    return s + payload;
}

std::string icc(const std::string& body, int seq = 1, int count = 1) {
    // The explicit length of 12 keeps the closing zero byte of the identifier, which a plain C
    // string would drop. The part's number and the number of parts follow as one byte each.
    return std::string("ICC_PROFILE\0", 12) + static_cast<char>(seq) + static_cast<char>(count) + body;
}

const std::string kSoi = "\xFF\xD8";
const std::string kScan = "\xFF\xDA\x00\x02scan-data\xFF\xD9";

TEST(CopyIccProfileSegments, CopiesEveryProfileSegmentInOrderBeforeTheTargetsOwn) {
    TempDir dir;
    const std::string target_tail = segment(0xE0, "JFIF-target") + segment(0xE2, icc("own")) + kScan;
    const std::string a = segment(0xE2, icc(std::string(3000, 'a'), 1, 2), 3);  // fill bytes travel along
    const std::string b = segment(0xE2, icc("second", 2, 2));
    const std::string source = kSoi + segment(0xE0, "JFIF") + a + segment(0xE1, "Exif-not-copied") + b + kScan +
                               segment(0xE2, icc("after-scan"));
    testing::write_bytes(dir / "s.jpg", source);
    testing::write_bytes(dir / "t.jpg", kSoi + target_tail);
    ASSERT_TRUE(copy_icc_profile_segments(dir / "s.jpg", dir / "t.jpg"));
    // The parts land directly behind the start-of-image marker, with their fill bytes. The Exif
    // segment between them and the profile after the scan stay behind, and the target keeps its
    // own profile after the copied parts.
    EXPECT_EQ(testing::read_bytes(dir / "t.jpg"), kSoi + a + b + target_tail);
}

TEST(CopyIccProfileSegments, LeavesTheTargetAloneWithoutAProfileToCopy) {
    TempDir dir;
    const std::string target = kSoi + segment(0xE0, "JFIF") + kScan;
    const std::string truncated_app2 = segment(0xE2, icc("kept")) + "\xFF\xE2\x40\x00" "ICC_PROFILE";
    struct Case {
        const char* name;
        std::string source;
        std::string target;
        std::string expected;
    } cases[] = {
        {"png source", "\x89PNG\r\n\x1a\n" + segment(0xE2, icc("x")), target, target},
        {"no APP2", kSoi + segment(0xE0, "JFIF") + kScan, target, target},
        {"payload under 12 bytes", kSoi + segment(0xE2, "ICC_PROFIL") + kScan, target, target},
        {"other APP2", kSoi + segment(0xE2, "FPXR\0\0\0\0\0\0\0\0\0") + kScan, target, target},
        {"target no JPEG", kSoi + segment(0xE2, icc("p")) + kScan, "GIF89a....", "GIF89a...."},
        {"truncated segment ends the walk", kSoi + truncated_app2, target,
         kSoi + segment(0xE2, icc("kept")) + target.substr(2)},
    };
    // Having nothing to copy counts as success, so each case expects a true result. The last one
    // does copy: the complete profile before the broken segment goes over, and substr(2) drops the
    // target's start marker because the expected text already begins with one.
    for (const Case& c : cases) {
        testing::write_bytes(dir / "s.jpg", c.source);
        testing::write_bytes(dir / "t.jpg", c.target);
        auto done = copy_icc_profile_segments(dir / "s.jpg", dir / "t.jpg");
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(testing::read_bytes(dir / "t.jpg"), c.expected) << c.name;
    }
}

TEST(CopyIccProfileSegments, ReportsUnreadableFiles) {
    TempDir dir;
    testing::write_bytes(dir / "s.jpg", kSoi + segment(0xE2, icc("p")) + kScan);
    // Here the target exists and the source is missing; the next check turns this round, and both
    // must give the same text.
    EXPECT_EQ(copy_icc_profile_segments(dir / "missing.jpg", dir / "s.jpg").error(),
              "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");
    EXPECT_EQ(copy_icc_profile_segments(dir / "s.jpg", dir / "missing.jpg").error(),
              "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");
}

TEST(NextEditOutputPath, KeepsTheAskedExtension) {
    TempDir dir;
    auto first = next_edit_output_path(dir / "foto.png", "sharp-mittel", "png");
    // Nothing is written between the two calls, yet the second gets another name, so asking for a
    // name already reserves it.
    auto second = next_edit_output_path(dir / "foto.png", "sharp-mittel", "png");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, dir / "foto-sharp-mittel.png");
    EXPECT_EQ(*second, dir / "foto-sharp-mittel-1.png");
}

}  // namespace
}  // namespace lumarko
