// The handle of the running application: shell, task runtime and the registered state.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/shell.h"
#include "lib/task_runtime.h"

namespace lumarko {

struct AppState;

class App {
public:
    explicit App(Shell& shell);
    ~App();

    Shell& shell() { return shell_; }
    TaskRuntime& runtime() { return runtime_; }

    // The state exists only after initialize_app; until then this is null.
    AppState* state() const;
    // Registers the state once; false (and nothing changes) when one is already registered.
    bool register_state(std::shared_ptr<AppState> state);

    void emit(std::string_view event, std::string_view payload_json) { shell_.emit(event, payload_json); }

    // Counts background jobs so front ends can wait until the core is idle.
    class BackgroundWork {
    public:
        explicit BackgroundWork(App& app) : app_(&app) { ++app_->background_; }
        ~BackgroundWork() { if (app_) --app_->background_; }
        BackgroundWork(BackgroundWork&& o) noexcept : app_(o.app_) { o.app_ = nullptr; }
        BackgroundWork(const BackgroundWork&) = delete;
    private:
        App* app_;
    };
    bool idle() const { return background_.load() == 0 && runtime_busy() == 0; }

    // Native menu choices reach the core here (set by the menu handling of the shell).
    std::function<void(App&, std::string_view id)> on_menu;

private:
    std::size_t runtime_busy() const;

    Shell& shell_;
    TaskRuntime runtime_;
    mutable std::mutex state_mutex_;  // guards state_
    std::shared_ptr<AppState> state_;
    std::atomic<long> background_{0};
};

}  // namespace lumarko
