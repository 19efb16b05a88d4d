// The area-average fit and the renderer's sizes, orientation, alpha handling and failures.
#include <gtest/gtest.h>

#include <functional>

#include "support/pictures.h"
#include "thumbnails/fit.h"
#include "thumbnails/internal.h"
#include "media_tools/media_tools.h"

namespace lumarko {
namespace {

using testing::TempDir;
using namespace thumbnails_detail;

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The picture renderer of the preview paths, with its own file as the EXIF source.
std::expected<Size, std::string> render_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                             std::uint32_t edge, std::uint8_t quality, const CancelFlag& cancel) {
    return text_only(render_picture_file_checked(source, source, target, edge, quality, cancel));
}

TEST(AreaFit, SizesRoundHalfAwayAndNeverEnlarge) {
    struct Case {
        std::uint32_t w, h, edge;
        Size fitted;
    } cases[] = {
        {100, 50, 640, {100, 50}},    {4000, 6000, 640, {427, 640}}, {750, 1000, 640, {480, 640}},
        {6000, 4000, 2400, {2400, 1600}}, {3000, 4000, 2400, {1800, 2400}}, {8000, 6000, 0, {8000, 6000}},
        {10000, 1, 640, {640, 1}},    {640, 640, 640, {640, 640}},   {641, 3, 640, {640, 3}},
    };
    // 4000 × 6000 at edge 640 gives 4000 × 640 / 6000 = 426.67, rounded to 427. 10000 × 1 would
    // shrink to a height of 0.064 and is held at 1. Edge 0 means no limit, and 100 × 50 stays as
    // it is because it already fits.
    for (const Case& c : cases) EXPECT_EQ(fitted_size(c.w, c.h, c.edge), c.fitted) << c.w << "x" << c.h;
}

TEST(AreaFit, SpansCoverEverySourceColumnOnce) {
    // Covers an uneven split, a strong reduction, one column per span and a single span over
    // everything.
    for (auto [len, n] : {std::pair{10u, 3u}, {4000u, 427u}, {7u, 7u}, {1000u, 1u}}) {
        auto spans = area_spans(len, n);
        ASSERT_EQ(spans.size(), n);
        EXPECT_EQ(spans.front().begin, 0u);
        EXPECT_EQ(spans.back().end, len);
        for (std::size_t i = 0; i < spans.size(); ++i) {
            // An empty span would leave the average without a pixel to divide by.
            EXPECT_LT(spans[i].begin, spans[i].end);
            // Each span begins where the one before ended, so no column is skipped or counted
            // twice. Together with the checks on the first begin and the last end this covers the
            // whole length.
            if (i) EXPECT_EQ(spans[i].begin, spans[i - 1].end);
        }
    }
    // 10 columns into 3: spans start at ceil(0), ceil(3.33), ceil(6.67).
    auto s = area_spans(10, 3);
    EXPECT_EQ(s[1].begin, 4u);
    EXPECT_EQ(s[2].begin, 7u);
}

TEST(AreaFit, MeanIsRoundedToNearest) {
    ensure_image_library();
    std::vector<unsigned char> px = {0, 1, 1, 1, 10, 11, 200, 201};
    vips::VImage in = testing::from_bytes(px, 4, 2, 1, VIPS_FORMAT_UCHAR);
    // Two columns by two rows go into each result pixel: 0, 1, 10, 11 on the left and 1, 1, 200,
    // 201 on the right.
    auto out = area_reduce(in, area_spans(4, 2), area_spans(2, 1));
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->getpoint(0, 0)[0], 6);    // (0 + 1 + 10 + 11) / 4 = 5.5, half rounds up
    EXPECT_EQ(out->getpoint(1, 0)[0], 101);  // (1 + 1 + 200 + 201) / 4 = 100.75
}

