// The held paths of the process: one table behind one mutex; a release wakes every waiter,
// which then checks its own paths again.
#include "base/path_locks.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace lumarko {

namespace {

struct Holder {
    std::thread::id thread;
    int count = 0;
};

std::mutex table_mutex;
std::condition_variable table_changed;
std::map<PathKey, Holder> held;  // guarded by table_mutex

// Whether another thread holds the key, a path below it or a folder above it.
bool taken_by_other(const PathKey& key, std::thread::id me) {
    for (const auto& [path, holder] : held)
        if (holder.thread != me && (key.is_within(path) || path.is_within(key))) return true;
    return false;
}

}  // namespace

PathLock lock_paths(std::vector<PathKey> keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    const auto me = std::this_thread::get_id();
    std::unique_lock g(table_mutex);
    table_changed.wait(g, [&] {
        return std::none_of(keys.begin(), keys.end(), [&](const PathKey& k) { return taken_by_other(k, me); });
    });
    for (const auto& k : keys) {
        Holder& h = held[k];
        h.thread = me;
        ++h.count;
    }
    PathLock lock;
    lock.keys_ = std::move(keys);
    return lock;
}

PathLock::~PathLock() {
    if (keys_.empty()) return;
    {
        std::lock_guard g(table_mutex);
        for (const auto& k : keys_) {
            auto it = held.find(k);
            if (it != held.end() && --it->second.count == 0) held.erase(it);
        }
    }
    table_changed.notify_all();
}

}  // namespace lumarko
