// The desktop trash of the freedesktop layout: the home trash below the user's data folder, and
// a trash at the top of every other device.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lumarko::platform {

// Moves a file into the trash of its own device (never copied across devices), with its
// ".trashinfo" written first; answers where the file lies now.
std::expected<std::filesystem::path, std::string> move_to_trash(const std::filesystem::path& file);

// Renames a trashed file back to `original` (nothing there may be replaced) and deletes its
// ".trashinfo".
std::expected<void, std::string> restore_from_trash(const std::filesystem::path& trashed,
                                                    const std::filesystem::path& original);

// True when the path lies in the "files" folder of a trash: the home trash, "$topdir/.Trash/$uid"
// or "$topdir/.Trash-$uid".
bool lies_in_trash_files(std::string_view path);

}  // namespace lumarko::platform
