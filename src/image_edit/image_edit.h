// Image editing: the helpers that other areas call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumarko {

// The EXIF Orientation (tag 274 of IFD0) as stored, unchecked; none when the file cannot be read
// or has no such value.
std::optional<std::uint32_t> read_exif_orientation(const std::filesystem::path& path);

// The first free name "<stem>-<suffix>.jpg", "<stem>-<suffix>-1.jpg" … beside the source ("_crop"
// is always numbered: "<stem>_crop_1.jpg" …). The name is reserved by creating the file
// exclusively; the caller writes over it.
std::expected<std::filesystem::path, std::string> next_edit_output_path(const std::filesystem::path& source,
                                                                        std::string_view suffix);

}  // namespace lumarko
