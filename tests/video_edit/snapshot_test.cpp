// Saved video frames: the checks in their order, the names beside the video and no overwrite.
#include <gtest/gtest.h>

#include "base/text.h"
#include "support/media_test_support.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {
namespace {

// Covers the two steps that turn a video still into a file beside its video. One test hands Base64
// text and a format name to check_snapshot_image and compares the exact error text; the other
// passes raw bytes to write_snapshot_file and looks at the resulting names and contents. Both use
// the same short samples, a file signature followed by filler, so no case depends on a picture
// that can be decoded.
std::string b64(std::string_view bytes) { return encode_base64(bytes); }

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpegdata";
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pngdata";
const std::string kGif = "GIF89a....";

TEST(Snapshot, ChecksRunInOrderAndNameTheFirstFault) {
    // Some cases hold two faults, and the expected text shows which check wins: plain text with
    // "JPG" reports the unknown image, so the bytes are judged before the format name. JPEG bytes
    // with "JPG" then fail on the name, which must be exactly "jpg". The last case decodes to 3 +
    // 33554432 bytes, just over 32 MiB.
    struct Case {
        std::string base64, format, error;
    } cases[] = {
        {b64(kJpeg), "jpg", ""},
        {b64(kPng), "png", ""},
        {"data:image/jpeg;base64," + b64(kJpeg), "jpg", "Das Videobild enthält keine gültigen Bilddaten"},
        {"abc", "jpg", "Das Videobild enthält keine gültigen Bilddaten"},
        {b64("plain text"), "JPG", "Das Videobild enthält kein bekanntes Bildformat"},
        {b64(kJpeg), "JPG", "Unbekanntes Snapshot-Format"},
        {b64(kJpeg), "jpeg", "Unbekanntes Snapshot-Format"},
        {b64(kPng), "jpg", "Das Videobild entspricht nicht dem gewählten Format"},
        {b64(kGif), "png", "Das Videobild entspricht nicht dem gewählten Format"},
        {b64(std::string("\xFF\xD8\xFF", 3) + std::string(33554432, 'x')), "jpg", "Das Videobild ist zu groß"},
    };
    for (const auto& c : cases) {
        auto r = check_snapshot_image(c.base64, c.format);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.format << ": " << r.error();
        } else {
            ASSERT_FALSE(r) << c.format << " " << c.error;
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(Snapshot, NamesCountUpAndNeverOverwrite) {
    testing::TempDir tmp;
    fs::path video = tmp.path() / "Urlaub.mp4";
    testing::write_file(video, "v");
    // The cases share one folder and depend on their order: the second and third find the earlier
    // files and move on to -1 and -2. Frame numbers are padded to six digits, and 1234567 keeps
    // all seven.
    struct Case {
        std::uint64_t frame;
        std::string name;
    } cases[] = {{1234, "Urlaub.001234.jpg"}, {1234, "Urlaub.001234-1.jpg"}, {1234, "Urlaub.001234-2.jpg"},
                 {1234567, "Urlaub.1234567.jpg"}, {0, "Urlaub.000000.jpg"}};
    for (const auto& c : cases) {
        auto r = write_snapshot_file(video, kJpeg, "jpg", c.frame);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, tmp.path() / c.name);
        EXPECT_EQ(testing::read_file(*r), kJpeg);
    }
    // A file already there under the first name keeps its bytes.
    testing::write_file(tmp.path() / "Urlaub.000007.png", "alt");
    auto r = write_snapshot_file(video, kPng, "png", 7);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->filename(), "Urlaub.000007-1.png");
    EXPECT_EQ(testing::read_file(tmp.path() / "Urlaub.000007.png"), "alt");

    // This stem is not valid UTF-8, so the name falls back to "Video".
    auto odd = write_snapshot_file(tmp.path() / "\xFF\xFE.mp4", kJpeg, "jpg", 3);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->filename(), "Video.000003.jpg");

    // The folder "fehlt" does not exist; only the start of the message is fixed.
    auto unwritable = write_snapshot_file(tmp.path() / "fehlt" / "a.mp4", kJpeg, "jpg", 1);
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().starts_with("Snapshot konnte nicht gespeichert werden: ")) << unwritable.error();
    // A bare file name has an empty parent path.
    auto bare = write_snapshot_file("a.mp4", kJpeg, "jpg", 1);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "Videoordner konnte nicht bestimmt werden");
}

}  // namespace
}  // namespace lumarko
