// Control and status of the editor preparation and the hooks through which the media runners
// hold its children while it yields and stop them when it is cancelled.
#include <cmath>
#include <csignal>
#include <thread>

#include "base/json/json.h"
#include "editor_prep/internal.h"
#include "media_tools/media_tools.h"
#include "platform/process_handle.h"

namespace lumarko {

using editor_prep::state;

namespace {

using clock = std::chrono::steady_clock;
constexpr auto kActivityWindow = std::chrono::seconds(4);
constexpr auto kWaitStep = std::chrono::milliseconds(75);
constexpr std::string_view kCancelledText = "Vorbereitung abgebrochen";

thread_local bool t_preparation_thread = false;

// Caller holds the lock. A report counts while its age in whole seconds is below 4.
bool user_busy_locked(const editor_prep::PreparationState& s, clock::time_point now) {
    for (const auto& [window, report] : s.activity)
        if (report.busy && now - report.reported_at < kActivityWindow) return true;
    return false;
}

std::optional<pid_t> register_child(platform::Child& child) {
    if (!t_preparation_thread) return std::nullopt;
    // The child is ours and not yet awaited, so its id still names it here.
    auto handle = platform::open_process_handle(child.pid());
    auto& s = state();
    std::lock_guard g(s.lock);
    s.child_process_id = child.pid();
    s.child_handle = handle ? std::move(*handle) : platform::Fd();
    return child.pid();
}

void unregister_child(std::optional<pid_t> id) {
    if (!id) return;
    platform::Fd dropped;
    auto& s = state();
    std::lock_guard g(s.lock);
    if (s.child_process_id != id) return;
    s.child_process_id.reset();
    dropped = std::move(s.child_handle);
}

std::chrono::nanoseconds hold_child_while_paused(platform::Child& child) {
    if (!t_preparation_thread || !preparation_must_yield()) return std::chrono::nanoseconds{0};
    const auto start = clock::now();
    if (!child.suspend()) return std::chrono::nanoseconds{0};
    while (preparation_must_yield() && !is_preparation_cancelled()) std::this_thread::sleep_for(kWaitStep);
    (void)child.resume();
    return clock::now() - start;
}

}  // namespace

namespace editor_prep {

PreparationState& state() {
    static PreparationState s;
    return s;
}

void mark_preparation_thread(bool on) { t_preparation_thread = on; }
bool on_preparation_thread() { return t_preparation_thread; }

void install_preparation_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        PreparationHooks h;
        h.is_preparation_thread = &on_preparation_thread;
        h.register_preparation_child = &register_child;
        h.suspend_child_while_paused = &hold_child_while_paused;
        h.is_preparation_cancelled = &is_preparation_cancelled;
        h.unregister_preparation_child = &unregister_child;
        set_preparation_hooks(h);
    });
}

}  // namespace editor_prep

EditorPreparationStatus editor_preparation_status() {
    auto& s = state();
    std::lock_guard g(s.lock);
    EditorPreparationStatus copy = s.status;
    copy.paused = s.paused;
    copy.waiting_for_user = user_busy_locked(s, clock::now());
    return copy;
}

std::expected<void, std::string> editor_preparation_control(std::string_view action) {
    auto& s = state();
    std::lock_guard g(s.lock);
    if (action == "pause") {
        s.paused = true;
    } else if (action == "resume") {
        s.paused = false;
    } else if (action == "cancel") {
        // Dropped files stay counted in the total; the running child sees the flag at its next poll.
        s.queue.clear();
        if (s.cancel_flag) s.cancel_flag->store(true);
        s.status.stage = "Abbruch angefordert";
    } else {
        return std::unexpected(std::string("Unbekannte Vorbereitungskontrolle"));
    }
    return {};
}

void editor_preparation_activity(std::string_view window, bool busy) {
    auto& s = state();
    std::lock_guard g(s.lock);
    auto it = s.activity.find(window);
    if (it == s.activity.end()) it = s.activity.emplace(std::string(window), editor_prep::ActivityReport{}).first;
    it->second = {busy, clock::now()};
}

std::string serialize_preparation_status(const EditorPreparationStatus& status) {
    return to_compact_json(status).value_or("null");
}

void set_preparation_stage(std::string_view stage) {
    auto& s = state();
    std::lock_guard g(s.lock);
    s.status.stage = stage;
}

void raise_file_percent(double value) {
    double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    auto whole = static_cast<std::uint32_t>(std::floor(v));
    auto& s = state();
    std::lock_guard g(s.lock);
    s.status.file_percent = std::max(s.status.file_percent, whole);
}

bool preparation_must_yield() {
    auto& s = state();
    std::lock_guard g(s.lock);
    return s.paused || user_busy_locked(s, clock::now());
}

bool is_preparation_cancelled() {
    auto& s = state();
    std::lock_guard g(s.lock);
    return !s.cancel_flag || s.cancel_flag->load();
}

std::expected<void, std::string> wait_while_paused() {
    for (;;) {
        bool must_yield = preparation_must_yield();
        bool cancelled = is_preparation_cancelled();
        if (cancelled) return std::unexpected(std::string(kCancelledText));
        if (!must_yield) return {};
        std::this_thread::sleep_for(kWaitStep);
    }
}

void terminate_preparation_process() {
    platform::Fd handle;
    {
        auto& s = state();
        std::lock_guard g(s.lock);
        s.queue.clear();
        if (s.cancel_flag) s.cancel_flag->store(true);
        // Taken over: the child's runner reaps it, and this handle keeps naming it until then.
        handle = std::move(s.child_handle);
        s.child_process_id.reset();
    }
    (void)platform::signal_process_handle(handle, SIGKILL);
}

bool wait_for_preparation_end(std::chrono::milliseconds limit) {
    const auto until = clock::now() + limit;
    for (;;) {
        {
            auto& s = state();
            std::lock_guard g(s.lock);
            if (!s.status.running) return true;
        }
        if (clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace lumarko
