// The private temporary folder: checked at every use, since a cleaner may remove it meanwhile
// and another user may have made a folder of its name first.
#include "platform/temp_folder.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

#include "base/uuid.h"
#include "platform/process.h"

namespace lumarko::platform {

namespace fs = std::filesystem;

namespace {

// Ours, a real folder and closed to everybody else; one with more bits of ours is narrowed.
bool private_folder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

std::mutex fallback_mutex;
std::optional<fs::path> fallback;  // the random folder once the named one could not be used

// Each process keeps its subfolders in a folder of its own, "lumarko-run-<uuid>", and holds a
// lock (flock) on "lumarko-run-<uuid>.lock" beside it while it lives; the kernel drops the lock
// however the process ends. The lock file is made and locked before the folder, and a sweep
// removes the folder before the lock file, so a folder without its lock file is not a live one
// (where a cleaner took the lock file, the owner makes it anew at its next use).
constexpr std::string_view kRunPrefix = "lumarko-run-";
constexpr std::string_view kLockSuffix = ".lock";

bool same_file(int fd, const fs::path& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool run_folder_name(std::string_view name) {
    return name.starts_with(kRunPrefix) && is_uuid_text(name.substr(kRunPrefix.size()));
}

// Guarded by its mutex. `owner` tells a forked child (which inherits this) that it is not its own.
struct RunFolder {
    std::mutex mutex;
    pid_t owner = 0;
    fs::path folder;
    fs::path lock_path;
    Fd lock;
    ~RunFolder() {
        if (owner != ::getpid() || folder.empty()) return;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        ::unlink(lock_path.c_str());
    }
};

RunFolder& run_folder() {
    static RunFolder r;
    return r;
}

// Makes the lock file at `lock_path` and locks it; EEXIST when that name is taken or the file
// went meanwhile (a sweep may take a fresh file before it is locked).
std::expected<Fd, int> take_lock_file(const fs::path& lock_path) {
    Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(errno);
    if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(errno);
    if (!same_file(fd.get(), lock_path)) return std::unexpected(EEXIST);
    return fd;
}

std::expected<fs::path, std::string> own_run_folder(const fs::path& root) {
    RunFolder& r = run_folder();
    std::lock_guard lock(r.mutex);
    if (r.owner == ::getpid() && r.lock) {
        const bool locked = same_file(r.lock.get(), r.lock_path);
        // Where a cleaner took the lock file or the folder, they are made anew under the same
        // name: what this process wrote elsewhere names its lock file.
        if (r.folder.parent_path() == root) {
            if (!locked)
                if (auto fd = take_lock_file(r.lock_path)) r.lock = std::move(*fd);
            if (same_file(r.lock.get(), r.lock_path) &&
                (is_folder(r.folder) || ::mkdir(r.folder.c_str(), 0700) == 0))
                return r.folder;
        }
        // The private folder changed: a new one.
        if (same_file(r.lock.get(), r.lock_path)) ::unlink(r.lock_path.c_str());
    }
    r.lock.reset();
    r.owner = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string name = std::string(kRunPrefix) + new_uuid_v4();
        const fs::path lock_path = root / (name + std::string(kLockSuffix));
        auto fd = take_lock_file(lock_path);
        if (!fd) {
            if (fd.error() == EEXIST) continue;
            return std::unexpected(system_error_text(fd.error()));
        }
        const fs::path folder = root / name;
        if (::mkdir(folder.c_str(), 0700) != 0) {
            const int err = errno;
            ::unlink(lock_path.c_str());
            return std::unexpected(system_error_text(err));
        }
        r.owner = ::getpid();
        r.folder = folder;
        r.lock_path = lock_path;
        r.lock = std::move(*fd);
        return folder;
    }
    return std::unexpected(system_error_text(EEXIST));
}

// Whether the lock file is held by a process other than the caller's open file: shared so that
// two lookers do not take it from each other, and held exclusively by its owner.
std::optional<bool> lock_held(const fs::path& lock_path) {
    Fd fd(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return false;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
    if (errno == EWOULDBLOCK) return true;
    return std::nullopt;
}

}  // namespace

std::expected<fs::path, std::string> private_temp_folder() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(system_error_text(ec.value()));
    const fs::path named = base / ("lumarko-" + std::to_string(::geteuid()));
    if (::mkdir(named.c_str(), 0700) == 0 || errno == EEXIST)
        if (private_folder(named)) return named;
    std::lock_guard lock(fallback_mutex);
    if (fallback && private_folder(*fallback)) return *fallback;
    std::string pattern = (base / ("lumarko-" + std::to_string(::geteuid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(system_error_text(errno));
    fallback = fs::path(pattern);
    return *fallback;
}

std::expected<fs::path, std::string> make_private_temp_subfolder(std::string_view prefix) {
    auto root = private_temp_folder();
    if (!root) return root;
    auto folder = own_run_folder(*root);
    if (!folder) return folder;
    fs::path sub = *folder / (std::string(prefix) + new_uuid_v4());
    if (::mkdir(sub.c_str(), 0700) != 0) return std::unexpected(system_error_text(errno));
    return sub;
}

void sweep_stale_temp_folders() {
    // Only looks: a start that finds no private folder makes none.
    std::error_code tec;
    const fs::path base = fs::temp_directory_path(tec);
    if (tec) return;
    const fs::path root = base / ("lumarko-" + std::to_string(::geteuid()));
    if (!private_folder(root)) return;
    std::string own;
    {
        RunFolder& r = run_folder();
        std::lock_guard lock(r.mutex);
        if (r.owner == ::getpid()) own = r.folder.filename().string();
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    for (const std::string& name : names) {
        if (name.ends_with(kLockSuffix)) {
            const std::string folder = name.substr(0, name.size() - kLockSuffix.size());
            if (!run_folder_name(folder) || folder == own) continue;
            const fs::path lock_path = root / name;
            Fd fd(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat st {};
            if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // Held: its process runs. Gone meanwhile: another start swept it.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !same_file(fd.get(), lock_path)) continue;
            std::error_code ignored;
            fs::remove_all(root / folder, ignored);
            ::unlink(lock_path.c_str());
        } else if (run_folder_name(name) && name != own) {
            // A folder without its lock file: a sweep of it was cut short.
            struct stat st {};
            const fs::path lock_path = root / (name + std::string(kLockSuffix));
            if (!is_folder(root / name) || ::lstat(lock_path.c_str(), &st) == 0 || errno != ENOENT) continue;
            std::error_code ignored;
            fs::remove_all(root / name, ignored);
        }
    }
}

std::expected<std::string, std::string> own_run_lock() {
    auto root = private_temp_folder();
    if (!root) return std::unexpected(root.error());
    auto folder = own_run_folder(*root);
    if (!folder) return std::unexpected(folder.error());
    return folder->string() + std::string(kLockSuffix);
}

RunOwner run_lock_owner(std::string_view lock_path) {
    const fs::path path(lock_path);
    const std::string name = path.filename().string();
    if (!path.is_absolute() || !name.ends_with(kLockSuffix) ||
        !run_folder_name(std::string_view(name).substr(0, name.size() - kLockSuffix.size())))
        return RunOwner::unknown;
    {
        // This process's own lock: flock would answer "held" too, this says it plainly.
        RunFolder& r = run_folder();
        std::lock_guard lock(r.mutex);
        if (r.owner == ::getpid() && r.lock_path == path) return RunOwner::alive;
    }
    // A lock that cannot be read may be held: only a free or missing one tells of an end.
    return lock_held(path).value_or(true) ? RunOwner::alive : RunOwner::gone;
}

bool other_run_lock_held() {
    auto root = private_temp_folder();
    if (!root) return false;
    std::string own;
    {
        RunFolder& r = run_folder();
        std::lock_guard lock(r.mutex);
        if (r.owner == ::getpid()) own = r.lock_path.filename().string();
    }
    std::error_code ec;
    for (fs::directory_iterator it(*root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kLockSuffix) || name == own ||
            !run_folder_name(std::string_view(name).substr(0, name.size() - kLockSuffix.size())))
            continue;
        if (lock_held(it->path()).value_or(true)) return true;
    }
    return false;
}

void remove_own_run_folder() {
    RunFolder& r = run_folder();
    std::lock_guard lock(r.mutex);
    if (r.owner != ::getpid() || r.folder.empty()) return;
    // The folder before its lock file, so that no sweep takes a folder without one for a live one.
    std::error_code ignored;
    fs::remove_all(r.folder, ignored);
    if (r.lock && same_file(r.lock.get(), r.lock_path)) ::unlink(r.lock_path.c_str());
    r.lock.reset();
    r.owner = 0;
    r.folder.clear();
    r.lock_path.clear();
}

}  // namespace lumarko::platform
