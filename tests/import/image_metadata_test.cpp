// EXIF facts in their stored forms, read from files and from parsed data, and header sizes.
#include <filesystem>
#include <fstream>
#include <thread>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <vips/vips.h>

#include "import/exif_fields.h"
#include "import/import.h"
#include "support/import_fixtures.h"

using namespace lumarko;

namespace {

// Runs the field rules on data built in memory, so a test can set values without writing a file.
ImageMetadata fields(const std::function<void(Exiv2::ExifData&)>& fill) {
    Exiv2::ExifData d;
    fill(d);
    return read_exif_fields(d);
}

}  // namespace

TEST(ImageMetadata, FileWithTheUsualFields) {
    testfx::TempDir dir;
    auto path = (dir.path() / "a.jpg").string();
    testfx::write_jpeg(path, 32, 24);
    testfx::write_acceptance_exif(path);

    ImageMetadata m = read_file_image_metadata(path);
    // EXIF times carry no zone here and are read as UTC, which makes the expected number the same
    // on every machine.
    EXPECT_EQ(m.captured_at, 1626287405);
    EXPECT_EQ(m.camera_make, "Canon");
    EXPECT_EQ(m.aperture, "f/2.8");
    EXPECT_EQ(m.shutter, "1/125 s");
    EXPECT_EQ(m.focal_length, "50 mm");
    EXPECT_EQ(m.iso, "100");
    ASSERT_TRUE(m.gps_latitude);
    // 48 degrees, 8 minutes and 26.64 seconds: 48 + 8/60 + 26.64/3600.
    EXPECT_DOUBLE_EQ(*m.gps_latitude, 48.14073333333333);
    // A latitude is kept even when the longitude is missing; the two are read separately.
    EXPECT_EQ(m.gps_longitude, std::nullopt);
    EXPECT_EQ(m.lens, std::nullopt);

    auto size = read_image_dimensions(path);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, std::make_pair(32u, 24u));
}

TEST(ImageMetadata, FilesWithoutExifGiveTheEmptyRecord) {
    testfx::TempDir dir;
    auto plain = (dir.path() / "plain.jpg").string();
    testfx::write_jpeg(plain, 8, 8);
    EXPECT_EQ(read_file_image_metadata(plain), ImageMetadata{});

    auto text = (dir.path() / "notes.jpg").string();
    // The name says JPEG, the content does not. The metadata reader answers with an empty record,
    // while the size reader reports an error with a text.
    std::ofstream(text) << "kein Bild";
    EXPECT_EQ(read_file_image_metadata(text), ImageMetadata{});
    auto dims = read_image_dimensions(text);
    ASSERT_FALSE(dims);
    EXPECT_FALSE(dims.error().empty());

    // A missing file is handled like an unreadable one: an empty record here, an error from the
    // size reader.
    EXPECT_EQ(read_file_image_metadata((dir.path() / "fehlt.jpg").string()), ImageMetadata{});
    EXPECT_FALSE(read_image_dimensions((dir.path() / "fehlt.jpg").string()));
}

TEST(ImageMetadata, ExposureTimeForms) {
    // Below one second the text is 1 over the reciprocal: 3/10 gives 10 / 3 = 3.33. From one
    // second on it is the plain number. Zero has no reciprocal and is written "0/1 s"; a zero
    // denominator gives "inf s".
    struct Case { std::uint32_t n, d; std::string shutter; } cases[] = {
        {3, 10, "1/3.3333333333333335 s"}, {10, 3, "3.3333333333333335 s"}, {2, 1, "2 s"},
        {0, 1, "0/1 s"}, {1, 125, "1/125 s"}, {1, 0, "inf s"},
    };
    for (const auto& c : cases) {
        auto m = fields([&](Exiv2::ExifData& d) { d["Exif.Photo.ExposureTime"] = Exiv2::URational(c.n, c.d); });
        EXPECT_EQ(m.shutter, c.shutter) << c.n << "/" << c.d;
    }
}

