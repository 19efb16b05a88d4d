// The handle of the running application: shell, task runtime and the registered state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/job_context.h"
#include "base/shell.h"
#include "base/task_runtime.h"

namespace lumarko {

struct AppState;

// The job context of the areas: events go to every window through the shell.
class App : public JobContext {
public:
    explicit App(Shell& shell);
    ~App();

    Shell& shell() { return shell_; }
    TaskRuntime& runtime() { return runtime_; }

    // The state exists only after initialize_app; until then this is null.
    AppState* state() const;
    // Registers the state once; false (and nothing changes) when one is already registered.
    bool register_state(std::shared_ptr<AppState> state);
    // An initialize_app call from its dispatch to its answer (`failure`: the text it answered).
    void begin_initialization();
    void end_initialization(std::optional<std::string> failure);
    // The state, once no initialize_app is in flight; else the text the last one failed with
    // (nullopt when none was ever made).
    std::expected<AppState*, std::optional<std::string>> await_state() const;

    void emit(std::string_view event, std::string_view payload_json) override { shell_.emit(event, payload_json); }
    void emit_to(std::string_view window, std::string_view event, std::string_view payload_json) override {
        shell_.emit_to(window, event, payload_json);
    }

    bool idle() const { return background_jobs() == 0 && runtime_busy() == 0; }

    // Native menu choices reach the core here (set by the menu handling of the shell).
    std::function<void(App&, std::string_view id)> on_menu;

private:
    std::size_t runtime_busy() const;

    Shell& shell_;
    TaskRuntime runtime_;
    // Guards state_ and the initialisation record; init_changed_ is notified whenever they change.
    mutable std::mutex state_mutex_;
    mutable std::condition_variable init_changed_;
    std::shared_ptr<AppState> state_;
    int initializing_ = 0;
    std::optional<std::string> init_failure_;
};

}  // namespace lumarko
