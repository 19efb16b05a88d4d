// The desktop's programs for a file's MIME type (its freedesktop application entries, read
// through GIO) and their start with files.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko::platform {

struct DesktopApp {
    std::string id;    // the entry's desktop id, "org.gnome.eog.desktop"
    std::string name;  // its name in the user's language
    bool is_default = false;
};

// The programs the desktop offers for every one of the files' types: the default program of the
// first file's type first, then the others in the desktop's order. Entries that run in a
// terminal or are hidden from menus are left out; a type nobody handles gives none.
std::vector<DesktopApp> desktop_apps_for_files(const std::vector<std::string>& files);

// Whether the entry's Exec line hands every file over as the quoting rules of desktop entries
// allow: a field code of files in an argument without quotes or reserved characters, or in a
// wholly double-quoted one where a shell reading that argument starts a new word part.
// Anywhere else (single quotes, partly quoted arguments, inside quotes of the inner text, beside
// shell syntax) GIO's quoting of the name would meet the entry's own and a name could end it.
bool exec_line_places_files_safely(std::string_view exec);

// Starts the desktop entry (a desktop id, "gimp.desktop", or a desktop file's path) with the
// files, absolute paths, and does not wait for it. An Exec line that fails the check above is
// refused before anything runs. GIO expands the Exec line's field codes and
// quotes every file as the desktop entry rules have it, so no name is ever read as code; the
// program runs in a session of its own with its output on /dev/null.
std::expected<void, std::string> launch_desktop_entry(std::string_view id_or_path, const std::vector<std::string>& files);

}  // namespace lumarko::platform
