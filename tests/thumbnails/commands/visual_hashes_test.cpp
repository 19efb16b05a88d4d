// The visual hashes of thumbnails and their asset_analysis rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "support/catalogue_world.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

using testing::TempDir;

// Each channel is split into four ranges of 64 values, and the bin is red × 16 + green × 4 + blue.
// For 90, 140, 200 the ranges are 1, 2 and 3, which gives bin 27; grey 160 is range 2 three times,
// bin 42.
TEST(VisualHashes, FlatBlackWhiteAndGreyPictures) {
    TempDir dir;
    struct Case {
        std::vector<double> colour;
        std::string signature;
    };
    // A flat picture fills one of the 4 × 4 × 4 colour bins; values sit well inside their bin so
    // JPEG rounding cannot move them.
    auto only_bin = [](int bin) {
        std::string s(128, '0');
        s.replace(static_cast<std::size_t>(bin) * 2, 2, "ff");
        return s;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, only_bin(0)},
        {{255, 255, 255}, only_bin(63)},
        {{160}, only_bin(2 * 16 + 2 * 4 + 2)},         // one grey band counts for all three channels
        {{90, 140, 200}, only_bin(1 * 16 + 2 * 4 + 3)},
    };
    for (const auto& c : cases) {
        // Every case overwrites the same file, so a picture still remembered under this name from
        // the case before would show up as a wrong colour.
        auto file = dir / "flat.jpg";
        testing::write_jpeg(testing::solid(640, 427, c.colour), file);
        auto h = compute_visual_hashes(file);
        ASSERT_TRUE(h) << h.error();
        // The first two hashes are the same for every flat colour; only the colour signature tells
        // these pictures apart.
        EXPECT_EQ(h->visual_hash, std::string(32, '0'));
        EXPECT_EQ(h->perceptual_hash, std::string(64, 'f'));
        EXPECT_EQ(h->color_signature, c.signature);
    }
}

TEST(VisualHashes, GradientsSetTheComparisonBits) {
    TempDir dir;
    // Falling from left to right: every horizontal comparison is 1, every vertical one 0.
    std::vector<unsigned char> px(9 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) px[static_cast<std::size_t>(y * 9 + x)] = static_cast<unsigned char>(250 - x * 25);
    auto file = dir / "ramp.png";
    // PNG keeps the pixels exact; JPEG rounding could make rows differ and set vertical bits.
    testing::from_bytes(px, 9, 8, 1, VIPS_FORMAT_UCHAR).pngsave(file.c_str());
    auto h = compute_visual_hashes(file);
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->visual_hash, std::string(16, 'f') + std::string(16, '0'));
    // Left half brighter than the mean in every row of the 16 × 16 reduction.
    EXPECT_EQ(h->perceptual_hash.substr(0, 4), "ff00");
    // All three hashes must use lower-case digits only.
    for (char ch : h->visual_hash + h->perceptual_hash + h->color_signature)
        EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
}