TEST(ImageMetadata, TextFieldsUseTheDisplayForm) {
    auto m = fields([](Exiv2::ExifData& d) {
        d["Exif.Image.Make"] = "Canon";  // stored with its NUL
        // The two bytes of the accented letter are stored as the escapes \xc3 and \xa9, and a
        // quotation mark gets a backslash before it. Quotation marks at the end are cut, so the
        // last one leaves only its backslash.
        d["Exif.Image.Model"] = "Mod\xC3\xA9l \"X\"";
        d["Exif.Photo.FocalLength"] = Exiv2::URational(243, 10);
        // A name made only of blanks counts as no lens.
        d["Exif.Photo.LensModel"] = "   ";
    });
    EXPECT_EQ(m.camera_make, "Canon");
    EXPECT_EQ(m.camera_model, "Mod\\xc3\\xa9l \\\"X\\");
    EXPECT_EQ(m.focal_length, "24.3 mm");
    EXPECT_EQ(m.lens, std::nullopt);
}

TEST(ImageMetadata, CaptureTimeSources) {
    // A present but unreadable DateTimeOriginal ends the search.
    auto zero = fields([](Exiv2::ExifData& d) {
        d["Exif.Photo.DateTimeOriginal"] = "0000:00:00 00:00:00";
        d["Exif.Image.DateTime"] = "2020:01:01 00:00:00";
    });
    EXPECT_EQ(zero.captured_at, std::nullopt);
    auto fallback = fields([](Exiv2::ExifData& d) { d["Exif.Image.DateTime"] = "2020:01:01 00:00:01"; });
    EXPECT_EQ(fallback.captured_at, 1577836801);
    // The order of the sources shows here: DateTimeDigitized is taken before Image.DateTime. The
    // date is a real leap day and must be accepted.
    auto digitized = fields([](Exiv2::ExifData& d) {
        d["Exif.Photo.DateTimeDigitized"] = "2000:02:29 12:00:00";
        d["Exif.Image.DateTime"] = "2020:01:01 00:00:01";
    });
    EXPECT_EQ(digitized.captured_at, 951825600);
    // 2021 has no 29 February. The date is refused and not carried over to 1 March.
    auto bad_day = fields([](Exiv2::ExifData& d) { d["Exif.Photo.DateTimeOriginal"] = "2021:02:29 10:00:00"; });
    EXPECT_EQ(bad_day.captured_at, std::nullopt);
}

TEST(ImageMetadata, GpsReferenceSignsOnlyUpperCaseSingleLetters) {
    // Only the exact letter "S" makes the latitude negative; a small letter or the whole word
    // leaves it positive.
    struct Case { std::string ref; double sign; } cases[] = {{"N", 1}, {"S", -1}, {"s", 1}, {"South", 1}};
    for (const auto& c : cases) {
        auto m = fields([&](Exiv2::ExifData& d) {
            Exiv2::URationalValue v;
            v.read("48/1 8/1 2664/100");
            d["Exif.GPSInfo.GPSLatitude"] = v;
            d["Exif.GPSInfo.GPSLatitudeRef"] = c.ref;
            Exiv2::URationalValue lon;
            lon.read("11/1 34/1 0/1");
            d["Exif.GPSInfo.GPSLongitude"] = lon;
            d["Exif.GPSInfo.GPSLongitudeRef"] = "W";
        });
        ASSERT_TRUE(m.gps_latitude) << c.ref;
        EXPECT_DOUBLE_EQ(*m.gps_latitude, c.sign * 48.14073333333333) << c.ref;
        // West is negative: 11 degrees and 34 minutes become -11.5667.
        EXPECT_DOUBLE_EQ(*m.gps_longitude, -(11 + 34 / 60.0));
    }
    auto two = fields([](Exiv2::ExifData& d) {
        Exiv2::URationalValue v;
        // Degrees and minutes without a third part are not enough, so no latitude comes back.
        v.read("48/1 8/1");
        d["Exif.GPSInfo.GPSLatitude"] = v;
    });
    EXPECT_EQ(two.gps_latitude, std::nullopt);
}

