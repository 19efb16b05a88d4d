// Reading the stored EXIF orientation of an image file without decoding its pixels.
#include "image_edit/image_edit.h"
#include "video_edit/video_edit.h"

namespace lumarko {

std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path) {
    auto field = read_exif_orientation_field(path);
    // Files are read leniently: BYTE is taken besides the SHORT the format prescribes and LONG.
    if (!field || (field->type != kExifByte && field->type != kExifShort && field->type != kExifLong))
        return std::nullopt;
    return static_cast<std::uint32_t>(field->value);
}

}  // namespace lumarko
