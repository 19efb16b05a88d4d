// Thumbnails of files a remote file server prepared: written from the entry's preview JPEG,
// turned by the entry's EXIF, without FFmpeg or the full file.
#include <unistd.h>

#include "base/records/remote_worker_records.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "thumbnails/fit.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;

namespace {

// Standard base64 with "=" padding; anything not in canonical form is refused.
std::expected<std::string, std::string> decode_base64_bytes(std::string_view text) {
    auto bytes = decode_base64(text);
    if (!bytes) return std::unexpected(std::string("Ungültige Base64-Daten"));
    return std::move(*bytes);
}

}  // namespace

std::optional<std::uint32_t> package_exif_orientation(std::string_view exif) {
    if (exif.empty()) return std::nullopt;
    auto bytes = decode_base64_bytes(exif);
    if (!bytes || bytes->empty()) return std::nullopt;
    auto field = exif_block_orientation_field(*bytes);
    // Only the types the format allows; a server's BYTE or RATIONAL value leaves the preview unturned.
    if (!field || (field->type != kExifShort && field->type != kExifLong)) return std::nullopt;
    if (field->value < 0 || field->value > 0xFFFFFFFFL) return std::nullopt;
    return static_cast<std::uint32_t>(field->value);
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> write_package_thumbnail(
    const worker::Prepared& entry, const std::filesystem::path& target) {
    if (entry.no_cover) return std::unexpected(std::string(kNoAlbumCoverText));
    if (!entry.jpeg) return std::unexpected(std::string("Vorschau fehlt"));
    auto bytes = decode_base64_bytes(*entry.jpeg);
    if (!bytes) return std::unexpected(bytes.error());
    ensure_image_library();
    Picture picture;
    try {
        vips::VImage lazy = vips::VImage::new_from_buffer(bytes->data(), bytes->size(), "",
                                                          vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
        // The header alone says how large the picture is: a hostile entry is refused before its pixels are made.
        if (auto refused = pixel_limit_error(lazy)) return std::unexpected(*refused);
        auto decoded = decode_to_memory(lazy);
        if (!decoded) return std::unexpected(decoded.error());
        picture = to_picture(*decoded);
    } catch (const vips::VError& e) {
        return std::unexpected(library_error_text(e));
    }
    std::optional<std::uint32_t> orientation;
    if (entry.image) orientation = package_exif_orientation(entry.exif);
    auto fd = create_target(target);
    if (!fd) return std::unexpected(fd.error().text);
    // Edge 0: the server sized the preview already.
    auto jpeg = fitted_jpeg(picture, orientation, 0, kThumbnailQuality);
    if (!jpeg) {
        ::close(*fd);
        return std::unexpected(jpeg.error());
    }
    auto written = write_and_close(*fd, *jpeg);
    if (!written) return std::unexpected(written.error().text);
    auto size = catalogue_result_dimensions(entry);
    if (!size) return std::unexpected(std::string("Originalabmessungen fehlen"));
    return *size;
}

}  // namespace lumarko
