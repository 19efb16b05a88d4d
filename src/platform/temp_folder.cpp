// The private temporary folder and the run locks: both checked at every use, since a cleaner may
// remove what they keep meanwhile and another user may have made a folder of the name first.
#include "platform/temp_folder.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Each process keeps its temporary subfolders in a folder of its own, "lumarko-run-<uuid>", and
// holds a lock (flock) on that folder while it lives; the kernel drops the lock however the
// process ends, so a folder nobody holds is a killed process's. Where a cleaner took the folder,
// the owner makes it anew under the same name at its next use. Older versions locked a file
// "lumarko-run-<uuid>.lock" beside the folder instead; such a file held keeps its folder too.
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

bool run_lock_name(std::string_view name) {
    return name.ends_with(kLockSuffix) && run_folder_name(name.substr(0, name.size() - kLockSuffix.size()));
}

// Locks the folder at `folder` exclusively; EEXIST when what is locked is no longer there (a
// sweep took it meanwhile).
std::expected<Fd, int> lock_folder(const fs::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    if (::flock(fd.get(), LOCK_EX) != 0) return std::unexpected(errno);
    if (!same_file(fd.get(), folder)) return std::unexpected(EEXIST);
    return fd;
}

// Guarded by its mutex. `owner` tells a forked child (which inherits this) that it is not its own.
struct RunFolder {
    std::mutex mutex;
    pid_t owner = 0;
    fs::path folder;
    Fd lock;
    ~RunFolder() {
        if (owner != ::getpid() || folder.empty()) return;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

RunFolder& run_folder() {
    static RunFolder r;
    return r;
}

std::expected<fs::path, std::string> own_run_folder(const fs::path& root) {
    RunFolder& r = run_folder();
    std::lock_guard lock(r.mutex);
    if (r.owner == ::getpid() && r.lock && r.folder.parent_path() == root) {
        if (same_file(r.lock.get(), r.folder)) return r.folder;
        // A cleaner took it: made anew under the same name, as what runs may have noted it.
        if (::mkdir(r.folder.c_str(), 0700) == 0 || errno == EEXIST)
            if (auto fd = lock_folder(r.folder)) {
                r.lock = std::move(*fd);
                return r.folder;
            }
    }
    // The private folder changed (or this is a forked child): a new one; the old one, no longer
    // held, goes with the next sweep.
    r.lock.reset();
    r.owner = 0;
    r.folder.clear();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path folder = root / (std::string(kRunPrefix) + new_uuid_v4());
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(system_error_text(errno));
        }
        auto fd = lock_folder(folder);
        if (!fd) {
            if (fd.error() == EEXIST || fd.error() == ENOENT) continue;
            return std::unexpected(system_error_text(fd.error()));
        }
        r.owner = ::getpid();
        r.folder = folder;
        r.lock = std::move(*fd);
        return folder;
    }
    return std::unexpected(system_error_text(EEXIST));
}

// Whether the file at `path` is locked by another open file: shared, so that two
// lookers do not take it from each other. Missing: nullopt with ENOENT in errno.
std::optional<bool> lock_held(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
    if (errno == EWOULDBLOCK) return true;
    return std::nullopt;
}

// The lock file of an older version beside a run folder: whether its process may still run.
bool old_lock_held(const fs::path& folder) {
    const auto held = lock_held(folder.string() + std::string(kLockSuffix));
    return held ? *held : errno != ENOENT;
}

// Removes `path` (a run folder with all in it, or a lock file) when nobody holds it: locked for
// the removal, so that its owner, should it make it anew meanwhile, finds it gone and starts over.
void remove_unheld(const fs::path& path, bool folder) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0)));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !same_file(fd.get(), path)) return;
    std::error_code ignored;
    if (folder) fs::remove_all(path, ignored);
    else ::unlink(path.c_str());
}

// ---- Run locks --------------------------------------------------------------------------------
//
// Each process that works on a catalogue holds, while it lives, a lock (flock, exclusive) on its
// own file "<data folder>/running/lumarko-run-<uuid>.lock" and a shared lock on the data folder
// itself. The file names the process in what it journals; the data folder's lock says that it
// runs even where a cleaner took the file (or the whole "running" folder): the kernel keeps a
// lock on the open file, not on its name, and lists it in /proc/locks. A lock file is made and
// locked under a passing name and only then linked to its own, so no start ever finds a free one
// of a live process; a process that finds its file gone makes it anew, locked, under the same name.

constexpr std::string_view kRunLocksFolder = "running";
constexpr std::string_view kPassingPrefix = ".lumarko-run-";
constexpr std::string_view kPassingSuffix = ".new";
constexpr std::string_view kNoRunLockFolder = "Kein Datenordner für die Laufsperre gewählt";

