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

// What GIO puts in for the codes of the entry itself: %i, %c and %k.
struct ExecTexts {
    std::string icon;
    std::string name;
    std::string filename;
};

// Whether the entry's Exec line hands every file over as one argument of its own text: the line
// expanded and split as GIO does it (codes it does not know dropped, comments left out, GLib's
// g_shell_parse_argv), each file where GLib reads GIO's quoting of it as a name, and in an argument
// that holds nothing else a shell would read (quotes, blanks, reserved characters). Anywhere
// else (inside quotes of the line, after a backslash, in a comment, beside shell syntax) a name
// could end the line's quoting or be read as code.
bool exec_line_places_files_safely(std::string_view exec, const ExecTexts& texts = {});

// Starts the desktop entry (a desktop id, "gimp.desktop", or a desktop file's path) with the
// files, absolute paths, and does not wait for it. An Exec line that fails the check above is
// refused before anything runs. GIO expands the Exec line's field codes and
// quotes every file as the desktop entry rules have it, so no name is ever read as code; the
// program runs in a session of its own with its output on /dev/null.
std::expected<void, std::string> launch_desktop_entry(std::string_view id_or_path, const std::vector<std::string>& files);

}  // namespace lumarko::platform
