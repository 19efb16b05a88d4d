// Starting and joining the program's own threads.
#include "base/background_threads.h"

#include <system_error>

namespace lumarko {

void BackgroundThreads::join_ended_locked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->ended->load()) {
            it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundThreads::start(std::move_only_function<void()>&& work) {
    std::lock_guard lock(mutex_);
    if (stopping_.load()) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    // Threads that have ended are joined here, so a long-running program keeps no list of them.
    join_ended_locked();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto box = std::make_shared<std::move_only_function<void()>>(std::move(work));
    std::thread thread;
    try {
        thread = std::thread([box, ended] {
            struct MarkEnded {
                std::atomic<bool>& flag;
                ~MarkEnded() { flag.store(true); }
            } mark{*ended};
            (*box)();
            *box = nullptr;  // the work's captures go before the thread counts as ended
        });
    } catch (...) {
        work = std::move(*box);
        throw;
    }
    threads_.push_back({std::move(thread), std::move(ended)});
}

bool BackgroundThreads::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return !stop_changed_.wait_for(lock, time, [this] { return stopping_.load(); });
}

void BackgroundThreads::join_all() {
    {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    stop_changed_.notify_all();
    for (;;) {
        std::list<Entry> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(threads_);
        }
        if (taken.empty()) return;
        for (Entry& e : taken) e.thread.join();
    }
}

}  // namespace lumarko
