// Decoding, format tests, reduced JPEG decoding and the EXIF orientations.
#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <fmt/format.h>

#include "base/text.h"
#include "support/pictures.h"
#include "image_edit/image_edit.h"
#include "thumbnails/internal.h"

namespace lumarko {
namespace {

using testing::TempDir;
using thumbnails_detail::as_vimage;

// The limit is 32,000,000 pixels exactly and the test is "greater than": 8000 × 4000 hits it and
// is not large, while 8000 × 4001 = 32,008,000 is. 5657 × 5657 = 32,001,649 lies just above and
// 5656 × 5657 = 31,995,992 just below. 65535 × 65535 = 4,294,836,225 is the largest size a JPEG
// header can state and still fits into 32 unsigned bits.
TEST(LargeJpeg, ThresholdIsAboveThirtyTwoMegapixels) {
    TempDir dir;
    struct Case {
        std::uint16_t w, h;
        bool large;
    } cases[] = {{5657, 5657, true}, {5656, 5657, false}, {8000, 4000, false}, {8000, 4001, true}, {65535, 65535, true}};
    for (const Case& c : cases) {
        auto p = dir / "x.jpg";
        testing::write_bytes(p, testing::jpeg_header_only(c.w, c.h));
        auto dims = large_jpeg_dimensions(p);
        EXPECT_EQ(dims.has_value(), c.large) << c.w << "x" << c.h;
        if (dims) EXPECT_EQ(*dims, (std::pair<std::uint32_t, std::uint32_t>{c.w, c.h}));
    }
    // A PNG signature under a .jpg name: the content has to be looked at, since going by the
    // extension would not tell this file from a JPEG. Like the missing file below, it yields an
    // empty optional and no error.
    testing::write_bytes(dir / "png.jpg", "\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(large_jpeg_dimensions(dir / "png.jpg"));
    EXPECT_FALSE(large_jpeg_dimensions(dir / "missing.jpg"));
}

// The smallest file that passes is 526 bytes: a 512-byte preamble, two bytes of size, the frame as
// four big-endian 16-bit values at 514 to 521, and the version opcode 00 11 02 FF at 522 to 525.
// Each later variant spoils one of these conditions and leaves the others intact.
TEST(PictFile, NeedsVersionTwoOpcodeAndAProperFrame) {
    TempDir dir;
    std::string b(526, '\0');
    b[514] = 0; b[515] = 0;   // top
    b[516] = 0; b[517] = 0;   // left
    b[518] = 0; b[519] = 20;  // bottom
    b[520] = 0; b[521] = 30;  // right
    b[522] = 0x00; b[523] = 0x11; b[524] = 0x02; b[525] = static_cast<char>(0xFF);
    testing::write_bytes(dir / "a.pict", b);
    EXPECT_TRUE(is_pict_file(dir / "a.pict"));
    // One byte less cuts off the final 0xFF of the opcode, so this is the longest file that must
    // still be refused for its length.
    testing::write_bytes(dir / "short.pict", b.substr(0, 525));
    EXPECT_FALSE(is_pict_file(dir / "short.pict"));
    std::string empty_frame = b;
    empty_frame[519] = 0;  // bottom == top
    testing::write_bytes(dir / "flat.pict", empty_frame);
    EXPECT_FALSE(is_pict_file(dir / "flat.pict"));
    std::string v1 = b;
    // 11 01 instead of 11 02 marks a version 1 picture; the frame is still valid, so only the
    // version can cause the refusal.
    v1[524] = 0x01;
    testing::write_bytes(dir / "v1.pict", v1);
    EXPECT_FALSE(is_pict_file(dir / "v1.pict"));
}

TEST(ReducedJpeg, ChoosesTheFirstScaleThatStillCoversTheRequest) {
    TempDir dir;
    auto p = dir / "big.jpg";
    testing::write_jpeg(testing::solid(9000, 5000, {40, 90, 200}), p);
    struct Case {
        std::uint16_t requested;
        std::uint32_t w, h;
    } cases[] = {{2400, 4500, 2500}, {640, 1125, 625}, {5000, 9000, 5000}, {1126, 2250, 1250}};
    // The candidate scales are 1/8, 1/4, 1/2 and full size, tried from the smallest, and the long
    // edge has to reach the request. For 2400 a quarter gives 2250, which is too small, so half is
    // taken: 4500 × 2500. For 640 an eighth gives 1125 and suffices although the height is only
    // 625. 1126 misses that eighth by one pixel and moves on to 2250 × 1250, and 5000 exceeds the
    // half's 4500 and needs the full picture.
    for (const Case& c : cases) {
        auto r = decode_jpeg_reduced(p, c.requested, nullptr);
        // The streamed r.error() is evaluated only when the assertion fails. That matters because
        // asking a std::expected for its error while it holds a value is undefined.
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->width, c.w) << c.requested;
        EXPECT_EQ(r->height, c.h) << c.requested;
        EXPECT_EQ(r->picture.width(), c.w);
        EXPECT_EQ(r->picture.bands(), 3);
    }
}

TEST(ReducedJpeg, SizesRoundUpAndErrorsCarryThePrefix) {
    TempDir dir;
    auto odd = dir / "odd.jpg";
    testing::write_jpeg(testing::solid(1001, 333, {128}), odd);
    // An eighth of 1001 is 125.125, which already covers the request of 100, so the smallest scale
    // is used. Neither edge divides by 8, which shows the rounding. The single grey band must stay
    // a single band.
    auto r = decode_jpeg_reduced(odd, 100, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width, 126u);  // ceil(1001 / 8)
    EXPECT_EQ(r->height, 42u);  // ceil(333 / 8)
    EXPECT_EQ(r->picture.bands(), 1);

    // 0xC3 is the frame marker of a lossless JPEG, and this header announces 16 bits per sample.
    // The exact text is compared so that the depth is reported as the reason rather than some
    // general decoding failure.
    testing::write_bytes(dir / "lossless.jpg", testing::jpeg_header_only(9000, 5000, 16, 0xC3));
    auto deep = decode_jpeg_reduced(dir / "lossless.jpg", 640, nullptr);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "JPEG-Vorschau: 16-Bit-JPEG wird nicht unterstützt");

