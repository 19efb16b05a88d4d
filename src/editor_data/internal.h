// Pieces shared by the files of the editor-data area only.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko::editor_data_detail {

// Replaces one file of the folder in one step through a new exclusive temporary file, which is
// deleted on every failure path; the old file stays as it was until the rename.
std::expected<void, std::string> store_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes, bool flush);

}  // namespace lumarko::editor_data_detail
