// File facts and the volume test shared by the missing-files and relocated-files searches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "catalogue/catalogue.h"
#include "relink/internal.h"

namespace lumarko::relink_detail {

namespace {

// Mount points in /proc/self/mountinfo (fifth field) have blanks and backslashes written as
// three octal digits.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound makes sure three characters follow the backslash. If they are not all octal
        // digits, the backslash is kept as an ordinary character.
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto digit = [](char c) { return c >= '0' && c <= '7'; };
            if (digit(field[i + 1]) && digit(field[i + 2]) && digit(field[i + 3])) {
                // For \040 this gives 0*64 + 4*8 + 0 = 32, the blank.
                out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::set<std::string> read_mount_points() {
    std::set<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::string_view rest = line;
        // Skips four blank-separated fields so that rest begins at the mount point. A line with
        // fewer fields leaves rest empty and adds nothing.
        for (int field = 0; field < 4; ++field) {
            auto blank = rest.find(' ');
            if (blank == std::string_view::npos) {
                rest = {};
                break;
            }
            rest.remove_prefix(blank + 1);
        }
        auto end = rest.find(' ');
        if (!rest.empty()) points.insert(unescape_mount_field(rest.substr(0, end)));
    }
    return points;
}

bool folder_has_entries(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return errno == EACCES;  // present but closed to us: not what a detached drive leaves
    // An empty folder still lists "." and "..", so the first other name settles the answer.
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") return true;
    }
    return false;
}

}  // namespace

// Follows links, so a link whose target is gone reports an error like a missing file. On failure
// just the errno value is set by hand.
FileFacts read_file_facts(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {errno};
    return {0, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_size)};
}

// "/a/b" gives "/a", "/a" gives "/", and a path without a slash has no parent. The result is a
// view into the argument and must not outlive it.
std::optional<std::string_view> parent_folder(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Drops "/" and relative parents; folder_attached relies on absolute parents without a closing
// slash.
VolumeCheck::VolumeCheck(const VolumeParents& parents) {
    for (const auto& p : parents) {
        std::string key = PathKey(p).text();
        if (key.size() > 1 && key.front() == '/') parents_.push_back(std::move(key));
    }
}

// With the parent /media, the folder /media/usb/photos is judged by /media/usb. /media itself and
// /media2/x do not fit and count as attached.
bool VolumeCheck::folder_attached(std::string_view folder) {
    for (const auto& parent : parents_) {
        if (folder.size() <= parent.size() + 1 || !folder.starts_with(parent) || folder[parent.size()] != '/') continue;
        auto end = folder.find('/', parent.size() + 1);
        std::string root(folder.substr(0, end));
        // Each volume root is examined once per VolumeCheck, so many files on one drive share a
        // single answer.
        auto known = roots_.find(root);
        if (known == roots_.end()) known = roots_.emplace(root, root_attached(root)).first;
        return known->second;
    }
    return true;
}

bool VolumeCheck::root_attached(const std::string& root) {
    // The mount table is read when the first root needs it and then kept, so later mounts go
    // unnoticed by this object.
    if (!mount_points_) mount_points_ = read_mount_points();
    if (mount_points_->contains(root)) return true;
    return folder_has_entries(root);
}

}  // namespace lumarko::relink_detail