    // Only the prefix is compared here, because the words after it are not fixed by this test.
    testing::write_bytes(dir / "junk.jpg", "not a jpeg at all");
    auto junk = decode_jpeg_reduced(dir / "junk.jpg", 640, nullptr);
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().starts_with("JPEG-Vorschau: ")) << junk.error();

    // The flag is set before the call, and the file decoded without trouble above, so cancelling
    // is the only possible cause of the failure. Its text stands alone, without the
    // "JPEG-Vorschau: " prefix.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto stopped = decode_jpeg_reduced(odd, 100, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Vorschauerzeugung abgebrochen");
}

TEST(ReducedJpeg, CmykInkBecomesRgb) {
    TempDir dir;
    // Four blocks of ink amounts (C, M, Y, K); 0 = no ink.
    struct Case {
        std::vector<double> cmyk;
        std::vector<int> rgb;
    } cases[] = {{{0, 0, 0, 0}, {255, 255, 255}},
                 {{0, 255, 255, 0}, {255, 0, 0}},
                 {{30, 60, 90, 255}, {0, 0, 0}},
                 {{0, 0, 0, 128}, {127, 127, 127}}};
    // Each ink takes away its complement, and black darkens all three. Full magenta and yellow
    // leave red, full black gives black whatever the other inks say, and black at 128 leaves 255 -
    // 128 = 127 in each band.
    for (const Case& c : cases) {
        auto p = dir / "cmyk.jpg";
        // Setting the interpretation changes only the tag and not the samples. The tag is what
        // tells the JPEG writer that the four bands are ink.
        vips::VImage ink =
            testing::solid(64, 64, c.cmyk).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
        ink.jpegsave(p.c_str(), vips::VImage::option()->set("Q", 100));
        // The request equals the picture's edge, so no reduced scale covers it (half would be 32)
        // and the full 64 × 64 arrives. The point (32, 32) read below would lie outside a smaller
        // picture.
        auto r = decode_jpeg_reduced(p, 64, nullptr);
        ASSERT_TRUE(r) << r.error();
        auto px = as_vimage(r->picture).getpoint(32, 32);
        ASSERT_EQ(px.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(px[i], c.rgb[i], 2) << "band " << i;
    }
}

TEST(DecodeImage, TruncatedFilesAreErrorsNotGreyPictures) {
    TempDir dir;
    auto jpg = dir / "cut.jpg";
    auto png = dir / "cut.png";
    // Noise hardly compresses, so most of either file is pixel data and cutting it in half loses
    // picture rows, not just something after them.
    testing::write_jpeg(testing::noise(600, 400), jpg);
    testing::noise(600, 400).pngsave(png.c_str());
    for (const auto& p : {jpg, png}) {
        std::string whole = testing::read_bytes(p);
        // The whole file has to decode first. Otherwise the failure after the cut would prove
        // nothing about truncation.
        ASSERT_TRUE(decode_image_file(p, nullptr)) << p;
        testing::write_bytes(p, whole.substr(0, whole.size() / 2));
        auto r = decode_image_file(p, nullptr);
        EXPECT_FALSE(r) << p << " decoded although truncated";
    }
}

TEST(DecodeImage, AFailureTextNamesOnlyItsOwnDecoder) {
    // libvips' error buffer is shared: a damaged JPEG that still decodes leaves a warning in
    // it, and failures of four formats are read out in another order than they happened.
    TempDir dir;
    struct Kind {
        std::string ext;
        std::vector<std::string> own;
    };
    // For a TIFF either "tiff" or "magick" counts as its own decoder; a text naming one of them is
    // accepted.
    const std::vector<Kind> kinds{{"png", {"png"}}, {"webp", {"webp"}}, {"tif", {"tiff", "magick"}}, {"jpg", {"jpeg"}}};
    const std::vector<std::string> all_markers{"jpeg", "png", "webp", "tiff", "magick"};
    auto picture = testing::noise(160, 120);
    auto damaged = dir / "damaged.jpg";
    testing::write_jpeg(picture, damaged);
    std::string bytes = testing::read_bytes(damaged);
    // Overwrites 48 bytes from the middle on with a changing pattern. That hits the coded pixels
    // and leaves the headers alone, so the decoder warns but still delivers a picture; the
    // assertion below makes sure of it.
    for (std::size_t b = bytes.size() / 2; b < bytes.size() / 2 + 48; ++b) bytes[b] = static_cast<char>(b * 37);
    testing::write_bytes(damaged, bytes);
    ASSERT_TRUE(decode_image_file(damaged, nullptr));

    // The pointers refer to elements of kinds, which is const and outlives this list, so they stay
    // valid.
    std::vector<std::pair<const Kind*, vips::VError>> failures;
    for (const auto& k : kinds) {
        auto p = dir / ("cut." + k.ext);
        picture.write_to_file(p.c_str());
        std::string whole = testing::read_bytes(p);
        testing::write_bytes(p, whole.substr(0, whole.size() / 3));
        try {
            // Read in order by one worker: with several, libvips now and then loses a small cut
            // file's error, and this test would find no failure to read out.
            const int workers = vips_concurrency_get();
            vips_concurrency_set(1);
            // With sequential access the pixels are not read when the file is opened. The cut may
            // show up only in copy_memory below, which is why that call is needed to provoke the
            // error.
            auto image = vips::VImage::new_from_file(
                p.c_str(),
                vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_TRUNCATED)->set("access", VIPS_ACCESS_SEQUENTIAL));
            try {
                (void)image.copy_memory();
            } catch (...) {
                vips_concurrency_set(workers);
                throw;
            }
            vips_concurrency_set(workers);
            ADD_FAILURE() << p << " decoded although cut short";
        } catch (const vips::VError& e) {
            failures.emplace_back(&k, e);
        }
    }
    // With four failures collected this reads tif, png, jpg and webp, an order unlike the one in
    // which they arose. An error text that depended on the latest state of the shared buffer would
    // then name the wrong decoder.
    for (std::size_t i : {2, 0, 3, 1}) {
        // A file that decoded after all is recorded as a non-fatal failure and adds no entry, so
        // the list may be shorter than four.
        if (i >= failures.size()) continue;
        const auto& [kind, error] = failures[i];
        // Lower case is needed because the buffer writes names such as "VipsJpeg" while the
        // markers are in small letters.
        std::string text = ascii_lower(thumbnails_detail::library_error_text(error));
        for (const auto& m : all_markers) {
            bool is_own = std::find(kind->own.begin(), kind->own.end(), m) != kind->own.end();
            if (!is_own) EXPECT_EQ(text.find(m), std::string::npos) << kind->ext << ": " << text;
        }
        EXPECT_TRUE(std::any_of(kind->own.begin(), kind->own.end(), [&](const auto& m) { return text.find(m) != std::string::npos; }))
            << kind->ext << ": " << text;
    }
}

