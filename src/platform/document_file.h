// Documents the program writes for the user (exports, packages): written whole under a
// temporary name beside the target, ".lumarko-<uuid>.part", and renamed into place, so neither
// a full disk nor a crash leaves a short file under the final name.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko::platform {

// A new temporary name in the target's folder.
std::filesystem::path document_temp_path(const std::filesystem::path& target);
// Whether a file name has the form of document_temp_path.
bool is_document_temp_name(std::string_view name);

// Writes the bytes to a temporary file and renames it to the target: over whatever lies there
// with `replace`, else only when nothing does. Failures are file error texts (os_error_text);
// the temporary file is gone afterwards.
std::expected<void, std::string> write_document(const std::filesystem::path& target, std::string_view bytes,
                                                bool replace);

}  // namespace lumarko::platform
