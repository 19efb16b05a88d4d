// The async task runtime: a pool for asynchronous commands and a pool for their blocking work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumarko {

// An elastic pool: a task never waits for a busy worker while fewer than `max_threads` exist,
// so a command that blocks for a minute (a dialog, the catalogue switch guard) starves nothing.
class TaskPool {
public:
    TaskPool(std::string name, std::size_t max_threads);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> task);
    std::size_t busy() const;  // queued plus running tasks
    // Runs what is queued, then joins every worker. Called by the destructor.
    void shutdown();

private:
    void worker_loop();

    std::string name_;
    std::size_t max_threads_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

class TaskRuntime {
public:
    TaskRuntime();

    void spawn(std::function<void()> task) { async_.post(std::move(task)); }

    template <class F>
    auto blocking(F&& fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = job->get_future();
        blocking_.post([job] { (*job)(); });
        return fut;
    }

    // Runs `fn` on the blocking pool and waits for it: the usual step of an async command.
    template <class F>
    auto run_blocking(F&& fn) -> decltype(fn()) {
        return blocking(std::forward<F>(fn)).get();
    }

    std::size_t busy() const { return async_.busy() + blocking_.busy(); }

    // Lets every queued and running task end and joins the workers; a task posted later is dropped.
    void shutdown() {
        async_.shutdown();
        blocking_.shutdown();
    }

private:
    TaskPool async_;
    TaskPool blocking_;
};

}  // namespace lumarko
