// The desktop's programs for a file's MIME type (its freedesktop application entries, read
// through GIO) and the argument lists their Exec lines give for files.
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

// What an Exec line and its keys contribute to a start.
struct DesktopEntryExec {
    std::string exec;        // the Exec value as written (quoting and field codes)
    std::string name;        // for %c
    std::string icon;        // for %i; empty for none
    std::string entry_path;  // for %k
};

// The argument lists of the starts that open the files: one for %F/%U or an Exec line without a
// file code (the files then follow the arguments), one per file for %f/%u. Quoting as the
// Desktop Entry Specification has it; a line that cannot be split gives its error text.
std::expected<std::vector<std::vector<std::string>>, std::string> desktop_exec_argv(const DesktopEntryExec& entry,
                                                                                   const std::vector<std::string>& files);

// The entry of a desktop id ("gimp.desktop") or of a desktop file's path, ready to start.
std::expected<DesktopEntryExec, std::string> load_desktop_entry(std::string_view id_or_path);

}  // namespace lumarko::platform
