// Fixed German error texts that several areas answer, and two small readings (a decimal number,
// a dotted extension) that must read the same everywhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumarko {

std::string rename_failed_error();
std::string output_folder_error();
std::string image_not_imported_error();
std::string track_duration_error();
std::string target_not_in_collection_error();

// The whole text as a decimal number: optional sign, digits with an optional point, optional
// exponent, or inf, infinity, nan in any case. Blanks, a decimal comma or anything else: none.
std::optional<double> parse_f64_text(std::string_view text);
// "." and the extension ("jpg" -> ".jpg"); bytes that are not UTF-8 become U+FFFD.
std::string dotted_extension_text(const std::filesystem::path& extension);

}  // namespace lumarko
