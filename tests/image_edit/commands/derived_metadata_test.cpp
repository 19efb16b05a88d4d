// Copies derived from a camera photo: upright, with the photo's camera, time, place and colour
// profile, orientation 1, their own pixel size and the quality of every edit's JPEG.
#include "support/edit_fixtures.h"
#include "image_edit/internal.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using testing::EditWorld;

// Stored 640 × 400 and turned by orientation 6, as a phone writes a portrait photo.
void write_camera_photo(const fs::path& path) {
    testing::write_jpeg_with_profile(testing::noise(640, 400), path, testing::srgb_profile(), 6);
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    // Exiv2 hands out the data held in memory; the changed copy has to go back through setExifData
    // and reaches the file only with writeMetadata.
    Exiv2::ExifData exif = img->exifData();
    exif["Exif.Image.Make"] = "Fenrik";
    exif["Exif.Image.Model"] = "K7 Pro";
    exif["Exif.Photo.DateTimeOriginal"] = "2021:06:05 14:30:12";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
    // A GPS coordinate is three rationals: degrees, minutes and seconds, so 1234/100 stands for
    // 12.34 seconds.
    Exiv2::URationalValue lat, lon;
    lat.read("52/1 31/1 1234/100");
    lon.read("13/1 24/1 5/1");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &lat);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &lon);
    // These are the stored dimensions, which none of the derived copies has; a copy that merely
    // took over the entries would be caught.
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(640);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(400);
    img->setExifData(exif);
    img->writeMetadata();
}

std::string exif_text(const fs::path& path, const char* key) {
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    auto it = img->exifData().findKey(Exiv2::ExifKey(key));
    // A missing entry becomes a visible word, so a failed comparison reads clearly and the end
    // iterator is not dereferenced.
    return it == img->exifData().end() ? std::string("(fehlt)") : it->toString();
}

// The quantisation tables of a JPEG: equal tables mean the same encoder quality.
std::string quant_tables(std::string_view jpeg) {
    std::string tables;
    image_edit_detail::walk_jpeg_header(jpeg, [&](const image_edit_detail::JpegSegment& s) {
        // 0xDB marks a table segment. A JPEG may spread its tables over several of them, so the
        // payloads are joined in file order.
        if (s.marker == 0xDB) tables.append(jpeg.substr(s.payload, s.end - s.payload));
    });
    return tables;
}

// The tables depend on the quality and not on the picture, so a small noise picture serves as the
// reference.
std::string tables_at(int quality) {
    return quant_tables(*image_edit_detail::encode_jpeg(testing::noise(64, 64), quality));
}

TEST(DerivedMetadata, SharpenedScaledAndCroppedCopiesStandUprightWithTheSourceFacts) {
    EditWorld w;
    write_camera_photo(w.photos / "handy.jpg");
    const auto id = w.catalogued("handy.jpg");
    // If both qualities gave the same tables, the comparison at the end of the loop could not tell
    // an edit's JPEG from one written at 75.
    ASSERT_NE(tables_at(image_edit_detail::kEditJpegQuality), tables_at(75));

    struct Case {
        const char* command;
        nlohmann::json args;
    };
    // The sizes refer to the upright picture of 400 × 640. The scaled copy is exactly half of it,
    // and the crop's height of 500 would not fit into the 400 stored rows.
    const Case cases[] = {
        {"sharpen_image_asset", {{"assetId", id}, {"strength", "medium"}}},
        {"scale_image_asset", {{"assetId", id}, {"width", 200}, {"height", 320}}},
        {"crop_asset",
         {{"assetId", id}, {"cropX", 20}, {"cropY", 40}, {"cropWidth", 300}, {"cropHeight", 500}, {"outputWidth", 300},
          {"outputHeight", 500}, {"cropZoom", 1}, {"cropOffsetX", 0}, {"cropOffsetY", 0}, {"cropRotation", 0},
          {"fixedOutput", true}}},
    };
    for (const Case& c : cases) {
        // Adds the command to each failure message, since the checks below are the same for all
        // three cases.
        SCOPED_TRACE(c.command);
        auto a = w.h.call(c.command, c.args);
        ASSERT_TRUE(a.ok) << a.text;
        const fs::path out = a.reply.at("path").get<std::string>();
        vips::VImage decoded = testing::load(out);
        EXPECT_LT(decoded.width(), decoded.height());
        EXPECT_EQ(read_exif_orientation(out), 1);
        EXPECT_EQ(exif_text(out, "Exif.Image.Make"), "Fenrik");
        EXPECT_EQ(exif_text(out, "Exif.Image.Model"), "K7 Pro");
        EXPECT_EQ(exif_text(out, "Exif.Photo.DateTimeOriginal"), "2021:06:05 14:30:12");
        EXPECT_EQ(exif_text(out, "Exif.GPSInfo.GPSLatitude"), "52/1 31/1 1234/100");
        EXPECT_EQ(exif_text(out, "Exif.GPSInfo.GPSLongitude"), "13/1 24/1 5/1");
        // The expected text comes from the decoded copy, so each case is held to its own size: 200
        // × 320 after scaling, for example.
        EXPECT_EQ(exif_text(out, "Exif.Photo.PixelXDimension"), std::to_string(decoded.width()));
        EXPECT_EQ(exif_text(out, "Exif.Photo.PixelYDimension"), std::to_string(decoded.height()));
        EXPECT_EQ(testing::profile_of(out), testing::srgb_profile());
        EXPECT_EQ(quant_tables(testing::read_bytes(out)), tables_at(image_edit_detail::kEditJpegQuality));
    }
}

// A profile of another colour space would mislead every reader of an RGB copy.
TEST(DerivedMetadata, AGreyProfileIsNotCarriedOntoAnRgbCopy) {
    EditWorld w;
    const vips::VImage grey = testing::noise(64, 48, 1);
    std::string profile = testing::srgb_profile();
    // Bytes 16 to 19 of an ICC header name the profile's colour space. Replacing four bytes by
    // four keeps the profile's length and leaves the rest as it was.
    profile.replace(16, 4, "GRAY");
    const vips::VImage rgb = image_edit_detail::to_rgb8(grey);
    auto plain = image_edit_detail::encode_jpeg(rgb, image_edit_detail::kEditJpegQuality);
    ASSERT_TRUE(plain);
    const fs::path source = w.photos / "grau.jpg";
    testing::write_jpeg(grey, source);
    // The profile is passed as an argument beside the source path, and the result comes back as
    // bytes, which have to be written out before profile_of can look at them.
    auto carried = image_edit_detail::carry_source_metadata(*plain, source, rgb, profile);
    ASSERT_TRUE(carried) << carried.error();
    testing::write_bytes(w.photos / "out.jpg", *carried);
    EXPECT_EQ(testing::profile_of(w.photos / "out.jpg"), "");
}

}  // namespace
}  // namespace lumarko
