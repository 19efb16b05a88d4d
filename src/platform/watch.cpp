// The inotify watcher. The kernel watches single folders, so the tree is watched folder by
// folder and each watch descriptor keeps the path it stands for; moves inside the tree rename
// those paths, moves out of it drop them.
#include "platform/watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include "platform/process.h"

namespace lumarko::platform {

namespace {

// Turns raw inotify records into queued items that callers fetch one at a time. Watching walks a
// folder tree and records a path per descriptor; waiting polls, drains the descriptor in a batch
// and lets each record update the path table before its event is queued. The queue, the table and
// the list of roots live in one State, which has no lock, so calls on one watcher must not
// overlap. The mask's last flags refuse anything but a real folder, do not follow a link in the
// last component, and silence files already unlinked but still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// An empty name stands for the folder itself, as in events without a name. The slash test keeps
// the root folder right: "/" and "a" give "/a", not "//a".
std::string join(const std::string& folder, std::string_view name) {
    if (name.empty()) return folder;
    if (folder.ends_with('/')) return folder + std::string(name);
    return folder + "/" + std::string(name);
}

}  // namespace

struct FolderWatcher::State {
    int fd = -1;
    struct Root {
        std::string path;
        bool recursive;
    };
    std::vector<Root> roots;
    std::unordered_map<int, std::string> folders;  // watch descriptor -> folder path
    std::deque<WatchItem> queue;
    // Set once the descriptor fails and never cleared; items still queued are handed out before
    // the closing is reported.
    bool closed = false;

    // Closing the descriptor also frees every kernel watch that belongs to it.
    ~State() {
        if (fd >= 0) ::close(fd);
    }

    const Root* root_of(const std::string& path) const {
        for (const Root& r : roots)
            if (path_is_within(path, r.path)) return &r;
        return nullptr;
    }

    // Adds the folder's watch and, when asked, its subfolders'. Answers the errno of the folder
    // itself; a full watch table below it is reported as a watcher error.
    int add_tree(const std::string& folder, bool recursive) {
        // Adding a folder that is already watched returns its existing descriptor, so walking a
        // tree again makes no duplicates and only refreshes the stored paths. The watch comes
        // before the listing: a subfolder made in between shows up in the listing, as an event, or
        // both.
        int wd = ::inotify_add_watch(fd, folder.c_str(), kMask);
        if (wd < 0) return errno;
        folders[wd] = folder;
        if (!recursive) return 0;
        DIR* dir = ::opendir(folder.c_str());
        // The folder's own watch stands even when it cannot be listed, so this counts as success.
        if (!dir) return 0;
        std::vector<std::string> subfolders;
        while (const dirent* e = ::readdir(dir)) {
            std::string_view name = e->d_name;
            // The dot test also skips "." and "..", without which the walk would not end.
            if (name.empty() || name.starts_with('.')) continue;
            bool is_dir = e->d_type == DT_DIR;
            std::string path = join(folder, name);
            // Some file systems give no type in the listing. lstat does not follow links, so a
            // link to a folder stays out here too.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                is_dir = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (is_dir) subfolders.push_back(std::move(path));
        }
        ::closedir(dir);
        // The recursion starts after closedir, so a deep tree does not hold one open directory per
        // level.
        for (const std::string& sub : subfolders) {
            // A folder that vanished, turned into a link or cannot be read is simply not watched.
            if (add_tree(sub, true) == ENOSPC) report_limit();
        }
        return 0;
    }

    // At most one error waits in the queue, however many folders of a walk hit the limit.
    void report_limit() {
        for (const WatchItem& item : queue)
            if (std::holds_alternative<WatchError>(item)) return;
        queue.emplace_back(WatchError{std::string(kWatchLimitText)});
    }

    void add_subtree(const std::string& folder) {
        const Root* root = root_of(folder);
        if (!root || !root->recursive) return;
        std::string_view name = std::string_view(folder).substr(folder.rfind('/') + 1);
        if (name.starts_with('.')) return;
        if (add_tree(folder, true) == ENOSPC) report_limit();
    }

    // Kernel watches follow the folder, not its name, so a move needs new paths but no new
    // watches. From "/a/b" to "/a/c", the entry "/a/b/x" becomes "/a/c" plus "/x".
    void rename_folders(const std::string& from, const std::string& to) {
        for (auto& [wd, path] : folders)
            if (path_is_within(path, from)) path = to + path.substr(from.size());
    }

    // Removing a watch makes the kernel send IN_IGNORED for it later; by then the entry is gone
    // and that erase does nothing.
    void drop_folders(const std::string& folder) {
        for (auto it = folders.begin(); it != folders.end();) {
            if (path_is_within(it->second, folder)) {
                ::inotify_rm_watch(fd, it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    bool is_root(const std::string& path) const {
        for (const Root& r : roots)
            if (r.path == path) return true;
        return false;
    }

    void push(WatchKind kind, std::string path) {
        WatchEvent ev;
        ev.kind = kind;
        ev.paths.push_back(std::move(path));
        queue.emplace_back(std::move(ev));
    }

    // Reads what the kernel has and turns it into items. False when the descriptor broke.
    bool read_batch() {
        alignas(inotify_event) char buf[64 * 1024];
        // Lives for one batch: the two halves of a move are matched by cookie only when both are
        // read before the descriptor runs empty.
        std::unordered_map<std::uint32_t, std::string> moved_out;  // cookie -> folder that left
        while (true) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) break;
                return false;
            }
            if (n == 0) return false;
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                // `len` counts the name with its padding, so a 16-byte header and a 16-byte name
                // field advance by 32. It is 0 for events about the watched folder itself.
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                handle(*ev, moved_out);
            }
        }
        // A folder moved away with no arrival inside the tree has left it.
        for (const auto& [cookie, folder] : moved_out) drop_folders(folder);
        return true;
    }

