// Folder change notification over inotify: one descriptor per watcher and one kernel watch per
// folder of the tree, so events carry full paths below the folder's key.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/path_key.h"

namespace lumarko::platform {

inline constexpr std::string_view kWatchLimitText =
    "Das Systemlimit für Ordnerüberwachungen ist erreicht (fs.inotify.max_user_watches).";

enum class WatchKind { any, access, create, modify, remove, other };

struct WatchEvent {
    WatchKind kind = WatchKind::any;
    std::vector<std::string> paths;
    bool rescan = false;  // the kernel dropped notifications: the tree must be looked at again
};
struct WatchError {
    std::string message;
};
using WatchItem = std::variant<WatchEvent, WatchError>;

class FolderWatcher {
public:
    static std::expected<FolderWatcher, std::string> create();
    FolderWatcher(FolderWatcher&&) noexcept;
    FolderWatcher& operator=(FolderWatcher&&) noexcept;
    ~FolderWatcher();

    // Watches the folder and, when recursive, every folder below it; links are never followed
    // and folders whose names begin with "." are left out. Fails only for the folder itself.
    std::expected<void, std::string> watch(const PathKey& folder, bool recursive);

    enum class Next { item, timeout, closed };
    // Waits at most `timeout` for the next notification. A new folder is watched before its
    // create event is handed out, so a look into it sees everything the watch may have missed.
    Next next(std::chrono::milliseconds timeout, WatchItem& out);

private:
    struct State;
    explicit FolderWatcher(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumarko::platform
