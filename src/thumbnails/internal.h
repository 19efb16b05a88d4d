// Helpers shared by the files of the thumbnails area (libvips glue, error texts, cancel tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "thumbnails/thumbnails.h"

namespace lumarko::thumbnails_detail {

inline constexpr std::string_view kCancelledText = "Vorschauerzeugung abgebrochen";

inline bool cancelled(const CancelFlag& cancel) { return cancel && cancel->load(); }

// Wraps a picture without taking its reference.
vips::VImage as_vimage(const Picture& picture);
// Keeps one reference of the image.
Picture to_picture(const vips::VImage& image);

// libvips' own message, without the trailing line break; clears the shared error buffer.
std::string library_error_text(const vips::VError& e);
std::string library_error_text();

// The system's message for an errno value, as "<text> (os error <n>)".
std::string system_error_text(int err);

// Refuses pictures whose decoded size would not sensibly fit into memory.
inline constexpr std::uint64_t kMaxDecodedPixels = 200'000'000;
std::string too_large_text(std::uint64_t width, std::uint64_t height);
std::optional<std::string> pixel_limit_error(const vips::VImage& image);

// Loads a file through libvips (format from its content), failing on truncated data.
// The pixels stay lazy; decode_to_memory() forces the decode (within the pixel limit).
std::expected<vips::VImage, std::string> open_with_library(const std::filesystem::path& path);
// With a cancel flag the decode is stopped (libvips' kill flag) as soon as the flag is set.
std::expected<vips::VImage, std::string> decode_to_memory(const vips::VImage& image, const CancelFlag& cancel = nullptr);

// The key of a viewer preview name: the uuid when it is a plain file name, else the asset id.
std::string viewer_preview_key(std::string_view uuid, std::int64_t asset_id);

// Steps 4 to 10 of the renderer for a chosen picture file: decode (reduced for very large JPEGs),
// turn upright by the EXIF of `exif_source`, fit, write. Answers the media size of the picture.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_picture_file(
    const std::filesystem::path& picture_file, const std::filesystem::path& exif_source,
    const std::filesystem::path& target, std::uint32_t edge, std::uint8_t quality, const CancelFlag& cancel);

// Seek positions of the frame search for a known (positive) or unknown duration.
std::vector<double> video_seek_positions(std::optional<double> duration);
// Mean luma of a picture file reduced to fit 64 × 64; none when it cannot be decoded.
std::optional<std::uint32_t> picture_brightness(const std::filesystem::path& picture);

// Width and height from a version-1 PSD header.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> read_psd_header_size(const std::filesystem::path& psd);
// render_psd_previews with its run limit as a parameter.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> render_psd_previews_within(
    const std::filesystem::path& psd, const std::filesystem::path& thumbnail_target,
    const std::filesystem::path& preview_target, const CancelFlag& cancel, std::chrono::milliseconds limit);

}  // namespace lumarko::thumbnails_detail
