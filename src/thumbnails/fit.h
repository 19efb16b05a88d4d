// The fitting and JPEG steps of the renderer, exposed to the area's own files and tests.
#pragma once

#include "base/failure.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vips/vips8>

#include "thumbnails/thumbnails.h"

namespace lumarko::thumbnails_detail {

// The page's tile colour behind grid pictures (--thumbnail-background of ui/src/style.css):
// transparent parts of a picture are shown over it.
inline constexpr std::array<std::uint8_t, 3> kThumbnailBackground{0xdf, 0xe5, 0xe2};

// Source columns (or rows) [begin, end) that one output pixel of the area average covers.
struct Span {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};
std::vector<Span> area_spans(std::uint32_t length, std::uint32_t count);

// The size that fits into a square of `edge` (never enlarged; edge 0 keeps the size).
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

// Mean of each span rectangle, per band, rounded to nearest; the input is 8-bit.
std::expected<vips::VImage, std::string> area_reduce(const vips::VImage& in, const std::vector<Span>& cols,
                                                     const std::vector<Span>& rows);

// The decoded picture turned upright, fitted, as 8-bit RGB (three bands).
std::expected<vips::VImage, std::string> fitted_upright(const Picture& decoded, std::optional<std::uint32_t> orientation,
                                                        std::uint32_t edge);
// The same, encoded as baseline JPEG.
std::expected<std::vector<unsigned char>, std::string> fitted_jpeg(const Picture& decoded,
                                                                   std::optional<std::uint32_t> orientation,
                                                                   std::uint32_t edge, std::uint8_t quality);

// A failed write of a thumbnail file: the system's error number beside its text.
using WriteFailure = Failure<int>;
// Whether the error says the disk written to is full or read-only, not that the file is bad.
bool is_storage_error(int err);

// Creates (or truncates) the target; the open descriptor, or the system's error.
std::expected<int, WriteFailure> create_target(const std::filesystem::path& target);
// Writes all bytes and closes the descriptor.
std::expected<void, WriteFailure> write_and_close(int fd, const std::vector<unsigned char>& bytes);

}  // namespace lumarko::thumbnails_detail
