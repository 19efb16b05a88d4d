// The one check of a folder path that arrives from outside (a page's argument) where the folder
// must exist: absolute, without a NUL, naming an existing folder.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumarko::platform {

inline constexpr std::string_view kNoFolderGiven = "Kein Ordner angegeben";
inline constexpr std::string_view kFolderPathHasNul = "Ungültiger Ordnerpfad: er enthält ein Nullzeichen";
inline constexpr std::string_view kFolderPathRelative = "Ungültiger Ordnerpfad (kein vollständiger Pfad): ";
inline constexpr std::string_view kFolderNotFound = "Ordner nicht gefunden: ";

// Refuses "" and a path with a NUL with the texts above, and a relative path ("x", ".", "..") or
// anything that is not an existing folder once links are followed (a missing path, a file, a
// link loop) with `refusal`, or else with one of the two texts above and the path.
std::expected<void, std::string> check_outside_folder(std::string_view path,
                                                      std::optional<std::string> refusal = std::nullopt);

}  // namespace lumarko::platform
