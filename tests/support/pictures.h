// Picture fixtures made by libvips inside the tests, and a temporary folder per test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <vips/vips8>

#include "thumbnails/thumbnails.h"
#include "support/heif_fixtures.h"
#include "support/temp_dir.h"

namespace lumarko::testing {

// A flat colour, or a noise pattern when `noise` (so that a JPEG is not trivially small).
inline vips::VImage solid(int w, int h, std::vector<double> colour) {
    ensure_image_library();
    vips::VImage black = vips::VImage::black(w, h, vips::VImage::option()->set("bands", static_cast<int>(colour.size())));
    return (black + colour).cast(VIPS_FORMAT_UCHAR);
}

inline vips::VImage noise(int w, int h, int bands = 3) {
    ensure_image_library();
    auto band = [&] {
        return vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("mean", 128.0)->set("sigma", 60.0))
            .cast(VIPS_FORMAT_UCHAR);
    };
    vips::VImage image = band();
    for (int b = 1; b < bands; ++b) image = image.bandjoin(band());
    return image.copy(vips::VImage::option()->set("interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

// A one-band 8-bit picture that owns a copy of the bytes.
inline vips::VImage from_bytes(const std::vector<unsigned char>& px, int w, int h, int bands, VipsBandFormat format) {
    ensure_image_library();
    return vips::VImage::new_from_memory(const_cast<unsigned char*>(px.data()), px.size(), w, h, bands, format)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
        .copy_memory();
}

// JPEG with an EXIF orientation when one is given.
inline void write_jpeg(vips::VImage image, const std::filesystem::path& path, std::optional<int> orientation = {},
                       int quality = 90) {
    image = image.copy();
    if (orientation) image.set("orientation", *orientation);
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", quality));
}

inline vips::VImage load(const std::filesystem::path& path) {
    ensure_image_library();
    return vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A JPEG that holds only SOI and a frame header: enough for the header readers.
inline std::string jpeg_header_only(std::uint16_t w, std::uint16_t h, int precision = 8, unsigned char sof = 0xC0) {
    std::string s = "\xFF\xD8";
    s += "\xFF\xE0";
    s += std::string("\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 16);
    s += '\xFF';
    s += static_cast<char>(sof);
    s += std::string("\x00\x11", 2);
    s += static_cast<char>(precision);
    s += static_cast<char>(h >> 8);
    s += static_cast<char>(h & 0xFF);
    s += static_cast<char>(w >> 8);
    s += static_cast<char>(w & 0xFF);
    s += '\x03';
    s += std::string("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9);
    return s;
}

}  // namespace lumarko::testing

namespace lumarko::testing {

// An uncompressed 8-bit RGB PSD (no layers), filled with one colour.
inline std::string raw_psd(std::uint32_t w, std::uint32_t h, unsigned char r, unsigned char g, unsigned char b) {
    std::string s = "8BPS";
    auto u16 = [&](unsigned v) { s += static_cast<char>(v >> 8); s += static_cast<char>(v & 0xFF); };
    auto u32 = [&](std::uint32_t v) { u16(v >> 16); u16(v & 0xFFFF); };
    u16(1);
    s += std::string(6, '\0');
    u16(3);   // channels
    u32(h);
    u32(w);
    u16(8);   // depth
    u16(3);   // RGB
    u32(0);   // colour mode data
    u32(0);   // image resources
    u32(0);   // layers and masks
    u16(0);   // raw image data
    for (unsigned char c : {r, g, b}) s += std::string(static_cast<std::size_t>(w) * h, static_cast<char>(c));
    return s;
}

// Runs a short FFmpeg command line of the test itself (lavfi sources).
inline bool make_with_ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// A phone photo lying on its side: stored 40 × 20, red left and blue right, with EXIF
// orientation 6, so that upright it stands 20 × 40, red above blue.
inline bool write_sideways_heif(const std::filesystem::path& path) {
    ensure_image_library();
    vips::VImage red = solid(20, 20, {230, 0, 0});
    red.join(solid(20, 20, {0, 0, 230}), VIPS_DIRECTION_HORIZONTAL).heifsave(path.c_str());
    const std::string quoted = "'" + path.string() + "'";
    return std::system(("exiftool -q -overwrite_original -n -Orientation=6 " + quoted + " >/dev/null 2>&1").c_str()) == 0;
}

// A photo stored on its side as 40 × 20, red left and blue right, as HEIC or AVIF (by the
// extension), turned by a rotation property of `irot` quarter turns anticlockwise and by an
// EXIF orientation, each when given. Phones write both: 3 and 6 stand it upright, red above blue.
inline bool write_turned_heif(const std::filesystem::path& path, std::optional<unsigned> irot,
                              std::optional<int> exif_orientation) {
    ensure_image_library();
    vips::VImage sideways = solid(20, 20, {230, 0, 0}).join(solid(20, 20, {0, 0, 230}), VIPS_DIRECTION_HORIZONTAL);
    const bool avif = path.extension() == ".avif" || path.extension() == ".AVIF";
    sideways.heifsave(path.c_str(), vips::VImage::option()->set(
                                        "compression", avif ? VIPS_FOREIGN_HEIF_COMPRESSION_AV1 : VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
    if (exif_orientation &&
        std::system(("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(*exif_orientation) + " " +
                     quoted_path(path) + " >/dev/null 2>&1")
                        .c_str()) != 0)
        return false;
    return !irot || add_heif_rotation(path, *irot);
}

// Sets PATH for the lifetime of the object.
class ScopedPath {
public:
    explicit ScopedPath(const char* value) {
        const char* old = std::getenv("PATH");
        saved_ = old ? old : "";
        setenv("PATH", value, 1);
    }
    ~ScopedPath() { setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

}  // namespace lumarko::testing
