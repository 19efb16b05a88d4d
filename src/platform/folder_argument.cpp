// The check of folder paths that commands take from outside.
#include "platform/folder_argument.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"

namespace lumarko::platform {

std::expected<void, std::string> check_outside_folder(std::string_view path, std::optional<std::string> refusal) {
    if (path.empty()) return std::unexpected(std::string(kNoFolderGiven));
    // Every system call would stop at the NUL and act on another folder.
    if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kFolderPathHasNul));
    const std::filesystem::path folder(path);
    std::error_code ec;
    // Relative paths would be read against the core's working folder, which no page names.
    if (!folder.is_absolute())
        return std::unexpected(refusal ? std::move(*refusal) : std::string(kFolderPathRelative) + utf8_lossy(path));
    if (!std::filesystem::is_directory(folder, ec) || ec)
        return std::unexpected(refusal ? std::move(*refusal) : std::string(kFolderNotFound) + utf8_lossy(path));
    return {};
}

}  // namespace lumarko::platform
