// PSD, AVIF sequences and PICT pictures through one FFmpeg run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/pictures.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

using testing::TempDir;

TEST(FfmpegDecode, PsdAndAvifSequencesComeThroughFfmpeg) {
    TempDir dir;
    // A private temporary folder, so decodes of tests running beside this one are not counted.
    TempDir tmp;
    const char* old_tmp = std::getenv("TMPDIR");
    std::string saved = old_tmp ? old_tmp : "";
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    auto psd = dir / "Scan.PSD";
    testing::write_bytes(psd, testing::raw_psd(40, 30, 250, 10, 10));
    auto p = decode_image_file(psd, nullptr);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->width(), 40u);
    EXPECT_EQ(p->height(), 30u);
    auto px = thumbnails_detail::as_vimage(*p).getpoint(20, 15);
    EXPECT_NEAR(px[0], 250, 2);
    EXPECT_NEAR(px[1], 10, 2);

    // Several frames make an image sequence, which libheif does not read.
    auto avif = dir / "moving.avif";
    ASSERT_TRUE(testing::make_with_ffmpeg("-f lavfi -i testsrc=size=64x48 -frames:v 3 -c:v libaom-av1 " + avif.string()));
    auto a = decode_image_file(avif, nullptr);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->width(), 64u);
    EXPECT_EQ(a->height(), 48u);
    // No temporary folder outlives the call.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("lumarko-decode-")) << e.path();
    if (old_tmp) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
}

TEST(FfmpegDecode, FailuresNameTheFormat) {
    TempDir dir;
    auto psd = dir / "Scan.PSD";
    testing::write_bytes(psd, "8BPS but nothing a decoder could use");
    auto bad = decode_image_file(psd, nullptr);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "PSD (zusammengefügtes Bild)-Vorschau konnte mit FFmpeg nicht erzeugt werden");

    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto stopped = decode_image_file(psd, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Vorschauerzeugung abgebrochen");

    testing::write_bytes(psd, testing::raw_psd(4, 4, 1, 2, 3));
    testing::ScopedPath no_tools("/nonexistent");
    auto missing = decode_image_file(psd, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Funktion nicht verfügbar")) << missing.error();
}

TEST(FfmpegDecode, PictHeaderSendsUndecodableFilesToFfmpeg) {
    TempDir dir;
    // A PICT header after the 512-byte preamble, but no picture FFmpeg could read.
    std::string b(600, '\0');
    b[519] = 20;
    b[521] = 30;
    b[523] = 0x11;
    b[524] = 0x02;
    b[525] = static_cast<char>(0xFF);
    testing::write_bytes(dir / "old.pict", b);
    auto r = decode_image_file(dir / "old.pict", nullptr);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("PICT-Vorschau")) << r.error();
}

}  // namespace
}  // namespace lumarko
