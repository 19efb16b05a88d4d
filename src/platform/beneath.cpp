// The walk below a root, one folder at a time with O_NOFOLLOW from the folder before.
#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/path_key.h"
#include "platform/asset_scope.h"

namespace lumarko::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<BeneathError> failure(BeneathFailure kind, int err = 0) {
    return std::unexpected(BeneathError{kind, err});
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::vector<std::string> names_of(std::string_view text) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) names.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool is_link_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string folder_through(const Fd& folder) { return fd_path(folder.get()); }

std::string PlaceBeneath::through() const { return fd_path(folder.get()) + "/" + name; }
std::string PlaceBeneath::folder_through() const { return fd_path(folder.get()); }

std::expected<Fd, BeneathError> reach_folder_beneath(const std::optional<fs::path>& root, const fs::path& folder) {
    const PathKey key = PathKey(folder.native());
    const PathKey top = root ? PathKey(root->native()) : PathKey("/");
    if (!key.is_absolute() || !top.is_absolute() || !key.is_within(top)) return failure(BeneathFailure::unreachable, ENOENT);
    // The root as the import opens it: a root given as a link leads where it points.
    Fd dir(::open(top.text().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW)));
    if (!dir) return failure(BeneathFailure::unreachable, errno);
    if (root) {
        // A root given as a link to "/" or into the system's folders would reach the system's
        // files (and every home) through real folders alone.
        std::error_code ec;
        const fs::path real = fs::read_symlink(fd_path(dir.get()), ec);
        if (ec || real == "/" || (PathKey(real.native()) != top && is_system_folder(real)))
            return failure(BeneathFailure::system_root);
    }
    const std::string_view below = std::string_view(key.text()).substr(top.text() == "/" ? 0 : top.text().size());
    for (const std::string& name : names_of(below)) {
        if (name == "." || name == "..") return failure(BeneathFailure::unreachable, ENOENT);
        // O_PATH with O_NOFOLLOW opens a link as itself, which O_DIRECTORY then refuses.
        Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            const int err = errno;
            if (is_link_at(dir.get(), name)) return failure(BeneathFailure::link);
            return failure(BeneathFailure::unreachable, err);
        }
        dir = std::move(next);
    }
    return dir;
}

std::expected<PlaceBeneath, BeneathError> reach_beneath(const std::optional<fs::path>& root, const fs::path& path) {
    const PathKey key(path.native());
    const fs::path p = key.path();
    if (!p.has_parent_path() || p.filename().empty() || key.text() == "/") return failure(BeneathFailure::unreachable, ENOENT);
    if (root && PathKey(root->native()) == key) return failure(BeneathFailure::unreachable, EISDIR);
    auto folder = reach_folder_beneath(root, p.parent_path());
    if (!folder) return std::unexpected(folder.error());
    PlaceBeneath place{std::move(*folder), p.filename().string()};
    if (is_link_at(place.folder.get(), place.name)) return failure(BeneathFailure::link);
    return place;
}

}  // namespace lumarko::platform