// Hashes of noise pictures as the plain per-column resize computed them; a faster resize must
// give the very same bytes.
TEST(VisualHashes, NoisePicturesKeepTheirHashes) {
    TempDir dir;
    struct Case {
        int width, height, bands;
        std::string hashes;  // visual, perceptual and colour, joined by spaces
    };
    const std::vector<Case> cases = {
        {640, 427, 3, "0200245000880000000000ff000000ff "
             "000000000000ffffffffffffffff000000000000ffffffffffffffff00000000 "
             "840000000000000000000000000000000000000000ff0000000000000000000000000000000000000000d8000000000000000000000000000000000000000056"},
        {333, 211, 1, "a08891021091000200000000000000ff "
             "0000000000000000000000000000ffffffffffffffffffffffffffffffff0000 "
             "a60000000000000000000000000000000000000000ff0000000000000000000000000000000000000000e400000000000000000000000000000000000000006e"},
        {7, 5, 3, "74703110086c6c67fdfdecc40707fbdb "
             "fef7fef7fc7ffc7f003e003f001f041f001f118ffb87fb87798039c038e038e0 "
             "ff000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"},  // smaller than the reductions: they enlarge
    };
    // One generator runs through all cases, so the pixels of a case depend on the sizes of those
    // before it. Adding, removing or reordering a case changes the expected hashes of the later
    // ones; a new case belongs at the end.
    std::mt19937 rng(99);
    for (const auto& c : cases) {
        std::vector<unsigned char> px(static_cast<std::size_t>(c.width) * c.height * c.bands);
        // Noise of 0 to 63 is added to the row number, which starts again at 0 after 192 rows. The
        // largest value is 63 + 191 = 254, so it fits a byte without wrapping.
        for (std::size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<unsigned char>((rng() % 64) + (i / static_cast<std::size_t>(c.width * c.bands)) % 192);
        auto file = dir / "noise.png";
        testing::from_bytes(px, c.width, c.height, c.bands, VIPS_FORMAT_UCHAR).pngsave(file.c_str());
        auto h = compute_visual_hashes(file);
        ASSERT_TRUE(h) << h.error();
        EXPECT_EQ(h->visual_hash + " " + h->perceptual_hash + " " + h->color_signature, c.hashes) << c.width << "x" << c.height;
    }
}

// The hashes read pictures on the calling thread, opening the usual formats by their first bytes;
// the pixels must be those of libvips' plain sniffed open and thread-pool decode, for every kind.
TEST(VisualHashes, DecodeMatchesThePlainLibraryDecode) {
    TempDir dir;
    // Spreads 8-bit values over the full 16-bit range, since 255 × 257 = 65535. The multiplication
    // leaves the 16-bit format, hence the second cast, and the interpretation marks the samples as
    // 16-bit for the savers.
    auto deep = [](vips::VImage image, VipsInterpretation as) {
        return (image.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT).copy(vips::VImage::option()->set("interpretation", as));
    };
    // Makes a new option set for each use, because the libvips call that receives one also frees
    // it.
    auto q = [] { return vips::VImage::option(); };
    // 75 rows span several read strips, the last one short.
    const vips::VImage rgb = testing::noise(61, 75), grey = testing::noise(61, 75, 1), alpha = testing::noise(61, 75, 1);
    struct Case {
        std::string name;
        // The writers hold references to the pictures and helpers above, so they may only run
        // while those are in scope, as they do in the loop below.
        std::function<void(const std::filesystem::path&)> write;
        std::string loader;  // the signature's pick; empty: sniffed by libvips
    };
    const std::vector<Case> cases = {
        {"rgb.jpg", [&](auto& p) { rgb.jpegsave(p.c_str()); }, "jpegload"},
        {"progressive.jpg", [&](auto& p) { rgb.jpegsave(p.c_str(), q()->set("interlace", true)->set("Q", 95)); }, "jpegload"},
        {"grey.jpg", [&](auto& p) { grey.jpegsave(p.c_str()); }, "jpegload"},
        {"cmyk.jpg",
         [&](auto& p) {
             rgb.bandjoin(alpha).copy(q()->set("interpretation", VIPS_INTERPRETATION_CMYK)).jpegsave(p.c_str());
         },
         "jpegload"},
        {"rgb.png", [&](auto& p) { rgb.pngsave(p.c_str()); }, "pngload"},
        {"rgba.png", [&](auto& p) { rgb.bandjoin(alpha).pngsave(p.c_str()); }, "pngload"},
        {"grey-alpha.png", [&](auto& p) { grey.bandjoin(alpha).pngsave(p.c_str()); }, "pngload"},
        {"rgb16.png", [&](auto& p) { deep(rgb, VIPS_INTERPRETATION_RGB16).pngsave(p.c_str()); }, "pngload"},
        {"grey16.png", [&](auto& p) { deep(grey, VIPS_INTERPRETATION_GREY16).pngsave(p.c_str()); }, "pngload"},
        {"rgb.webp", [&](auto& p) { rgb.webpsave(p.c_str()); }, "webpload"},
        {"rgba.webp", [&](auto& p) { rgb.bandjoin(alpha).webpsave(p.c_str(), q()->set("lossless", true)); }, "webpload"},
        {"rgb16.tif", [&](auto& p) { deep(rgb, VIPS_INTERPRETATION_RGB16).tiffsave(p.c_str()); }, ""},
    };
    // Shared by all cases on purpose: the fast decode has to set the size anew each time, and
    // pixels left from a larger picture would show in the size check.
    std::vector<std::uint8_t> pixels;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        c.write(path);
        const char* picked = thumbnails_detail::loader_by_signature(path);
        const char* sniffed = vips_foreign_find_load(path.c_str());
        ASSERT_NE(sniffed, nullptr);
        // For a kind the signature check does not handle it must return null and leave the choice
        // to libvips; TIFF stands for that here.
        if (c.loader.empty()) {
            EXPECT_EQ(picked, nullptr);
        } else {
            ASSERT_NE(picked, nullptr);
            EXPECT_EQ(std::string(picked), c.loader);
            // The picked loader is a libvips nickname such as jpegload, while the sniffed one is a
            // class name. Both are resolved to their type, because the two texts would never be
            // equal.
            EXPECT_EQ(vips_type_find("VipsOperation", picked), g_type_from_name(sniffed));
        }

        auto opened = thumbnails_detail::open_with_library(path);
        ASSERT_TRUE(opened) << opened.error();
        // The comparison picture passes through the same band selection as the hashes use, so a
        // difference below can only come from the way of decoding.
        auto plain = thumbnails_detail::decode_to_memory(thumbnails_detail::hash_bands(*opened));
        ASSERT_TRUE(plain) << plain.error();
        std::size_t size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(vips_image_get_data(plain->get_image()));
        size = VIPS_IMAGE_SIZEOF_IMAGE(plain->get_image());

        auto fast = thumbnails_detail::decode_for_hashing(path, pixels);
        ASSERT_TRUE(fast) << fast.error();
        EXPECT_EQ(fast->width, plain->width());
        EXPECT_EQ(fast->height, plain->height());
        EXPECT_EQ(fast->bands, plain->bands());
        // This has to stop the test on a mismatch, because the comparison after it reads as many
        // bytes from the plain picture as the buffer holds.
        ASSERT_EQ(pixels.size(), size);
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), bytes));
    }
}

