// Reading the stored EXIF orientation of an image file without decoding its pixels.
#include <mutex>

#include <exiv2/exiv2.hpp>

#include "image_edit/image_edit.h"

namespace lumarko {

std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it == exif.end() || it->count() < 1) return std::nullopt;
        switch (it->typeId()) {
        case Exiv2::unsignedByte:
        case Exiv2::unsignedShort:
        case Exiv2::unsignedLong:
            return static_cast<std::uint32_t>(it->toLong(0));
        default:
            return std::nullopt;
        }
    } catch (...) {
        // Unreadable files and malformed EXIF blocks count as "no orientation".
        return std::nullopt;
    }
}

}  // namespace lumarko