bool passing_name(std::string_view name) {
    return name.starts_with(kPassingPrefix) && name.ends_with(kPassingSuffix) &&
           is_uuid_text(name.substr(kPassingPrefix.size(), name.size() - kPassingPrefix.size() - kPassingSuffix.size()));
}

// Guarded by its mutex; `owner` as for RunFolder. `data_folder` stays after a normal end, so that
// a later use takes a new lock in the same place.
struct RunLock {
    std::mutex mutex;
    pid_t owner = 0;
    fs::path data_folder;
    fs::path lock_path;
    Fd lock;      // the lock file, exclusive
    Fd presence;  // the data folder, shared
};

RunLock& run_lock() {
    static RunLock r;
    return r;
}

// A locked file at `path`, made under a passing name beside it and then linked; EEXIST when the
// name is taken.
std::expected<Fd, int> make_lock_file(const fs::path& path) {
    const fs::path passing =
        path.parent_path() / (std::string(kPassingPrefix) + new_uuid_v4() + std::string(kPassingSuffix));
    Fd fd(::open(passing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(errno);
    if (::flock(fd.get(), LOCK_EX) != 0) {
        const int err = errno;
        ::unlink(passing.c_str());
        return std::unexpected(err);
    }
    const int linked = ::link(passing.c_str(), path.c_str());
    const int err = errno;
    ::unlink(passing.c_str());
    if (linked != 0) return std::unexpected(err);
    return fd;
}

// The folder of the lock files, made 0700 when missing; never a link or another user's folder.
std::expected<fs::path, std::string> run_locks_folder(const fs::path& data_folder) {
    const fs::path folder = data_folder / kRunLocksFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
    if (!private_folder(folder)) return std::unexpected(system_error_text(EACCES));
    return folder;
}

// With r.mutex held: this process's lock in r.data_folder, taken or made anew where it went.
std::expected<std::string, std::string> hold_run_lock(RunLock& r) {
    if (r.data_folder.empty()) return std::unexpected(std::string(kNoRunLockFolder));
    if (r.owner != ::getpid()) {
        // Inherited by a fork: the parent's, which keeps holding its locks when the child closes them.
        r.lock.reset();
        r.presence.reset();
        r.lock_path.clear();
        r.owner = ::getpid();
    }
    if (!r.presence || !same_file(r.presence.get(), r.data_folder)) {
        Fd fd(::open(r.data_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return std::unexpected(system_error_text(errno));
        // Nobody of ours locks it exclusively; another program that does must not stall a start.
        if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return std::unexpected(system_error_text(errno));
        r.presence = std::move(fd);
    }
    if (r.lock && same_file(r.lock.get(), r.lock_path)) return r.lock_path.string();
    auto folder = run_locks_folder(r.data_folder);
    if (!folder) return std::unexpected(folder.error());
    // The same name where the file went: batches this process journalled name it.
    if (!r.lock_path.empty() && r.lock_path.parent_path() == *folder)
        if (auto fd = make_lock_file(r.lock_path)) {
            r.lock = std::move(*fd);
            return r.lock_path.string();
        }
    r.lock.reset();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path path = *folder / (std::string(kRunPrefix) + new_uuid_v4() + std::string(kLockSuffix));
        auto fd = make_lock_file(path);
        if (!fd) {
            if (fd.error() == EEXIST) continue;
            return std::unexpected(system_error_text(fd.error()));
        }
        r.lock_path = path;
        r.lock = std::move(*fd);
        return path.string();
    }
    return std::unexpected(system_error_text(EEXIST));
}

// With r.mutex held: the locks are let go, for a normal end or a move to another data folder. The
// file stays, free, so that a start settles at once what a batch cut short by the end left; that
// start's sweep removes it.
void drop_run_lock(RunLock& r) {
    if (r.owner != ::getpid()) return;
    r.lock.reset();
    r.presence.reset();
    r.lock_path.clear();
}

// The device and inode of a lock in /proc/locks ("08:01:393219": major and minor in hex).
struct LockedFile {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
};

std::optional<LockedFile> locked_file_of(std::string_view text) {
    LockedFile f;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    auto r = std::from_chars(p, end, f.major, 16);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, f.minor, 16);
    if (r.ec != std::errc() || r.ptr == end || *r.ptr != ':') return std::nullopt;
    r = std::from_chars(r.ptr + 1, end, f.inode, 10);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return f;
}

// Whether a process other than this one holds a lock on the folder `data_folder`, as the kernel
// lists them: "1: FLOCK  ADVISORY  READ  1234 08:01:393219 0 EOF". The device there is the file
// system's own, which for some (btrfs subvolumes) differs from what stat says; both are then
// unnamed devices (major 0), and the inode alone is compared. A false match only makes a start
// wait. Unreadable: taken as held.
bool other_holds_folder(const fs::path& data_folder) {
    struct stat st {};
    if (::stat(data_folder.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    if (!locks) return true;
    const std::string own_pid = std::to_string(::getpid());
    for (std::string line; std::getline(locks, line);) {
        std::vector<std::string> fields;
        for (std::size_t at = 0; at < line.size();) {
            const std::size_t start = line.find_first_not_of(' ', at);
            if (start == std::string::npos) break;
            const std::size_t end = line.find(' ', start);
            fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
            at = end == std::string::npos ? line.size() : end;
        }
        // A waiting lock ("->") is no held one.
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[4] == own_pid) continue;
        const auto f = locked_file_of(fields[5]);
        if (!f || f->inode != st.st_ino) continue;
        const bool same_device = f->major == ::major(st.st_dev) && f->minor == ::minor(st.st_dev);
        if (same_device || (f->major == 0 && ::major(st.st_dev) == 0)) return true;
    }
    return false;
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
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // This process's own folder is held by it, so it is never free here.
    for (const std::string& name : names) {
        if (run_folder_name(name) && is_folder(root / name)) {
            if (old_lock_held(root / name)) continue;
            remove_unheld(root / name, true);
            if (!is_folder(root / name)) remove_unheld(root / (name + std::string(kLockSuffix)), false);
        } else if (run_lock_name(name)) {
            // An older version's lock file: goes once free and its folder is gone.
            const std::string folder = name.substr(0, name.size() - kLockSuffix.size());
            if (!is_folder(root / folder)) remove_unheld(root / name, false);
        }
    }
}

std::expected<void, std::string> use_run_locks_in(const fs::path& data_folder) {
    RunLock& r = run_lock();
    std::lock_guard lock(r.mutex);
    if (r.data_folder != data_folder) {
        drop_run_lock(r);
        r.data_folder = data_folder;
    }
    auto held = hold_run_lock(r);
    if (!held) return std::unexpected(held.error());
    return {};
}

std::expected<std::string, std::string> own_run_lock() {
    RunLock& r = run_lock();
    std::lock_guard lock(r.mutex);
    return hold_run_lock(r);
}

RunOwner run_lock_owner(std::string_view lock_path) {
    const fs::path path(lock_path);
    if (!path.is_absolute() || !run_lock_name(path.filename().string())) return RunOwner::unknown;
    {
        // This process's own lock: flock would answer "held" too, this says it plainly.
        RunLock& r = run_lock();
        std::lock_guard lock(r.mutex);
        if (r.owner == ::getpid() && r.lock && r.lock_path == path) return RunOwner::alive;
    }
    // A free file tells of an end; a missing one of nothing (a sweep removed it after the end, or
    // a cleaner while its process runs on); one that cannot be read may be held.
    const auto held = lock_held(path);
    if (held) return *held ? RunOwner::alive : RunOwner::gone;
    return errno == ENOENT ? RunOwner::unknown : RunOwner::alive;
}

bool other_run_lock_held() {
    fs::path data_folder, own;
    {
        RunLock& r = run_lock();
        std::lock_guard lock(r.mutex);
        data_folder = r.data_folder;
        if (r.owner == ::getpid()) own = r.lock_path;
    }
    if (data_folder.empty()) return false;
    if (other_holds_folder(data_folder)) return true;
    // Processes of older versions, or of this one that lost the folder's lock: their files.
    const fs::path folder = data_folder / kRunLocksFolder;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!run_lock_name(it->path().filename().string()) || it->path() == own) continue;
        const auto held = lock_held(it->path());
        if (held ? *held : errno != ENOENT) return true;
    }
    return false;
}

void sweep_stale_run_locks() {
    fs::path data_folder;
    {
        RunLock& r = run_lock();
        std::lock_guard lock(r.mutex);
        data_folder = r.data_folder;
    }
    if (data_folder.empty()) return;
    const fs::path folder = data_folder / kRunLocksFolder;
    std::vector<fs::path> paths;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (run_lock_name(name) || passing_name(name)) paths.push_back(it->path());
    }
    // Held files (this process's among them) stay.
    for (const fs::path& p : paths) remove_unheld(p, false);
}

void remove_own_run_folder() {
    {
        RunLock& r = run_lock();
        std::lock_guard lock(r.mutex);
        drop_run_lock(r);
    }
    RunFolder& r = run_folder();
    std::lock_guard lock(r.mutex);
    if (r.owner != ::getpid() || r.folder.empty()) return;
    std::error_code ignored;
    if (r.lock && same_file(r.lock.get(), r.folder)) fs::remove_all(r.folder, ignored);
    r.lock.reset();
    r.owner = 0;
    r.folder.clear();
}

}  // namespace lumarko::platform