TEST(ImageMetadata, PlaceTextDropsTheCharacterSetHeader) {
    auto comment = fields([](Exiv2::ExifData& d) { d["Exif.Photo.UserComment"] = "charset=Ascii Am See"; });
    EXPECT_EQ(comment.gps_area, "Am See");
    // The literal is split before the e, because a hex escape would take that letter as another
    // digit.
    auto unicode = fields([](Exiv2::ExifData& d) { d["Exif.Photo.UserComment"] = "charset=Unicode Gr\xC3\xBC\xC3\x9F" "e"; });
    EXPECT_EQ(unicode.gps_area, "Gr\xC3\xBC\xC3\x9F" "e");
    // With both present, ImageDescription goes before UserComment. The next case puts
    // GPSAreaInformation before ImageDescription.
    auto order = fields([](Exiv2::ExifData& d) {
        d["Exif.Photo.UserComment"] = "charset=Ascii Kommentar";
        d["Exif.Image.ImageDescription"] = "Beschreibung";
    });
    EXPECT_EQ(order.gps_area, "Beschreibung");
    auto area = fields([](Exiv2::ExifData& d) {
        Exiv2::DataValue v(Exiv2::undefined);
        const char raw[] = "ASCII\0\0\0Hafen";
        // The length is given so that the NULs inside count: eight bytes of character code and
        // five of text. The minus one leaves out the literal's own terminator.
        v.read(reinterpret_cast<const Exiv2::byte*>(raw), sizeof raw - 1);
        d["Exif.GPSInfo.GPSAreaInformation"] = v;
        d["Exif.Image.ImageDescription"] = "Beschreibung";
    });
    EXPECT_EQ(area.gps_area, "Hafen");
}

TEST(ImageMetadata, RawExifBlocksUseTheSameRules) {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Nikon";
    d["Exif.Photo.FNumber"] = Exiv2::URational(4, 1);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, d);
    // The encoded data starts directly with the TIFF structure, so the six-byte "Exif" header that
    // stands before it in a JPEG is added by hand.
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), blob.begin(), blob.end());
    auto m = read_exif_block_metadata(block);
    EXPECT_EQ(m.camera_make, "Nikon");
    EXPECT_EQ(m.aperture, "f/4");
    // Bytes that are no EXIF block give the empty record, and no exception gets out.
    const std::uint8_t junk[] = {1, 2, 3};
    EXPECT_EQ(read_exif_block_metadata(junk), ImageMetadata{});
}

TEST(ImageMetadata, HeifContainersAreRead) {
    testfx::TempDir dir;
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Apple";
    d["Exif.Photo.DateTimeOriginal"] = "2022:01:02 03:04:05";
    Exiv2::Blob blob;
    // Big-endian this time, where the raw block above was little-endian; the reader has to take
    // the byte order from the data.
    Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, d);
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), blob.begin(), blob.end());

    testfx::write_jpeg((dir.path() / "seed.jpg").string(), 4, 4);  // starts libvips
    VipsImage* img = nullptr;
    ASSERT_EQ(vips_black(&img, 16, 8, "bands", 3, nullptr), 0);
    // libvips keeps its own copy of the block, which the saver then writes into the file as its
    // EXIF data.
    vips_image_set_blob_copy(img, "exif-data", block.data(), block.size());
    auto path = (dir.path() / "IMG_1.avif").string();
    ASSERT_EQ(vips_heifsave(img, path.c_str(), "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1, nullptr), 0)
        << vips_error_buffer();
    g_object_unref(img);

    auto m = read_file_image_metadata(path);
    EXPECT_EQ(m.camera_make, "Apple");
    // 2022-01-02 03:04:05 read as UTC.
    EXPECT_EQ(m.captured_at, 1641092645);
    auto size = read_image_dimensions(path);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, std::make_pair(16u, 8u));
}

TEST(ImageMetadata, ParallelReadsOfFilesWithXmp) {
    testfx::TempDir dir;
    auto path = (dir.path() / "xmp.jpg").string();
    testfx::write_jpeg(path, 8, 8);
    testfx::write_acceptance_exif(path);
    {
        // The XMP fields are the point of this file: Exiv2's XMP parser uses state shared by the
        // whole process, so reads in several threads can meet there.
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        image->xmpData()["Xmp.dc.title"] = "Titel";
        image->xmpData()["Xmp.dc.creator"] = "Fotografin";
        image->writeMetadata();
    }
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Eight threads with 100 reads each make 800. A read that comes back empty is missing
            // from the count, and an exception leaving a thread would end the program.
            for (int i = 0; i < 100; ++i)
                if (read_file_image_metadata(path).camera_make == "Canon") ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 800);
}
