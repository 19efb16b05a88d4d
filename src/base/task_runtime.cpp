// Elastic worker pools behind the async task runtime.
#include "base/task_runtime.h"

#include <pthread.h>

namespace lumarko {

TaskPool::TaskPool(std::string name, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(max_threads) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // No thread is added once stopping_ is set, so the list holds still while it is joined.
    for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // While stopping, the remaining workers take what is queued; a task queued after the last of
    // them has left is dropped unrun (a waiter on its future sees a broken promise).
    if (!stopping_ && idle_ < queue_.size() && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { worker_loop(); });
        pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    } else {
        wake_.notify_one();
    }
}

std::size_t TaskPool::busy() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + running_;
}

void TaskPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping with nothing left
        auto task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        --running_;
    }
}

TaskRuntime::TaskRuntime() : async_("lk-async", 64), blocking_("lk-blocking", 64) {}

}  // namespace lumarko
