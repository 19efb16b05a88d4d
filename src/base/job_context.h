// What an area's background work sees of the running program: events to the windows, the
// counter that tells front ends the core is still busy, the program's media caches, the state
// its areas keep and the services it lends them.
#pragma once

#include <atomic>
#include <string_view>

#include "base/area_states.h"
#include "base/background_threads.h"
#include "base/media_caches.h"
#include "base/services.h"

namespace lumarko {

class JobContext {
public:
    virtual ~JobContext() = default;

    // Payload is JSON text. emit_to targets one window label.
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;
    virtual void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) = 0;

    // Held for the life of one background job, so front ends can wait until the core is idle.
    class BackgroundWork {
    public:
        explicit BackgroundWork(JobContext& context) : counter_(&context.background_) { ++*counter_; }
        ~BackgroundWork() { if (counter_) --*counter_; }
        BackgroundWork(BackgroundWork&& o) noexcept : counter_(o.counter_) { o.counter_ = nullptr; }
        BackgroundWork(const BackgroundWork&) = delete;
        BackgroundWork& operator=(const BackgroundWork&) = delete;
        BackgroundWork& operator=(BackgroundWork&&) = delete;

    private:
        std::atomic<long>* counter_;
    };

    // Owned here so that each running program (and each test's context) has its own.
    MediaCaches& media_caches() { return media_caches_; }
    template <class T>
    T& area_state() { return area_states_.get<T>(); }
    Services& services() { return services_; }
    const Services& services() const { return services_; }
    // Threads of the context's work beside the task pools. The context's owner joins them
    // before the state they use goes (App does in its destructor).
    BackgroundThreads& threads() { return threads_; }

protected:
    long background_jobs() const { return background_.load(); }

private:
    std::atomic<long> background_{0};
    MediaCaches media_caches_;
    AreaStates area_states_;
    Services services_;
    // Last, so a context that does not join them itself joins them before the rest goes.
    BackgroundThreads threads_;
};

}  // namespace lumarko
