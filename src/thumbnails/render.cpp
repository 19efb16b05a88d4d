// The preview renderer: one fitted JPEG of a picture file, upright by the source's EXIF.
#include <unistd.h>

#include "media_tools/media_tools.h"
#include "thumbnails/fit.h"
#include "thumbnails/internal.h"

namespace lumarko::thumbnails_detail {

namespace {

// Frees libvips' per-thread buffers when a render ends: render threads may be abandoned or
// come from a pool, and nothing else would release them.
struct VipsThreadEnd {
    ~VipsThreadEnd() { vips_thread_shutdown(); }
};

bool render_swaps_axes(std::optional<std::uint32_t> o) { return o && *o >= 5 && *o <= 8; }

// Decoded pixels kept per output pixel and side when a JPEG is decoded at a reduced scale
// below the very large ones: the area average of the fit then stays well within the JPEG's own
// noise of the full decode's, while the decode takes a fraction of the time.
constexpr std::uint32_t kDecodedPerOutput = 4;

// The frame size of a JPEG that can be decoded at half scale or less and still keep
// kDecodedPerOutput pixels per output pixel; none for every other picture.
std::optional<std::pair<std::uint32_t, std::uint32_t>> reducible_jpeg(const std::filesystem::path& file,
                                                                       std::uint32_t edge) {
    if (edge == 0 || kDecodedPerOutput * edge > 65535) return std::nullopt;
    auto size = plain_jpeg_dimensions(file);
    if (!size || std::max(size->first, size->second) < 2 * kDecodedPerOutput * edge) return std::nullopt;
    return size;
}

}  // namespace

Previewed<MediaSize> render_picture_file_checked(const std::filesystem::path& picture_file,
                                                 const std::filesystem::path& exif_source,
                                                 const std::filesystem::path& target, std::uint32_t edge,
                                                 std::uint8_t quality, const CancelFlag& cancel) {
    ensure_image_library();
    VipsThreadEnd thread_end;
    if (cancelled(cancel)) return preview_cancelled();

    Picture picture;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size;
    auto large = edge != 0 ? large_jpeg_dimensions(picture_file) : std::nullopt;
    if (large && std::max(large->first, large->second) > edge) {
        if (cancelled(cancel)) return preview_cancelled();
        auto reduced = decode_jpeg_reduced(picture_file, static_cast<std::uint16_t>(std::min<std::uint32_t>(edge, 65535)),
                                           cancel);
        if (!reduced) return helper_failure(cancel, reduced.error());
        if (cancelled(cancel)) return preview_cancelled();
        picture = std::move(reduced->picture);
        header_size = large;
    } else {
        if (auto plain = large ? std::nullopt : reducible_jpeg(picture_file, edge)) {
            auto reduced = decode_jpeg_reduced(picture_file, static_cast<std::uint16_t>(kDecodedPerOutput * edge), cancel);
            if (cancelled(cancel)) return preview_cancelled();
            // A file the scaled decode refuses goes the full way, which words its failure.
            if (reduced) {
                picture = std::move(reduced->picture);
                header_size = plain;
            }
        }
        if (!picture) {
            auto decoded = decode_image_file_checked(picture_file, cancel);
            if (!decoded) return std::unexpected(decoded.error());
            picture = std::move(*decoded);
        }
    }

    if (cancelled(cancel)) return preview_cancelled();
    const std::optional<std::uint32_t> orientation = read_exif_orientation(exif_source);
    const bool swap = render_swaps_axes(orientation);

    std::pair<std::uint32_t, std::uint32_t> media;
    if (header_size)
        media = swap ? std::pair{header_size->second, header_size->first} : *header_size;
    else
        media = swap ? std::pair{picture.height(), picture.width()} : std::pair{picture.width(), picture.height()};

    // A full or read-only disk says nothing about the file: such a failure is not remembered.
    auto write_failure = [](const WriteFailure& f) {
        return preview_failure(is_storage_error(f.kind) ? PreviewFailure::storage : PreviewFailure::lasting, f.text);
    };
    auto fd = create_target(target);
    if (!fd) return write_failure(fd.error());
    auto jpeg = fitted_jpeg(picture, orientation, edge, quality);
    if (!jpeg) {
        ::close(*fd);
        return preview_failure(PreviewFailure::lasting, jpeg.error());
    }
    auto written = write_and_close(*fd, *jpeg);
    if (!written) return write_failure(written.error());
    return media;
}

}  // namespace lumarko::thumbnails_detail