TEST(DecodeImage, GivenItsLoaderAFailureTakesOnlyItsDecodersLines) {
    struct Case {
        const char* seen;    // the exception's copy of the buffer
        const char* buffer;  // what stands in the shared buffer when it is read
        const char* loader;
        const char* text;
    } cases[] = {
        {"pngload: read error\nVipsJpeg: Corrupt JPEG data: bad Huffman code\n", "", "pngload",
         "pngload: Die Bilddatei ist beschädigt oder unvollständig"},
        {"VipsJpeg: Corrupt JPEG data\n", "webp: unable to parse image\n", "webpload_source",
         "webp: Die Bilddatei ist beschädigt oder unvollständig"},
        {"VipsJpeg: Premature end of JPEG file\n", "", "pngload", "pngload: Die Datei ist beschädigt oder unvollständig"},
        {"linecache: error in tile 0 x 8\n", "", "gifload", "gifload: linecache: Die Bilddatei ist beschädigt oder unvollständig"},
        {"VipsJpeg: Premature end of JPEG file\n", "", "", "VipsJpeg: Die Bilddatei ist beschädigt oder unvollständig"},
        {"VipsForeignLoad: \"/m/ton.mp3\" is not a known file format\n", "", "", "„/m/ton.mp3“: kein bekanntes Bildformat"},
    };
    // The error buffer is used directly here before any decoding, so the library has to be set up
    // first.
    ensure_image_library();
    // With a loader, lines of other decoders are dropped: "pngload" keeps its own line and loses
    // the VipsJpeg one. If the exception's copy holds nothing of its own, the shared buffer can
    // supply it, as for webp; if neither does, a general sentence under the loader's name is
    // returned. A line from no decoder, such as linecache, is kept behind that name. Without a
    // loader nothing is filtered.
    for (const Case& c : cases) {
        thumbnails_detail::library_error_text();  // empties the buffer
        // The text goes through "%s" so that a percent sign in it could not act as a format. The
        // null domain adds no prefix of its own, since the case's text already carries one.
        if (*c.buffer) vips_error(nullptr, "%s", c.buffer);
        EXPECT_EQ(thumbnails_detail::library_error_text(vips::VError(c.seen), c.loader), c.text) << c.seen;
    }
    // Empties the buffer again, so the last case leaves no text behind for a later test in the
    // same process.
    thumbnails_detail::library_error_text();
}