    void handle(const inotify_event& ev, std::unordered_map<std::uint32_t, std::string>& moved_out) {
        // Must come before the table lookup, since an overflow record carries no valid watch
        // descriptor and would be dropped there.
        if (ev.mask & IN_Q_OVERFLOW) {
            // Folders made while events were lost have no watch yet.
            for (const Root& r : roots)
                if (add_tree(r.path, r.recursive) == ENOSPC) report_limit();
            WatchEvent item;
            item.kind = WatchKind::other;
            item.rescan = true;
            queue.emplace_back(std::move(item));
            return;
        }
        if (ev.mask & IN_IGNORED) {
            folders.erase(ev.wd);
            return;
        }
        auto found = folders.find(ev.wd);
        // Records for a watch that was just dropped can still be in the buffer; they have no path
        // any more.
        if (found == folders.end()) return;
        const std::string folder = found->second;
        const std::string path = join(folder, ev.len ? std::string_view(ev.name) : std::string_view());
        const bool is_dir = (ev.mask & IN_ISDIR) != 0;

        if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Below the root the parent's own event tells of it already.
            if (is_root(folder)) push(WatchKind::remove, folder);
            return;
        }
        if (ev.mask & IN_CREATE) {
            if (is_dir) add_subtree(path);
            push(WatchKind::create, path);
        } else if (ev.mask & IN_MOVED_TO) {
            if (is_dir) {
                auto from = moved_out.find(ev.cookie);
                if (from != moved_out.end()) {
                    rename_folders(from->second, path);
                    // Taken out so that read_batch does not drop the folder as one that left the
                    // tree.
                    moved_out.erase(from);
                }
                // Needed after a rename as well as for a folder from outside: it watches
                // subfolders that have no watch yet.
                add_subtree(path);
            }
            push(WatchKind::create, path);
        } else if (ev.mask & IN_MOVED_FROM) {
            // Dropping waits until the batch ends, because an arrival with the same cookie may
            // follow. A rename thus reaches the caller as a remove of the old path and a create of
            // the new one.
            if (is_dir) moved_out[ev.cookie] = path;
            push(WatchKind::remove, path);
        } else if (ev.mask & IN_DELETE) {
            push(WatchKind::remove, path);
        } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
            push(WatchKind::modify, path);
        }
    }
};

FolderWatcher::FolderWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because State is complete only here. A moved-from watcher has no State and may only
// be assigned to or destroyed.
FolderWatcher::FolderWatcher(FolderWatcher&&) noexcept = default;
FolderWatcher& FolderWatcher::operator=(FolderWatcher&&) noexcept = default;
FolderWatcher::~FolderWatcher() = default;

std::expected<FolderWatcher, std::string> FolderWatcher::create() {
    auto state = std::make_unique<State>();
    // Without IN_NONBLOCK, read_batch would hang on its last read instead of stopping at EAGAIN.
    state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->fd < 0) {
        int err = errno;
        if (err == EMFILE) return std::unexpected(std::string(kWatchLimitText));
        return std::unexpected(os_error_text(err));
    }
    return FolderWatcher(std::move(state));
}

std::expected<void, std::string> FolderWatcher::watch(const PathKey& key, bool recursive) {
    State& s = *state_;
    const std::string& folder = key.text();
    s.roots.push_back({folder, recursive});
    std::size_t queued = s.queue.size();
    int err = s.add_tree(folder, recursive);
    // add_tree queues nothing but limit errors, so growth means a subfolder got no watch. The call
    // then fails as a whole, and the queued error is cut off again below.
    if (err == 0 && s.queue.size() > queued) err = ENOSPC;  // the table filled up below the folder
    if (err == 0) return {};
    s.roots.pop_back();
    s.drop_folders(folder);
    s.queue.resize(queued);
    if (err == ENOSPC) return std::unexpected(std::string(kWatchLimitText));
    return std::unexpected(os_error_text(err));
}

FolderWatcher::Next FolderWatcher::next(std::chrono::milliseconds timeout, WatchItem& out) {
    State& s = *state_;
    auto take = [&] {
        out = std::move(s.queue.front());
        s.queue.pop_front();
        return Next::item;
    };
    if (!s.queue.empty()) return take();
    if (s.closed) return Next::closed;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without end.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{s.fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        // The remaining time is worked out anew on each turn, so signals do not lengthen the wait.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p.revents & (POLLERR | POLLNVAL))) {
            s.closed = true;
            return s.queue.empty() ? Next::closed : take();
        }
        if (r == 0) return Next::timeout;
        if (!s.read_batch()) s.closed = true;
        if (!s.queue.empty()) return take();
        if (s.closed) return Next::closed;
        // A batch may yield no item, for example only IN_IGNORED records; the wait then goes on
        // for the time that is left.
        if (std::chrono::steady_clock::now() >= until) return Next::timeout;
    }
}

}  // namespace lumarko::platform
