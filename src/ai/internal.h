// What the OpenAI retouch and the Topaz upscale share: checks of returned image bytes and
// writing them into a name reserved for them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko {

// The bytes begin like a file of `format` ("jpeg", "png", "webp" or "tiff").
bool has_image_signature(std::string_view bytes, std::string_view format);

// Writes the bytes into the empty file reserved at `path`; on failure the reservation is
// removed again and the file error's text answered.
std::expected<void, std::string> write_reserved_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace lumarko
