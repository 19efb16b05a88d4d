// The folder walk: readdir with the entry kinds it reports, one open folder at a time.
#include "import/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sql/sqlite.h"
#include "import/import.h"

namespace lumarko {

namespace {

enum class Kind { file, folder, link, other };

Kind entry_kind(DIR* dir, const dirent* e) {
    switch (e->d_type) {
    case DT_REG: return Kind::file;
    case DT_DIR: return Kind::folder;
    case DT_LNK: return Kind::link;
    case DT_UNKNOWN: break;
    default: return Kind::other;
    }
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    if (S_ISLNK(st.st_mode)) return Kind::link;
    return Kind::other;
}

std::string join(const std::string& folder, const char* name) {
    std::string p = folder;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

// Below the root every ancestor has passed this test already, so the entry's own name decides.
bool ignored_name(std::string_view name) {
    return name.starts_with('.') || name == "__MACOSX";
}

DIR* open_folder(const std::string& path, bool is_root) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    // Only the root may be a link (a root given as a link opens); below it links are never
    // followed, not even one swapped in for a folder after it was listed.
    if (fd < 0 && is_root) fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = fdopendir(fd);
    if (!d) ::close(fd);
    return d;
}

}  // namespace

bool path_is_within_any(std::string_view path, const std::vector<std::string>& folders) {
    if (folders.empty()) return false;
    const PathKey key(utf8_lossy(path));
    for (const auto& f : folders)
        if (key.is_within(PathKey(f))) return true;
    return false;
}

std::vector<std::string> walk_media_files(const std::string& root, const std::vector<std::string>& excluded,
                                          const std::atomic<bool>& cancel,
                                          const std::function<void(std::size_t)>& on_found,
                                          UnreadableEntries* unreadable) {
    std::vector<std::string> found;
    if (is_ignored_import_path(root, root) || path_is_within_any(root, excluded)) return found;
    std::vector<std::string> pending{root};
    while (!pending.empty()) {
        std::string folder = std::move(pending.back());
        pending.pop_back();
        DIR* dir = open_folder(folder, folder == root);
        if (!dir) {
            // A folder gone since it was listed, or a link swapped in for it, is nothing to read.
            if (unreadable && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) unreadable->folders.push_back(folder);
            continue;
        }
        std::vector<std::string> subfolders;
        while (const dirent* e = readdir(dir)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (cancel.load(std::memory_order_relaxed)) break;
            if (ignored_name(name)) continue;
            Kind kind = entry_kind(dir, e);
            if (kind != Kind::file && kind != Kind::folder) continue;
            std::string path = join(folder, e->d_name);
            if (path_is_within_any(path, excluded)) continue;
            if (kind == Kind::folder) {
                subfolders.push_back(std::move(path));
                continue;
            }
            auto ext = path_extension(path);
            if (!ext || !is_valid_utf8(*ext) || !is_supported_media_extension(*ext)) continue;
            if (unreadable && ::faccessat(dirfd(dir), e->d_name, R_OK, AT_EACCESS) != 0 && errno != ENOENT) {
                unreadable->files.push_back(std::move(path));
                continue;
            }
            found.push_back(std::move(path));
            if (on_found) on_found(found.size());
        }
        closedir(dir);
        if (cancel.load(std::memory_order_relaxed)) break;
        // Reversed so that folders are visited in the order the listing gave them.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
    }
    return found;
}

std::optional<std::vector<std::string>> list_direct_subfolders(const std::string& root,
                                                               const std::vector<std::string>& excluded) {
    std::vector<std::string> out;
    DIR* dir = open_folder(root, true);
    if (!dir) return std::nullopt;
    while (const dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (entry_kind(dir, e) != Kind::folder) continue;
        std::string path = join(root, e->d_name);
        if (path_is_within_any(path, excluded)) continue;
        out.push_back(std::move(path));
    }
    closedir(dir);
    return out;
}

}  // namespace lumarko