// Turning first and averaging then must give exactly what the fit gives.
TEST(AreaFit, ReducingBeforeTurningMatchesTurningFirst) {
    // 97 × 61 does not divide evenly by the target, so the spans differ in length. Spans of 4, 3,
    // 3 read from the other side are 3, 3, 4: a fit that reduces first has to allow for this
    // wherever the orientation mirrors an axis, or its averages would take in other columns.
    vips::VImage src = testing::noise(97, 61).copy_memory();
    Picture pic = to_picture(src);
    for (std::uint32_t o = 1; o <= 8; ++o) {
        auto got = fitted_upright(pic, o, 23);
        ASSERT_TRUE(got) << got.error();
        vips::VImage upright = as_vimage(apply_exif_orientation(pic, o)).copy_memory();
        auto [nw, nh] = fitted_size(upright.width(), upright.height(), 23);
        auto want = area_reduce(upright, area_spans(upright.width(), nw), area_spans(upright.height(), nh));
        ASSERT_TRUE(want);
        ASSERT_EQ(got->width(), want->width()) << o;
        ASSERT_EQ(got->height(), want->height()) << o;
        // The largest difference over all pixels must be exactly zero, not merely small.
        EXPECT_EQ((*got - *want).abs().max(), 0.0) << "orientation " << o;
    }
}

TEST(Renderer, SizesFollowOrientationAndReducedDecoding) {
    TempDir dir;
    auto small_png = dir / "small.png";
    testing::solid(100, 50, {10, 20, 30}).pngsave(small_png.c_str());
    auto photo = dir / "photo.jpg";
    testing::write_jpeg(testing::solid(6000, 4000, {120, 100, 80}), photo, 6);
    // 48 million pixels, where photo.jpg has 24 million, so the two lie on either side of the
    // 32-megapixel limit for large JPEGs.
    auto huge = dir / "huge.jpg";
    testing::write_jpeg(testing::solid(8000, 6000, {120, 100, 80}), huge, 6);

    struct Case {
        std::filesystem::path source;
        std::uint32_t edge;
        Size media, written;
    } cases[] = {
        {small_png, 640, {100, 50}, {100, 50}},
        {photo, 640, {4000, 6000}, {427, 640}},
        {photo, 2400, {4000, 6000}, {1600, 2400}},
        {huge, 640, {6000, 8000}, {480, 640}},
        {huge, 2400, {6000, 8000}, {1800, 2400}},
    };
    // The returned size is that of the original, upright and before any reduction; the written one
    // is fitted to the edge. For huge.jpg with orientation 6 this means 6000 × 8000 returned and,
    // at edge 640, 6000 × 640 / 8000 = 480 by 640 written.
    for (const Case& c : cases) {
        auto out = dir / "out.jpg";
        auto r = render_file(c.source, out, c.edge, 82, nullptr);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.media) << c.source << " " << c.edge;
        vips::VImage written = testing::load(out);
        EXPECT_EQ(Size(written.width(), written.height()), c.written) << c.source << " " << c.edge;
        EXPECT_EQ(written.bands(), 3);
        std::string bytes = testing::read_bytes(out);
        // Baseline: the frame header is SOF0, never a progressive SOF2.
        EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos);
        // Searching the whole file works because inside the coded pixels an 0xFF byte is followed
        // by a stuffed zero or a restart marker, so these two bytes do not turn up there by
        // chance.
        EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos);
    }
}

