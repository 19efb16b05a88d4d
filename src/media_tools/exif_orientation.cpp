// The one reader of the stored EXIF orientation, from image files and from the bare EXIF
// blocks of a file server's prepared entries.
#include <mutex>

#include <exiv2/exiv2.hpp>

#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

void quiet_exiv2() {
    static std::once_flag quiet;
    std::call_once(quiet, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

std::optional<ExifOrientationField> orientation_in(const Exiv2::ExifData& exif) {
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() < 1) return std::nullopt;
    return ExifOrientationField{static_cast<std::uint32_t>(it->typeId()), static_cast<std::int64_t>(it->toLong(0))};
}

}  // namespace

std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path) {
    auto field = read_exif_orientation_field(path);
    // Files are read leniently: BYTE is taken besides the SHORT the format prescribes and LONG.
    if (!field || (field->type != kExifByte && field->type != kExifShort && field->type != kExifLong))
        return std::nullopt;
    return static_cast<std::uint32_t>(field->value);
}

std::optional<ExifOrientationField> read_exif_orientation_field(const std::filesystem::path& image) {
    quiet_exiv2();
    try {
        auto file = Exiv2::ImageFactory::open(image.string());
        if (!file.get()) return std::nullopt;
        file->readMetadata();
        return orientation_in(file->exifData());
    } catch (...) {
        // Unreadable files and malformed EXIF blocks count as "no orientation".
        return std::nullopt;
    }
}

std::optional<ExifOrientationField> exif_block_orientation_field(std::string_view block) {
    if (block.empty()) return std::nullopt;
    quiet_exiv2();
    try {
        Exiv2::ExifData data;
        Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(block.data()),
                                  static_cast<std::uint32_t>(block.size()));
        return orientation_in(data);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace lumarko