TEST(DecodeImage, ParallelFailuresEachNameTheirOwnDecoder) {
    TempDir dir;
    struct Kind {
        std::string ext;
        std::vector<std::string> own;
    };
    const std::vector<Kind> kinds{{"png", {"png"}}, {"webp", {"webp"}}, {"tif", {"tiff", "magick"}}, {"jpg", {"jpeg"}}};
    const std::vector<std::string> markers{"jpeg", "png", "webp", "tiff", "magick"};
    std::vector<std::pair<std::filesystem::path, const Kind*>> files;
    // Each round adds four cut files and one damaged JPEG, 40 files in all. The width grows with
    // i, so the pictures differ between rounds.
    for (int i = 0; i < 8; ++i) {
        auto picture = testing::noise(96 + i, 64);
        for (const auto& k : kinds) {
            auto p = dir / fmt::format("cut{}.{}", i, k.ext);
            picture.write_to_file(p.c_str());
            std::string whole = testing::read_bytes(p);
            testing::write_bytes(p, whole.substr(0, whole.size() / 3));
            files.emplace_back(p, &k);
        }
        // Damaged JPEGs that still decode leave warning lines in the shared buffer.
        auto damaged = dir / fmt::format("damaged{}.jpg", i);
        testing::write_jpeg(picture, damaged);
        std::string bytes = testing::read_bytes(damaged);
        for (std::size_t b = bytes.size() / 2; b < bytes.size() / 2 + 48; ++b) bytes[b] = static_cast<char>(b * 37);
        testing::write_bytes(damaged, bytes);
        // A null kind marks a file that is decoded only for the warnings it leaves behind; its
        // result is not judged.
        files.emplace_back(damaged, nullptr);
    }
    std::mutex m;
    std::vector<std::string> wrong;
    std::vector<std::thread> workers;
    // Six threads go through the same list. It is complete before the first one starts and is only
    // read from then on, so it needs no lock; w is captured by value because the loop goes on
    // changing it.
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&, w] {
            for (std::size_t i = 0; i < files.size(); ++i) {
                // Every worker visits all 40 files but starts 7 further on than the one before. As
                // a round holds 5 files, neighbours start on different kinds: worker 0 on a PNG,
                // worker 1 at index 7 on the TIFF of the second round.
                const auto& [path, kind] = files[(i + w * 7) % files.size()];
                auto r = decode_image_file(path, nullptr);
                if (r || !kind) continue;
                // The decoder is named by each line's domain; the message itself may quote a path.
                bool own = false, other = false;
                std::string_view rest = r.error();
                while (!rest.empty()) {
                    std::string_view line = rest.substr(0, rest.find('\n'));
                    // The last line may lack its line break, and then size + 1 would reach past
                    // the end, which remove_prefix does not allow. For "a\nbc" the steps are 2 and
                    // then min(2, 3) = 2.
                    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
                    std::string domain = ascii_lower(line.substr(0, line.find(": ")));
                    for (const auto& mk : markers) {
                        bool is_own = std::find(kind->own.begin(), kind->own.end(), mk) != kind->own.end();
                        bool named = domain.find(mk) != std::string::npos;
                        own = own || (is_own && named);
                        other = other || (!is_own && named);
                    }
                }
                // A text must name its own decoder in at least one line and a foreign one in none.
                // An error with no decoder's name in it is therefore wrong as well.
                if (!own || other) {
                    std::lock_guard lock(m);
                    wrong.push_back(path.filename().string() + ": " + r.error());
                }
            }
        });
    // All threads have to end before wrong is read below without the lock.
    for (auto& t : workers) t.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, first: " << (wrong.empty() ? "" : wrong.front());
}

