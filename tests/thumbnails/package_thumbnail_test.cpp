// Thumbnails written from a file server's prepared entry.
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "support/pictures.h"
#include "base/records/remote_worker_records.h"
#include "media_tools/media_tools.h"

namespace lumarko {
namespace {

using testing::TempDir;

// Base64 turns each started group of 3 bytes into 4 characters, so 4 bytes need 4 × ((4 + 2) / 3)
// = 8. EVP_EncodeBlock also writes a terminating zero, which lands on the string's own terminator.
// The count it returns leaves that zero out.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Assigning a 16-bit value stores the tag as SHORT. The encoder returns the bare TIFF block,
// without the "Exif\0\0" that precedes it inside a JPEG.
std::string exif_with_orientation(std::uint16_t o) {
    Exiv2::ExifData data;
    data["Exif.Image.Orientation"] = o;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
    return base64(std::string(blob.begin(), blob.end()));
}

// The probe states 6000 × 4000, far from the size of the small JPEGs passed in, so a test can tell
// whether a size came from the entry or from the preview.
worker::Prepared photo_entry(const std::string& jpeg_bytes, std::string exif) {
    worker::Prepared e;
    e.probe = nlohmann::json::parse(R"({"streams":[{"codec_type":"video","width":6000,"height":4000}]})");
    e.exif = std::move(exif);
    e.jpeg = base64(jpeg_bytes);
    e.image = true;
    return e;
}

TEST(PackageThumbnail, PreviewIsTurnedAndTheEntryGivesTheSize) {
    TempDir dir;
    testing::write_jpeg(testing::solid(300, 200, {200, 50, 50}), dir / "p.jpg");
    const std::string jpeg = testing::read_bytes(dir / "p.jpg");
    EXPECT_EQ(package_exif_orientation(exif_with_orientation(6)), 6u);
    EXPECT_EQ(package_exif_orientation("not base64!"), std::nullopt);

    auto size = write_package_thumbnail(photo_entry(jpeg, exif_with_orientation(6)), dir / "t.jpg");
    ASSERT_TRUE(size) << size.error();
    // The entry's 6000 × 4000 with its sides swapped by orientation 6. The written thumbnail is
    // the 300 × 200 preview turned the same way and not enlarged.
    EXPECT_EQ(*size, (std::pair<std::uint32_t, std::uint32_t>{4000, 6000}));
    auto thumb = testing::load(dir / "t.jpg");
    EXPECT_EQ(thumb.width(), 200);
    EXPECT_EQ(thumb.height(), 300);

    // With an empty EXIF string the preview stays as it is, and its width remains 300.
    auto plain = write_package_thumbnail(photo_entry(jpeg, ""), dir / "u.jpg");
    ASSERT_TRUE(plain);
    EXPECT_EQ(testing::load(dir / "u.jpg").width(), 300);
}

// One reader serves both, yet the preview's turn takes only SHORT and LONG from a bare block,
// while the entry's size follows any numeric type and looks past a leading "Exif\0\0".
TEST(PackageThumbnail, PreviewTurnAndSizeKeepTheirOwnOrientationRules) {
    auto block = [](Exiv2::TypeId type, bool app1_header) {
        Exiv2::ExifData data;
        auto value = Exiv2::Value::create(type);
        // A rational is parsed from a fraction, the other types from a plain number. All of them
        // mean 6, so only the stored type differs between the cases.
        value->read(type == Exiv2::unsignedRational ? "6/1" : "6");
        data.add(Exiv2::ExifKey("Exif.Image.Orientation"), value.get());
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
        std::string bytes(blob.begin(), blob.end());
        // The length is given because the literal contains zero bytes; without it the string would
        // end after "Exif".
        return base64(app1_header ? std::string("Exif\0\0", 6) + bytes : bytes);
    };
    struct Case {
        Exiv2::TypeId type;
        bool app1_header;
        std::optional<std::uint32_t> turn;
    } cases[] = {
        {Exiv2::unsignedShort, false, 6u},
        {Exiv2::unsignedLong, false, 6u},
        {Exiv2::unsignedByte, false, std::nullopt},
        {Exiv2::signedShort, false, std::nullopt},
        {Exiv2::unsignedRational, false, std::nullopt},
        {Exiv2::unsignedShort, true, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string exif = block(c.type, c.app1_header);
        EXPECT_EQ(package_exif_orientation(exif), c.turn) << Exiv2::TypeInfo::typeName(c.type) << c.app1_header;
        // The size is swapped in all six cases, including the four where the preview is not
        // turned. The JPEG is empty here, which shows that the size does not depend on it.
        EXPECT_EQ(catalogue_result_dimensions(photo_entry("", exif)), (std::pair<std::uint32_t, std::uint32_t>{4000, 6000}))
            << Exiv2::TypeInfo::typeName(c.type) << c.app1_header;
    }
}

TEST(PackageThumbnail, BadEntriesAreRefusedBeforeDecoding) {
    TempDir dir;
    testing::write_jpeg(testing::solid(30, 20, {1, 2, 3}), dir / "p.jpg");
    const std::string jpeg = testing::read_bytes(dir / "p.jpg");
    // Each entry starts out complete and loses one thing, so the refusal can only stem from that.
    worker::Prepared no_cover = photo_entry(jpeg, "");
    no_cover.no_cover = true;
    worker::Prepared no_preview = photo_entry(jpeg, "");
    no_preview.jpeg.reset();
    worker::Prepared bad_base64 = photo_entry(jpeg, "");
    // Three characters are not a whole base64 group of four.
    bad_base64.jpeg = "abc";
    worker::Prepared no_size = photo_entry(jpeg, "");
    no_size.probe = nlohmann::json::parse(R"({"streams":[]})");
    struct Case {
        worker::Prepared entry;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{{no_cover, "Kein eingebettetes Albumcover vorhanden"},
                                           {no_preview, "Vorschau fehlt"},
                                           {no_size, "Originalabmessungen fehlen"}}) {
        auto r = write_package_thumbnail(c.entry, dir / "t.jpg");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(write_package_thumbnail(bad_base64, dir / "t.jpg"));
    EXPECT_FALSE(write_package_thumbnail(photo_entry("words, not a picture", ""), dir / "t.jpg"));
    // A header that claims 60000 × 60000 pixels is refused without decoding.
    std::string claimed = jpeg;
    // FF C0 starts the baseline frame header. Two bytes of length and one of precision follow the
    // marker, so the height stands at offset 5 and the width at offset 7.
    const auto sof = claimed.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (std::size_t i : {sof + 5, sof + 7}) {
        // 0xEA60 is 60000, stored with the high byte first. The file stays a small JPEG, but its
        // header now claims 3,600,000,000 pixels.
        claimed[i] = static_cast<char>(0xEA);
        claimed[i + 1] = static_cast<char>(0x60);
    }
    auto huge = write_package_thumbnail(photo_entry(claimed, ""), dir / "h.jpg");
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().find("zu groß"), std::string::npos) << huge.error();
    // The refusal must not leave an empty or partial target file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "h.jpg"));
}

}  // namespace
}  // namespace lumarko