// Smooth noise like a photograph's texture with a few hard edges over it (a block, diagonal
// stripes, thin lines): the fine detail and the edges are where a changed decode shows first.
vips::VImage photo_with_edges(int w, int h) {
    ensure_image_library();
    // Gives an image whose two bands hold each pixel's own x and y, from which the edges are
    // computed.
    vips::VImage xy = vips::VImage::xyz(w, h);
    vips::VImage x = xy[0], y = xy[1];
    vips::VImage edges = ((x > 1000) & (x < 2500) & (y > 600) & (y < 1800)) | ((x + y) % 1500 < 40) | (x % 700 < 12);
    vips::VImage out;
    for (int b = 0; b < 3; ++b) {
        // The fixed seed makes the noise the same on each run, and a different one per band keeps
        // the three planes from being copies of each other.
        vips::VImage texture = vips::VImage::gaussnoise(
            w, h, vips::VImage::option()->set("mean", 110.0 + 15 * b)->set("sigma", 50.0)->set("seed", b + 1));
        // The blur ties neighbouring pixels together, since raw noise would be unlike a
        // photograph. The edges are put in after it and stay sharp.
        vips::VImage plane = edges.ifthenelse(230.0, texture.gaussblur(2.0)).cast(VIPS_FORMAT_UCHAR);
        out = b == 0 ? plane : out.bandjoin(plane);
    }
    return out.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Averages over all pixels and bands. The wide signed type lets a difference go below zero until
// abs() is applied.
double mean_abs_difference(const vips::VImage& a, const vips::VImage& b) {
    return (a.cast(VIPS_FORMAT_INT) - b.cast(VIPS_FORMAT_INT)).abs().avg();
}

// Thumbnails as they were made from the fully decoded picture: the same pixels within the noise
// that the thumbnail's own JPEG encoding adds, the same sizes, and the same error texts.
TEST(Renderer, ThumbnailsMatchTheFullDecodeWithinJpegNoise) {
    TempDir dir;
    const vips::VImage rgb = photo_with_edges(5200, 2200).copy_memory();
    // Stored on its side as 2200 × 5200; the orientation 8 written with it below makes it 5200 ×
    // 2200 again.
    const vips::VImage grey =
        rgb[1].rot(VIPS_ANGLE_D90).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    const vips::VImage ink =
        rgb.crop(0, 0, 5200, 600).bandjoin(rgb.crop(0, 0, 5200, 600)[0] / 4).cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> write;
        bool same_bytes;  // formats and kinds that are decoded in full, as before
    } cases[] = {
        {"plain.jpg", [&](const auto& p) { testing::write_jpeg(rgb, p, std::nullopt, 88); }, false},
        {"turned6.jpg", [&](const auto& p) { testing::write_jpeg(rgb, p, 6, 88); }, false},
        {"grey.jpg", [&](const auto& p) { testing::write_jpeg(grey, p, 8, 88); }, false},
        {"ink.jpg", [&](const auto& p) { testing::write_jpeg(ink, p, std::nullopt, 88); }, true},
        {"small.jpg", [&](const auto& p) { testing::write_jpeg(rgb.crop(0, 0, 4000, 2200), p, 6, 88); }, true},
        {"picture.png", [&](const auto& p) { rgb.crop(0, 0, 1800, 1200).pngsave(p.c_str()); }, true},
        {"picture.webp", [&](const auto& p) { rgb.crop(0, 0, 1800, 1200).webpsave(p.c_str(), vips::VImage::option()->set("Q", 90)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / c.name;
        c.write(source);

        auto full = decode_image_file(source, nullptr);
        ASSERT_TRUE(full) << full.error();
        const auto orientation = read_exif_orientation(source);
        // The reference has two forms: exact holds the fitted pixels before JPEG encoding, and
        // bytes is the same fit encoded. Their distance, measured further down, is the noise that
        // encoding alone causes.
        auto exact = fitted_upright(*full, orientation, kThumbnailEdge);
        auto bytes = fitted_jpeg(*full, orientation, kThumbnailEdge, kThumbnailQuality);
        ASSERT_TRUE(exact && bytes);
        const auto before = dir / ("before-" + c.name + ".jpg");
        testing::write_bytes(before, std::string(bytes->begin(), bytes->end()));
        const vips::VImage was = testing::load(before);
        // Orientations from 5 on lay the picture on its other side, so the expected size is
        // swapped. Among these cases that concerns 6 and 8.
        const bool swap = orientation && *orientation >= 5;
        const Size media = swap ? Size(full->height(), full->width()) : Size(full->width(), full->height());

        const auto after = dir / ("after-" + c.name + ".jpg");
        auto made = render_file(source, after, kThumbnailEdge, kThumbnailQuality, nullptr);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, media);
        const vips::VImage now = testing::load(after);
        ASSERT_EQ(now.width(), was.width());
        ASSERT_EQ(now.height(), was.height());
        // Where the renderer still decodes the full picture, the same input gives the same file,
        // so nothing less than equal bytes is accepted.
        if (c.same_bytes) {
            EXPECT_EQ(testing::read_bytes(after), testing::read_bytes(before));
            continue;
        }
        const double jpeg_noise = mean_abs_difference(*exact, was);
        // The allowance is measured for each picture instead of being a fixed number: a strongly
        // textured picture loses more in encoding and so permits more.
        EXPECT_LE(mean_abs_difference(now, was), jpeg_noise) << "JPEG noise " << jpeg_noise;
    }

    // A damaged file fails with the words of the full decode.
    const std::string whole = testing::read_bytes(dir / "plain.jpg");
    testing::write_bytes(dir / "cut.jpg", whole.substr(0, whole.size() / 2));
    auto full_error = decode_image_file(dir / "cut.jpg", nullptr);
    ASSERT_FALSE(full_error);
    auto render_error = render_file(dir / "cut.jpg", dir / "cut-out.jpg", kThumbnailEdge, kThumbnailQuality, nullptr);
    ASSERT_FALSE(render_error);
    // The whole text is compared, so a failure in the reduced route must not let wording of its
    // own reach the caller.
    EXPECT_EQ(render_error.error(), full_error.error());
}

TEST(Renderer, EdgeZeroKeepsTheFullSizeOfALargeJpeg) {
    TempDir dir;
    auto huge = dir / "huge.jpg";
    testing::write_jpeg(testing::solid(8000, 6000, {0, 0, 0}), huge);
    // Edge 0 asks for no reduction, and this must hold even for a JPEG above the large-picture
    // limit.
    auto r = render_file(huge, dir / "out.jpg", 0, 82, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Size(8000, 6000));
    EXPECT_EQ(testing::load(dir / "out.jpg").width(), 8000);
}

TEST(Renderer, TransparentAreasLieOverTheTileColour) {
    TempDir dir;
    const auto [tr, tg, tb] = kThumbnailBackground;
    auto srgb = [](vips::VImage im, VipsInterpretation in = VIPS_INTERPRETATION_sRGB) {
        return im.copy(vips::VImage::option()->set("interpretation", in));
    };
    // Left half opaque red, right half a colour under the alpha given.
    auto halves = [&](std::vector<double> right, VipsBandFormat format, VipsInterpretation in) {
        // Opaque means the top of the sample range, which depends on the format. An alpha of 255
        // in a 16-bit picture would be almost clear.
        const double full = format == VIPS_FORMAT_USHORT ? 65535 : 255;
        auto flat = [](std::vector<double> colour) {
            // Adding a colour to a black picture gives a flat area. The sum is no longer in the
            // target's sample format, so the joined halves are cast afterwards.
            return vips::VImage::black(20, 40, vips::VImage::option()->set("bands", 4)) + colour;
        };
        return srgb(flat({full, 0, 0, full}).join(flat(std::move(right)), VIPS_DIRECTION_HORIZONTAL).cast(format), in);
    };
    struct Case {
        const char* name;
        vips::VImage picture;
        std::vector<double> right;  // expected colour of the right half
    } cases[] = {
        // The blue stored under a fully transparent part is not shown.
        {"clear.png", halves({0, 0, 255, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), {double(tr), double(tg), double(tb)}},
        {"half.png", halves({0, 0, 0, 128}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB),
         {tr * 127.0 / 255, tg * 127.0 / 255, tb * 127.0 / 255}},
        // 16-bit samples and alpha: the alpha's full scale is 65535, not 255.
        {"deep.png", halves({0, 0, 65535, 65535 / 2}, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16),
         {tr / 2.0, tg / 2.0, 127.5 + tb / 2.0}},
        {"clear.webp", halves({0, 0, 0, 0}, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB), {double(tr), double(tg), double(tb)}},
    };
    // The tile colour shows through by what the alpha leaves over: with alpha 128 that is 127 /
    // 255 of it over black. In deep.png half of full blue gives 127.5, to which half of the tile's
    // blue is added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = dir / c.name;
        // The bracketed suffix is how libvips takes save options in a file name. Lossless WebP
        // keeps the source colours exact, so only the output JPEG adds error.
        c.picture.write_to_file((source.string() + (source.extension() == ".webp" ? "[lossless]" : "")).c_str());
        auto out = dir / (std::string(c.name) + ".jpg");
        ASSERT_TRUE(render_file(source, out, 640, 95, nullptr));
        auto shown = testing::load(out);
        ASSERT_EQ(shown.bands(), 3);
        // Both points lie 12 pixels from the seam at x = 20, clear of the blending that scaling
        // and JPEG blocks cause there.
        auto left = shown.getpoint(8, 20), right = shown.getpoint(32, 20);
        EXPECT_GT(left[0], 245);
        EXPECT_LT(left[1], 12);
        EXPECT_LT(left[2], 12);
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(right[b], c.right[b], 4) << "band " << b;
    }

    // Grey with alpha: the grey that is opaque stays grey, the clear part takes the tile colour.
    auto grey = dir / "grey-alpha.png";
    srgb(testing::solid(20, 40, {60, 255}).join(testing::solid(20, 40, {60, 0}), VIPS_DIRECTION_HORIZONTAL),
         VIPS_INTERPRETATION_B_W)
        .pngsave(grey.c_str());
    ASSERT_TRUE(render_file(grey, dir / "g.jpg", 640, 95, nullptr));
    auto g = testing::load(dir / "g.jpg");
    // All three bands are checked, because the grey has to come out as RGB with equal values.
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(g.getpoint(8, 20)[b], 60, 4);
    EXPECT_NEAR(g.getpoint(32, 20)[0], tr, 4);
    EXPECT_NEAR(g.getpoint(32, 20)[1], tg, 4);

    // An opaque picture without alpha keeps its colours exactly as before.
    auto plain = dir / "plain.png";
    testing::solid(40, 40, {10, 200, 30}).pngsave(plain.c_str());
    ASSERT_TRUE(render_file(plain, dir / "p.jpg", 640, 95, nullptr));
    auto p = testing::load(dir / "p.jpg").getpoint(20, 20);
    EXPECT_NEAR(p[0], 10, 4);
    EXPECT_NEAR(p[1], 200, 4);
    EXPECT_NEAR(p[2], 30, 4);
}

TEST(Renderer, DeepAndCmykPicturesBecomeEightBitRgb) {
    TempDir dir;
    // The middle band holds 32768, half of the 16-bit range. Scaling brings it to about 128,
    // whereas clamping would give 255 and look the same as the first band.
    auto tif16 = dir / "deep.tif";
    (vips::VImage::black(50, 50, vips::VImage::option()->set("bands", 3)) + std::vector<double>{65535, 32768, 0})
        .cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
        .tiffsave(tif16.c_str());
    auto r = render_file(tif16, dir / "d.jpg", 640, 90, nullptr);
    ASSERT_TRUE(r) << r.error();
    auto px = testing::load(dir / "d.jpg").getpoint(25, 25);
    EXPECT_GT(px[0], 245);
    EXPECT_NEAR(px[1], 128, 4);  // scaled, not clamped to 255
    EXPECT_LT(px[2], 10);

    auto cmyk = dir / "ink.tif";
    // No ink at all is white paper. Read as RGB, the same four zeros would come out black.
    testing::solid(50, 50, {0, 0, 0, 0}).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .tiffsave(cmyk.c_str());
    ASSERT_TRUE(render_file(cmyk, dir / "c.jpg", 640, 90, nullptr));
    auto white = testing::load(dir / "c.jpg").getpoint(25, 25);
    EXPECT_GT(white[0], 235);
    EXPECT_GT(white[2], 235);
}

TEST(Renderer, FailuresWriteNothingUsable) {
    TempDir dir;
    auto png = dir / "a.png";
    testing::solid(10, 10, {1, 2, 3}).pngsave(png.c_str());

    // The picture itself is fine, so only the flag set beforehand can stop the call, and no target
    // may appear.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto stopped = render_file(png, dir / "never.jpg", 640, 82, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Vorschauerzeugung abgebrochen");
    EXPECT_FALSE(std::filesystem::exists(dir / "never.jpg"));

    // The renderer does not create missing folders; the system's "no such file" error comes back
    // as text.
    auto no_folder = render_file(png, dir / "missing" / "x.jpg", 640, 82, nullptr);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");

    // Starts like a JPEG and then breaks off into text, so recognising the format is not enough to
    // succeed.
    testing::write_bytes(dir / "bad.jpg", "\xFF\xD8\xFF\xE0garbage");
    EXPECT_FALSE(render_file(dir / "bad.jpg", dir / "b.jpg", 640, 82, nullptr));
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

TEST(RenderPreview, HeicAndHeifAreRenderedUprightByTheirOrientation) {
    testing::TempDir dir;
    for (const char* name : {"IMG_1.HEIC", "IMG_2.heif"}) {
        ASSERT_TRUE(testing::write_sideways_heif(dir / name)) << name;
        EXPECT_EQ(read_exif_orientation(dir / name), 6u) << name;
        auto size = render_preview_jpeg(dir / name, dir / "h.jpg", kThumbnailEdge, kThumbnailQuality, nullptr);
        // The result lies within the edge and is not enlarged, so the pixel positions below can be
        // given for 20 × 40 directly.
        ASSERT_TRUE(size) << name << ": " << size.error();
        EXPECT_EQ(*size, (Size{20, 40})) << name;
        auto out = testing::load(dir / "h.jpg");
        ASSERT_EQ(out.width(), 20);
        ASSERT_EQ(out.height(), 40);
        // The size alone would be the same for a turn in the wrong direction; red above blue
        // settles which way it went.
        EXPECT_GT(out.getpoint(10, 5)[0], 180) << name << ": red on top";
        EXPECT_GT(out.getpoint(10, 35)[2], 180) << name << ": blue below";
    }
}

// libheif shows a HEIC or AVIF as its rotation property says; an EXIF orientation beside it only
// repeats that turn (phones write both) and must not turn it a second time. Without the property
// the EXIF orientation turns it. The answer is the size as shown.
TEST(RenderPreview, HeicAndAvifStandAsTheirRotationPropertyAndOrientationSay) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        std::optional<unsigned> irot;
        std::optional<int> orientation;
        Size shown;
        bool red_first;  // red above (portrait) or left (landscape) of blue
    } cases[] = {
        {"turned.avif", 1, std::nullopt, {20, 40}, false},
        {"phone.avif", 3, 6, {20, 40}, true},
        {"phone.HEIC", 3, 6, {20, 40}, true},
        {"tagged.avif", std::nullopt, 6, {20, 40}, true},
        {"half.avif", 2, std::nullopt, {40, 20}, false},
        {"plain.avif", std::nullopt, std::nullopt, {40, 20}, true},
    };
    // The rotation property counts quarter turns anticlockwise and the unturned picture has red on
    // the left. One turn puts red at the bottom, two put it on the right, and three put it on top,
    // the same as EXIF orientation 6. If both were applied to phone.avif, it would lie at 40 × 20
    // with red on the right.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::write_turned_heif(dir / c.name, c.irot, c.orientation));
        auto size = render_preview_jpeg(dir / c.name, dir / "t.jpg", kThumbnailEdge, kThumbnailQuality, nullptr);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(*size, c.shown);
        auto out = testing::load(dir / "t.jpg");
        ASSERT_EQ(static_cast<std::uint32_t>(out.width()), c.shown.first);
        ASSERT_EQ(static_cast<std::uint32_t>(out.height()), c.shown.second);
        const bool portrait = c.shown.second > c.shown.first;
        // The points sit 5 pixels from either end of the long side and midway across the short
        // one, well inside the two colours.
        auto first = portrait ? out.getpoint(10, 5) : out.getpoint(5, 10);
        auto last = portrait ? out.getpoint(10, 35) : out.getpoint(35, 10);
        EXPECT_GT((c.red_first ? first : last)[0], 180) << "red";
        EXPECT_GT((c.red_first ? last : first)[2], 180) << "blue";
    }
}

TEST(RenderPreview, AffinityWithoutPictureFailsWithItsText) {
    testing::TempDir dir;
    testing::write_bytes(dir / "Plan.af", "affinity");
    auto af = render_preview_jpeg(dir / "Plan.af", dir / "a.jpg", kThumbnailEdge, kThumbnailQuality, nullptr);
    ASSERT_FALSE(af);
    // Only the beginning is fixed; the reason after the colon is not part of the check.
    EXPECT_TRUE(af.error().starts_with("Quick Look konnte nicht gestartet werden: ")) << af.error();
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("lumarko-quicklook-")) << e.path();

    // The same file now gives the cancel text instead of the Quick Look one, so the flag takes
    // precedence over the failure seen above.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto stopped = render_preview_jpeg(dir / "Plan.af", dir / "a.jpg", kThumbnailEdge, kThumbnailQuality, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Vorschauerzeugung abgebrochen");
}

}  // namespace
}  // namespace lumarko