TEST(DecodeImage, ContentDecidesOverTheExtension) {
    TempDir dir;
    auto p = dir / "really-a-png.jpg";
    // pngsave writes PNG whatever the name says, so the extension and the content contradict each
    // other.
    testing::solid(30, 20, {1, 2, 3}).pngsave(p.c_str());
    auto r = decode_image_file(p, nullptr);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->width(), 30u);

    auto missing = decode_image_file(dir / "none.png", nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Datei oder Verzeichnis nicht gefunden (Fehlercode 2)");

    testing::write_bytes(dir / "text.png", "hello");
    auto text = decode_image_file(dir / "text.png", nullptr);
    ASSERT_FALSE(text);
    EXPECT_FALSE(text.error().empty());
}

TEST(DecodeImage, RefusesPicturesAboveTwoHundredMegapixels) {
    TempDir dir;
    // A header that promises 20000 × 10001 grey pixels, with no pixels behind it.
    testing::write_bytes(dir / "huge.pgm", "P5\n20000 10001\n255\n");
    auto r = decode_image_file(dir / "huge.pgm", nullptr);
    ASSERT_FALSE(r);
    // The words are checked because the file also lacks its pixels: any failure would pass the
    // assertion above, but only this one shows that the size was the reason.
    EXPECT_NE(r.error().find("zu groß"), std::string::npos) << r.error();
}

