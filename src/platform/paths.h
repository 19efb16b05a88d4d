// Per-user folders of the freedesktop layout: data, cache and desktop, and the program's
// own data folder below the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko {

// The application identifier: the name of the data folder and of the desktop entry.
inline constexpr std::string_view kAppIdentifier = "de.tovi.lumarko";

}  // namespace lumarko

namespace lumarko::platform {

// $HOME; an error when it is unset or not absolute.
std::expected<std::filesystem::path, std::string> home_dir();
// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::expected<std::filesystem::path, std::string> user_data_dir();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::expected<std::filesystem::path, std::string> user_cache_dir();
// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::expected<std::filesystem::path, std::string> user_config_dir();
// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop.
std::expected<std::filesystem::path, std::string> desktop_dir();
// XDG_MUSIC_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Music.
std::expected<std::filesystem::path, std::string> music_dir();
// The data folder named after the application identifier (not created here).
std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

}  // namespace lumarko::platform
