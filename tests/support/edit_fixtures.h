// Pictures with colour profiles and EXIF orientations for the image edit tests, made with
// libvips and Exiv2, and readers of what an edit wrote.
#pragma once

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include "app/jobs.h"
#include "image_edit/image_edit.h"
#include "support/catalogue_world.h"

namespace lumarko::testing {

// libvips' own sRGB profile: a real one, so every reader takes it.
inline std::string srgb_profile() {
    ensure_image_library();
    VipsBlob* blob = vips::VImage::profile_load("srgb");
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return bytes;
}

// A JPEG carrying `profile` and, when given, a SHORT orientation.
inline void write_jpeg_with_profile(vips::VImage image, const std::filesystem::path& path, const std::string& profile,
                                    std::optional<int> orientation = {}) {
    image = image.copy();
    if (!profile.empty())
        vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    if (orientation) image.set("orientation", *orientation);
    image.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 90));
}

// Sets IFD0's orientation to `value` stored with the given TIFF type (1 BYTE, 3 SHORT, 4 LONG).
inline void set_orientation_typed(const std::filesystem::path& path, std::uint32_t value, int type) {
    auto img = Exiv2::ImageFactory::open(path.string());
    img->readMetadata();
    Exiv2::ExifData exif = img->exifData();
    auto old = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (old != exif.end()) exif.erase(old);
    auto v = Exiv2::Value::create(static_cast<Exiv2::TypeId>(type));
    v->read(std::to_string(value));
    exif.add(Exiv2::ExifKey("Exif.Image.Orientation"), v.get());
    img->setExifData(exif);
    img->writeMetadata();
}

inline std::string profile_of(const std::filesystem::path& path) {
    vips::VImage image = load(path);
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
    std::size_t size = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &size);
    return {static_cast<const char*>(data), size};
}

inline bool has_exif(const std::filesystem::path& path) { return load(path).get_typeof(VIPS_META_EXIF_NAME) != 0; }

inline std::vector<double> pixel(const std::filesystem::path& path, int x, int y) { return load(path).getpoint(x, y); }

inline bool is_red(const std::vector<double>& p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

inline mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A catalogue in a home of its own, with a photo folder and ways to catalogue files there.
struct EditWorld : CatalogueWorld {
    std::filesystem::path photos = home / "photos";
    EditWorld() { std::filesystem::create_directories(photos); }

    std::int64_t catalogued(const std::string& name) {
        static int n = 0;
        return add(photos / name, "00000000-0000-4000-8000-" + std::to_string(100000000000 + ++n));
    }
};

}  // namespace lumarko::testing