TEST(Orientation, EachValueMapsTheCornersLikeExif) {
    // A 3 × 2 picture whose pixel values are 10 × x + y, so every position is recognisable.
    ensure_image_library();
    std::vector<unsigned char> px = {0, 10, 20, 1, 11, 21};
    vips::VImage base = testing::from_bytes(px, 3, 2, 1, VIPS_FORMAT_UCHAR);
    Picture pic = thumbnails_detail::to_picture(base);
    // Expected upright pictures, row by row.
    struct Case {
        std::optional<std::uint32_t> orientation;
        int w, h;
        std::vector<int> rows;
    } cases[] = {
        {std::nullopt, 3, 2, {0, 10, 20, 1, 11, 21}},
        {0, 3, 2, {0, 10, 20, 1, 11, 21}},
        {1, 3, 2, {0, 10, 20, 1, 11, 21}},
        {9, 3, 2, {0, 10, 20, 1, 11, 21}},
        {2, 3, 2, {20, 10, 0, 21, 11, 1}},
        {3, 3, 2, {21, 11, 1, 20, 10, 0}},
        {4, 3, 2, {1, 11, 21, 0, 10, 20}},
        {5, 2, 3, {0, 1, 10, 11, 20, 21}},
        {6, 2, 3, {1, 0, 11, 10, 21, 20}},
        {7, 2, 3, {21, 20, 11, 10, 1, 0}},
        {8, 2, 3, {20, 21, 10, 11, 0, 1}},
    };
    // No orientation, 0 and 9 leave the picture as it is, just like 1. From 5 on, width and height
    // change places. For 6 the stored left column, read from bottom to top, becomes the top row:
    // 1, 0, then 11, 10, then 21, 20.
    for (const Case& c : cases) {
        vips::VImage out = as_vimage(apply_exif_orientation(pic, c.orientation)).copy_memory();
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.height(), c.h);
        std::vector<int> got;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) got.push_back(static_cast<int>(out.getpoint(x, y)[0]));
        EXPECT_EQ(got, c.rows) << "orientation " << c.orientation.value_or(0);
    }
}

TEST(ExifOrientation, ReadsTheStoredValueUnchecked) {
    TempDir dir;
    // 9 lies outside the EXIF range of 1 to 8 and is still handed back. Ignoring such a value is
    // left to apply_exif_orientation, which returns the picture unturned for it.
    for (int v : {1, 6, 8, 9}) {
        auto p = dir / ("o" + std::to_string(v) + ".jpg");
        testing::write_jpeg(testing::solid(8, 8, {0, 0, 0}), p, v);
        EXPECT_EQ(read_exif_orientation(p), std::optional<std::uint32_t>(v));
    }
    // Stored as LONG instead of the usual SHORT.
    auto as_long = dir / "long.jpg";
    // Stripping keeps libvips from writing metadata of its own, so the tag added below is the only
    // orientation in the file.
    testing::solid(8, 8, {0, 0, 0}).jpegsave(as_long.c_str(), vips::VImage::option()->set("strip", true));
    {
        auto img = Exiv2::ImageFactory::open(as_long.string());
        img->readMetadata();
        // The value's class decides the type stored in the file: ULongValue is written as LONG.
        Exiv2::ULongValue v;
        v.read("7");
        img->exifData().add(Exiv2::ExifKey("Exif.Image.Orientation"), &v);
        img->writeMetadata();
    }
    EXPECT_EQ(read_exif_orientation(as_long), std::optional<std::uint32_t>(7));

    auto plain = dir / "plain.jpg";
    testing::solid(8, 8, {0, 0, 0}).jpegsave(plain.c_str(), vips::VImage::option()->set("strip", true));
    // No tag, a PNG without metadata and a missing file all give nullopt. Callers cannot tell an
    // unreadable file from an unturned one by this result.
    EXPECT_EQ(read_exif_orientation(plain), std::nullopt);
    auto png = dir / "a.png";
    testing::solid(8, 8, {0, 0, 0}).pngsave(png.c_str());
    EXPECT_EQ(read_exif_orientation(png), std::nullopt);
    EXPECT_EQ(read_exif_orientation(dir / "missing.jpg"), std::nullopt);
    testing::write_bytes(dir / "junk.jpg", "\xFF\xD8\xFF\xE1\x00\x08Exif\x00\x00");
    EXPECT_EQ(read_exif_orientation(dir / "junk.jpg"), std::nullopt);
}

}  // namespace
}  // namespace lumarko
