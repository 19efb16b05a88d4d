// The pixel size of prepared catalogue entries from the file server.
#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <vips/vips8>

#include "media_tools/media_tools.h"

namespace lumarko {
namespace {

using nlohmann::json;
using Dims = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// Checks the pixel size that catalogue_result_dimensions derives from a hand-written stream
// listing, an encoded Exif block and an encoded JPEG. The two builders below make those blocks at
// run time with Exiv2 and libvips, and both hand their bytes to b64 for the text form. A result is
// optional, so Dims{} stands for "no size known".
std::string b64(const void* data, std::size_t n) {
    // Base64 gives four characters for each started group of three bytes: 4 bytes need 4 * ((4 +
    // 2) / 3) = 8. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
    // terminator.
    std::string out(4 * ((n + 2) / 3), '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), static_cast<const unsigned char*>(data),
                              static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::string jpeg_base64(int w, int h) {
    (void)VIPS_INIT("test");
    VipsBlob* blob = vips::VImage::black(w, h).jpegsave_buffer();
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string r = b64(data, size);
    // The bytes belong to the blob, so it may be released only after b64 has copied them into the
    // result.
    vips_area_unref(VIPS_AREA(blob));
    return r;
}

std::string orientation_exif(std::uint16_t orientation) {
    Exiv2::ExifData d;
    // The 16-bit argument makes Exiv2 store an unsigned short, the type of this tag.
    d["Exif.Image.Orientation"] = orientation;
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, d);
    return b64(blob.data(), blob.size());
}

TEST(PreparedDimensions, StreamsCoversAndRotatedImages) {
    json cover = json::parse(R"({"streams":[{"codec_type":"audio"},
        {"codec_type":"video","width":600,"height":600,"disposition":{"attached_pic":1}},
        {"codec_type":"video","width":1920,"height":1080}]})");
    // Neither the attached picture's 600 x 600 nor the later 1920 x 1080 stream is taken here.
    // Only the JPEG passed along gives a size, its own 30 x 20.
    EXPECT_EQ(catalogue_result_dimensions({cover, "", std::nullopt, false}), Dims{});
    std::string jpeg = jpeg_base64(30, 20);
    EXPECT_EQ(catalogue_result_dimensions({cover, "", jpeg, false}), Dims({30, 20}));
    EXPECT_EQ(catalogue_result_dimensions({cover, "", std::string_view("bm90IGpwZWc="), false}), Dims{});

    json photo = json::parse(R"({"streams":[{"codec_type":"video","width":4000,"height":3000}]})");
    // Orientation 6 is a quarter turn and swaps the sides; 3 is a half turn and keeps them.
    EXPECT_EQ(catalogue_result_dimensions({photo, orientation_exif(6), std::nullopt, true}), Dims({3000, 4000}));
    EXPECT_EQ(catalogue_result_dimensions({photo, orientation_exif(3), std::nullopt, true}), Dims({4000, 3000}));
    EXPECT_EQ(catalogue_result_dimensions({photo, "", std::nullopt, true}), Dims({4000, 3000}));
    // A video is turned by its display matrix, as the server's FFprobe lists it.
    json upright = json::parse(R"({"streams":[{"codec_type":"video","width":1920,"height":1080,
        "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]}]})");
    EXPECT_EQ(catalogue_result_dimensions({upright, "", std::nullopt, false}), Dims({1080, 1920}));

    // No size comes from a listing without video, a width written as 1920.0, a zero width, or no
    // streams at all.
    for (const char* doc : {R"({"streams":[{"codec_type":"audio"}]})",
                            R"({"streams":[{"codec_type":"video","width":1920.0,"height":1080}]})",
                            R"({"streams":[{"codec_type":"video","width":0,"height":1080}]})", R"({})"})
        EXPECT_EQ(catalogue_result_dimensions({json::parse(doc), "", std::nullopt, false}), Dims{}) << doc;
}

}  // namespace
}  // namespace lumarko
