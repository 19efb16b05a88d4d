// The source's EXIF and colour profile carried into a picture an edit derived from it: the pixels
// are written upright, so the orientation says 1 and the size entries give the new size.
#include <exiv2/exiv2.hpp>

#include <fmt/format.h>

#include "image_edit/internal.h"

namespace lumarko::image_edit_detail {

namespace fs = std::filesystem;

namespace {

// A profile describes one colour space; on pictures of another it would mislead every reader.
bool profile_fits(std::string_view profile, int bands) {
    if (profile.size() < 20) return false;
    const std::string_view space = profile.substr(16, 4);
    return bands >= 3 ? space == "RGB " : space == "GRAY";
}

void set_long(Exiv2::ExifData& exif, const char* key, std::uint32_t value) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end()) exif.erase(it);
    exif[key] = value;
}

// The pixels are upright and of a new size; the embedded preview shows the old picture and goes
// rather than mislead.
void settle(Exiv2::ExifData& exif, int width, int height) {
    Exiv2::ExifThumb(exif).erase();
    auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif.end()) exif.erase(orientation);
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(1);
    set_long(exif, "Exif.Photo.PixelXDimension", static_cast<std::uint32_t>(width));
    set_long(exif, "Exif.Photo.PixelYDimension", static_cast<std::uint32_t>(height));
}

std::string metadata_error(const Exiv2::AnyError& e) {
    return fmt::format("Metadaten konnten nicht übernommen werden: {}", e.what());
}

std::string buffer_of(Exiv2::Image& image) {
    Exiv2::BasicIo& io = image.io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf all = io.read(static_cast<long>(io.size()));
    return std::string(reinterpret_cast<const char*>(all.pData_), static_cast<std::size_t>(all.size_));
}

}  // namespace

std::expected<std::string, std::string> settle_turned_exif(std::string_view jpeg, int width, int height) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                               static_cast<long>(jpeg.size()));
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        if (exif.empty()) return std::string(jpeg);
        settle(exif, width, height);
        image->setExifData(exif);
        image->writeMetadata();
        return buffer_of(*image);
    } catch (const Exiv2::AnyError& e) {
        return std::unexpected(metadata_error(e));
    }
}

std::expected<std::string, std::string> carry_source_metadata(std::string_view bytes, const fs::path& source,
                                                              const vips::VImage& written, std::string_view profile) {
    Exiv2::ExifData exif;
    std::string icc(profile);
    try {
        auto src = Exiv2::ImageFactory::open(source.string());
        src->readMetadata();
        exif = src->exifData();
        if (icc.empty() && src->iccProfileDefined()) {
            const Exiv2::DataBuf* buf = src->iccProfile();
            icc.assign(reinterpret_cast<const char*>(buf->pData_), static_cast<std::size_t>(buf->size_));
        }
    } catch (const Exiv2::AnyError&) {
        // A format the library cannot read, or damaged metadata: the copy simply carries none.
        exif.clear();
    }
    if (!profile_fits(icc, written.bands())) icc.clear();
    if (exif.empty() && icc.empty()) return std::string(bytes);

    try {
        auto out = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                             static_cast<long>(bytes.size()));
        out->readMetadata();
        if (!exif.empty()) {
            settle(exif, written.width(), written.height());
            out->setExifData(exif);
        }
        if (!icc.empty()) {
            Exiv2::DataBuf buf(reinterpret_cast<const Exiv2::byte*>(icc.data()), static_cast<long>(icc.size()));
            out->setIccProfile(buf, false);
        }
        out->writeMetadata();
        return buffer_of(*out);
    } catch (const Exiv2::AnyError& e) {
        return std::unexpected(metadata_error(e));
    }
}

}  // namespace lumarko::image_edit_detail