// The luma is taken in integers; it must round exactly like the float rule the stored hashes were
// made with, for every colour.
TEST(VisualHashes, LumaMatchesTheFloatRuleForEveryColour) {
    // The arithmetic must stay in single precision, since double could round some colours to the
    // other side of a half. The result is clamped to 0 to 255 and halves round up. The cast to int
    // is needed because the returns of a lambda must agree in type.
    auto float_rule = [](unsigned r, unsigned g, unsigned b) {
        const float v = (0.2126f * (r / 255.0f) + 0.7152f * (g / 255.0f) + 0.0722f * (b / 255.0f)) * 255.0f;
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        return static_cast<int>(std::lround(v));
    };
    // One plane of 65536 pixels is filled per red value. In 256 rounds this covers all 16,777,216
    // colours without holding them in memory together.
    std::vector<std::uint8_t> rgb(256 * 256 * 3), luma(256 * 256);
    int wrong = 0;
    for (unsigned r = 0; r < 256; ++r) {
        for (unsigned i = 0; i < 256 * 256; ++i) {
            rgb[i * 3] = static_cast<std::uint8_t>(r);
            // The index carries the two other channels, green in its high byte and blue in its low
            // one: 515 stands for green 2 and blue 3.
            rgb[i * 3 + 1] = static_cast<std::uint8_t>(i >> 8);
            rgb[i * 3 + 2] = static_cast<std::uint8_t>(i & 255);
        }
        // The last argument counts pixels, not bytes; the colour buffer is three times as long.
        thumbnails_detail::luma_of_rgb(rgb.data(), luma.data(), luma.size());
        // The counter goes up on every mismatch, but only the first five are printed, so a broken
        // rule does not flood the output.
        for (unsigned i = 0; i < 256 * 256; ++i)
            if (luma[i] != float_rule(r, i >> 8, i & 255) && ++wrong <= 5)
                ADD_FAILURE() << "rgb " << r << "," << (i >> 8) << "," << (i & 255) << " gave " << int(luma[i]);
    }
    EXPECT_EQ(wrong, 0);
}

// The hashes decode straight into their own buffer; a cut file must still fail, with the text
// the plain decode gives.
TEST(VisualHashes, TruncatedPicturesFailLikeThePlainDecode) {
    TempDir dir;
    const auto jpg = dir / "cut.jpg", png = dir / "cut.png";
    testing::write_jpeg(testing::noise(600, 400), jpg);
    testing::noise(600, 400).pngsave(png.c_str());
    for (const auto& p : {jpg, png}) {
        std::string whole = testing::read_bytes(p);
        // Half the bytes remain, with the file's beginning intact. Opening may thus still succeed
        // and the error appear only once pixels are decoded, so the expected text is taken from
        // whichever of the two steps fails.
        testing::write_bytes(p, whole.substr(0, whole.size() / 2));
        auto plain = thumbnails_detail::open_with_library(p);
        std::string expected = plain.has_value() ? std::string() : plain.error();
        if (plain) {
            auto decoded = thumbnails_detail::decode_to_memory(*plain);
            if (!decoded) expected = decoded.error();
        }
        auto h = compute_visual_hashes(p);
        ASSERT_FALSE(h) << p;
        // If the plain route accepted the cut file, the expected text would stay empty; this check
        // makes that a failure of its own.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(h.error(), expected) << p;
    }
}

TEST(VisualHashes, FailuresAndSuccessesReplaceEachOther) {
    testing::CatalogueWorld w;
    auto file = w.home / "a.jpg";
    testing::write_bytes(file, "not an image");
    auto id = w.add(file, "");
    auto bad = compute_visual_hashes(file);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
    auto db = w.db();
    // The save takes the result of the hashing as it is, whether hashes or an error. A failure is
    // stored with the current version and a time, but without a visual hash.
    ASSERT_TRUE(save_asset_analysis(db, id, bad));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash IS NULL AND visual_hash_version=2 AND "
                      "visual_hash_error IS NOT NULL AND visual_hash_indexed_at > 0"), 1);
    // Sets a column that hashing does not compute. It must survive the next save, so the save has
    // to update the row; deleting and inserting it again would lose the value.
    ASSERT_TRUE(db.execute("UPDATE asset_analysis SET embedding_version=3"));

    testing::write_jpeg(testing::solid(64, 64, {0, 0, 0}), file);
    ASSERT_TRUE(save_asset_analysis(db, id, compute_visual_hashes(file)));
    // The good result has to clear the old error as well as fill in the hashes. The signature
    // begins with ff00 because a black picture lies wholly in the first bin.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM asset_analysis WHERE visual_hash_error IS NULL AND embedding_version=3 AND "
                      "color_signature LIKE 'ff00%'"), 1);
}

}  // namespace
}  // namespace lumarko
