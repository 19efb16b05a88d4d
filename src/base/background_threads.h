// The threads a running program starts beside its task pools (a late render, the editor
// preparation, start-up's timed requests): each is joined before the program's state goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace lumarko {

class BackgroundThreads {
public:
    BackgroundThreads() = default;
    ~BackgroundThreads() { join_all(); }
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

    // Runs `work` on a thread of its own. Throws std::system_error as std::thread does, and
    // also once join_all has begun: nothing may start after the owner has begun to end. On a
    // throw `work` is left as it was, so the caller may still run it itself.
    void start(std::move_only_function<void()>&& work);

    // Set once join_all has begun; long work looks at it between its steps.
    bool stopping() const { return stopping_.load(); }
    // A timed wait of such a thread: false, and at once, when join_all has begun.
    bool pause(std::chrono::milliseconds time);

    // Refuses new threads and joins every one started, also those started meanwhile.
    void join_all();

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void join_ended_locked();

    std::mutex mutex_;  // guards threads_; stopping_ is set under it, so pause() cannot miss it
    std::condition_variable stop_changed_;
    std::list<Entry> threads_;
    std::atomic<bool> stopping_{false};
};

}  // namespace lumarko
