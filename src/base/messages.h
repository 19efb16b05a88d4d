// Fixed German error texts that several areas answer, texts built from a cause, and two small
// readings (a decimal number, a dotted extension) that must read the same everywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace lumarko {

std::string rename_failed_error();
std::string loudness_start_error(const std::error_code& cause);
std::string output_folder_error();
std::string jpeg_preview_error(std::string_view cause);
std::string image_not_imported_error();
std::string track_duration_error();
std::string video_playback_error(const std::error_code& cause);
std::string target_not_in_collection_error();

// The whole text as a decimal number: optional sign, digits with an optional point, optional
// exponent, or inf, infinity, nan in any case. Blanks, a decimal comma or anything else: none.
std::optional<double> parse_f64_text(std::string_view text);
// "." and the extension ("jpg" -> ".jpg"); bytes that are not UTF-8 become U+FFFD.
std::string dotted_extension_text(const std::filesystem::path& extension);

}  // namespace lumarko
