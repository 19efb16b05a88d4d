// Image editing: the helpers that other areas call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lumarko {

// The EXIF Orientation (tag 274 of IFD0) as stored, unchecked; none when the file cannot be read
// or has no such value.
std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path);

}  // namespace lumarko
