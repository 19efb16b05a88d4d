// One change of a file at a time. Whoever changes a file on disk together with its row (a turn,
// a move, a rename, the trash) holds the lock of its path; a folder's lock covers every path
// below it. A second change of the same file waits for the first to end instead of working on
// what the first is about to replace.
#pragma once

#include <vector>

#include "base/path_key.h"

namespace lumarko {

class PathLock {
public:
    PathLock() = default;
    PathLock(PathLock&& o) noexcept : keys_(std::move(o.keys_)) { o.keys_.clear(); }
    PathLock& operator=(PathLock&&) = delete;
    PathLock(const PathLock&) = delete;
    ~PathLock();

private:
    friend PathLock lock_paths(std::vector<PathKey> keys);
    std::vector<PathKey> keys_;
};

// Takes every path at once (waiting while another thread holds one of them, one inside them
// or one they lie in), so two callers never wait on each other. A thread may take paths it
// already holds again.
PathLock lock_paths(std::vector<PathKey> keys);

}  // namespace lumarko
