// Showing files and folders in the desktop's file manager and starting programs with files,
// always with an argument list, never through a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko {
class Shell;
}

namespace lumarko::platform {

// "file://" and the absolute path with every byte but letters, digits, "-._~/" as "%XX".
std::string file_uri(const std::filesystem::path& path);

// The file selected in the file manager (FileManager1.ShowItems over the session bus); when
// that fails, its folder opened with xdg-open. The file's existence is not tested.
std::expected<void, std::string> select_file_in_file_manager(const std::filesystem::path& file);
// The folder shown by FileManager1.ShowFolders, else opened with xdg-open.
std::expected<void, std::string> reveal_folder_in_file_manager(const std::filesystem::path& folder);

// Starts the program in its own session with one argument per file and does not wait for it;
// every file must be an absolute path. A name ending in ".desktop" is a desktop entry (its id,
// or its file's path), started through GIO by its Exec line.
std::expected<void, std::string> launch_app_with_files(const std::vector<std::string>& files,
                                                       std::string_view program);
// Opens a URL or a file with the desktop's default program.
std::expected<void, std::string> open_with_shell_start(Shell& shell, std::string_view target);

}  // namespace lumarko::platform
