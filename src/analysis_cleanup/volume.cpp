// Whether the volume that held a missing file is there, so an unplugged drive is never taken
// for a deleted file.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "analysis_cleanup/analysis_cleanup.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// The mount points of /proc/self/mountinfo (fifth field, octal escapes undone).
std::set<std::string> mount_points() {
    std::set<std::string> out;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // After four steps `at` rests on the space before the fifth field: in "36 35 98:0 /
        // /mnt/usb rw" that is the one before "/mnt/usb". A line with fewer fields is skipped.
        std::size_t at = 0;
        for (int field = 0; field < 4 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
        if (at == std::string::npos) continue;
        const std::size_t end = line.find(' ', at + 1);
        const std::string raw = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        std::string point;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // A space in a mount point arrives as "\040": three octal digits, 32 in decimal,
            // become one char, and `i` skips them. Without this, a drive named "My Disk" would
            // never match its path.
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                const std::string digits = raw.substr(i + 1, 3);
                if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                    point += static_cast<char>(std::stoi(digits, nullptr, 8));
                    i += 3;
                    continue;
                }
            }
            point += raw[i];
        }
        out.insert(point);
    }
    return out;
}

bool can_list(const fs::path& folder) {
    // The error code overload turns a missing or forbidden folder into false instead of an
    // exception.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return !ec;
}

std::string user_name() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    const char* env = std::getenv("USER");
    return env ? env : "";
}

}  // namespace

// Compares path text with the mount table, so the file itself need not exist; a relative path is
// answered with false.
bool source_volume_reachable(const fs::path& path) {
    if (!path.is_absolute()) return false;
    const fs::path normal = path.lexically_normal();
    const auto mounts = mount_points();
    const std::string user = user_name();
    std::vector<fs::path> removable = {"/mnt"};
    if (!user.empty()) {
        removable.push_back(fs::path("/media") / user);
        removable.push_back(fs::path("/run/media") / user);
    }
    for (const fs::path& base : removable) {
        auto rest = normal.lexically_relative(base);
        // "." is the base itself and ".." a path outside it; both are left to the other bases or
        // the walk below.
        if (rest.empty() || *rest.begin() == ".." || *rest.begin() == ".") continue;
        // The drive's own folder: there only while something is mounted on it.
        const fs::path drive = base / *rest.begin();
        // Decides here without walking up: for an unplugged /mnt/usb the walk would reach "/",
        // which is mounted, and report the volume as present.
        return mounts.contains(drive.native()) && can_list(drive);
    }
    // The nearest mounted ancestor decides. With an empty mount table the walk ends at the root
    // with false.
    for (fs::path p = normal;; p = p.parent_path()) {
        if (mounts.contains(p.native())) return can_list(p);
        if (p == p.root_path()) return false;
    }
}

}  // namespace lumarko
