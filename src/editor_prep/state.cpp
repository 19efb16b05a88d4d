// Control and status of the editor preparation and its part in the media runs of its thread:
// their children are held while it yields and stopped when it is cancelled.
#include <cmath>
#include <csignal>
#include <thread>

#include "base/job_context.h"
#include "base/json/json.h"
#include "editor_prep/internal.h"
#include "media_tools/media_tools.h"
#include "platform/process_handle.h"

namespace lumarko {

namespace editor_prep {

namespace {

using clock = std::chrono::steady_clock;
// Lets the windows steer the preparation thread through one locked state. Pausing, cancelling and
// user activity only change that state; the thread and the runs of its children ask for it in
// short steps and then hold, go on or stop. The run yields while it is paused or a window has
// lately reported a busy user, and a cancel ends a pause as well. At shutdown
// terminate_preparation_process comes first and kills the child, then wait_for_preparation_end can
// wait for the run to close.
constexpr auto kActivityWindow = std::chrono::seconds(4);
constexpr auto kWaitStep = std::chrono::milliseconds(75);
constexpr std::string_view kCancelledText = "Vorbereitung abgebrochen";

// Caller holds the lock. A report counts while its age in whole seconds is below 4.
bool user_busy_locked(const PreparationState& s, clock::time_point now) {
    // One busy window is enough. A report runs out by itself, so a window that closes without a
    // last word cannot hold the run for good.
    for (const auto& [window, report] : s.activity)
        if (report.busy && now - report.reported_at < kActivityWindow) return true;
    return false;
}

}  // namespace

PreparationState& state(JobContext& context) { return context.area_state<PreparationState>(); }

std::optional<pid_t> PreparationState::register_child(platform::Child& child) {
    // The child is ours and not yet awaited, so its id still names it here.
    auto handle = platform::open_process_handle(child.pid());
    std::lock_guard g(lock);
    // Id and handle change together under the lock. If no handle could be opened an empty one is
    // stored, so the handle of an earlier child never stands beside the new id.
    child_process_id = child.pid();
    child_handle = handle ? std::move(*handle) : platform::Fd();
    return child.pid();
}

void PreparationState::unregister_child(std::optional<pid_t> id) {
    if (!id) return;
    // Declared before the guard and so destroyed after it: the old handle is closed once the lock
    // is free.
    platform::Fd dropped;
    std::lock_guard g(lock);
    // When the id no longer matches, the entry was taken over by terminate_preparation_process or
    // belongs to another child, and is left alone.
    if (child_process_id != id) return;
    child_process_id.reset();
    dropped = std::move(child_handle);
}

// Returns how long the child stood still, and zero when there was no reason to hold it or it could
// not be suspended. A cancel ends the hold too, and the child is resumed in either case.
std::chrono::nanoseconds PreparationState::hold_while_paused(platform::Child& child) {
    if (!preparation_must_yield(*this)) return std::chrono::nanoseconds{0};
    const auto start = clock::now();
    if (!child.suspend()) return std::chrono::nanoseconds{0};
    while (preparation_must_yield(*this) && !is_preparation_cancelled(*this)) std::this_thread::sleep_for(kWaitStep);
    (void)child.resume();
    return clock::now() - start;
}

bool PreparationState::cancelled() { return is_preparation_cancelled(*this); }

void set_preparation_stage(PreparationState& s, std::string_view stage) {
    std::lock_guard g(s.lock);
    s.status.stage = stage;
}

void raise_file_percent(PreparationState& s, double value) {
    // A NaN passes through clamp unchanged and has no defined integer value, so it is replaced
    // first.
    double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    auto whole = static_cast<std::uint32_t>(std::floor(v));
    std::lock_guard g(s.lock);
    // The percent only rises within a file: after 47 a late report of 45.9 changes nothing.
    // run_editor_preparation sets it back to 0 for the next file.
    s.status.file_percent = std::max(s.status.file_percent, whole);
}

// Takes the lock itself; code that already holds it, such as editor_preparation_status, calls
// user_busy_locked directly.
bool preparation_must_yield(PreparationState& s) {
    std::lock_guard g(s.lock);
    return s.paused || user_busy_locked(s, clock::now());
}

bool is_preparation_cancelled(PreparationState& s) {
    std::lock_guard g(s.lock);
    // No flag means no run, which counts as cancelled, so work outside a run stops instead of
    // going on.
    return !s.cancel_flag || s.cancel_flag->load();
}

std::expected<void, std::string> wait_while_paused(PreparationState& s) {
    for (;;) {
        bool must_yield = preparation_must_yield(s);
        bool cancelled = is_preparation_cancelled(s);
        // Tested before the pause, otherwise a paused run could not be cancelled until someone
        // resumed it.
        if (cancelled) return std::unexpected(std::string(kCancelledText));
        if (!must_yield) return {};
        std::this_thread::sleep_for(kWaitStep);
    }
}

}  // namespace editor_prep

using editor_prep::state;

EditorPreparationStatus editor_preparation_status(JobContext& context) {
    auto& s = state(context);
    std::lock_guard g(s.lock);
    EditorPreparationStatus copy = s.status;
    // Both values are worked out at the time of the question, since activity can run out without
    // anything being written to the status.
    copy.paused = s.paused;
    copy.waiting_for_user = editor_prep::user_busy_locked(s, std::chrono::steady_clock::now());
    return copy;
}

std::expected<void, std::string> editor_preparation_control(JobContext& context, std::string_view action) {
    auto& s = state(context);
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

void editor_preparation_activity(JobContext& context, std::string_view window, bool busy) {
    auto& s = state(context);
    std::lock_guard g(s.lock);
    auto it = s.activity.find(window);
    if (it == s.activity.end()) it = s.activity.emplace(std::string(window), editor_prep::ActivityReport{}).first;
    // Each report renews the time, so a window with a busy user has to repeat it within four
    // seconds to keep the run waiting.
    it->second = {busy, std::chrono::steady_clock::now()};
}

std::string serialize_preparation_status(const EditorPreparationStatus& status) {
    return to_compact_json(status).value_or("null");
}

void terminate_preparation_process(JobContext& context) {
    platform::Fd handle;
    {
        auto& s = state(context);
        std::lock_guard g(s.lock);
        // Emptying the queue and setting the flag under one lock keeps the thread from taking
        // another file after the kill.
        s.queue.clear();
        if (s.cancel_flag) s.cancel_flag->store(true);
        // Taken over: the child's runner reaps it, and this handle keeps naming it until then.
        handle = std::move(s.child_handle);
        // With the id gone, a later unregister_child finds no match and leaves the state as it is.
        s.child_process_id.reset();
    }
    (void)platform::signal_process_handle(handle, SIGKILL);
}

bool wait_for_preparation_end(JobContext& context, std::chrono::milliseconds limit) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + limit;
    auto& s = state(context);
    for (;;) {
        {
            std::lock_guard g(s.lock);
            // Running is cleared just before the closing event is sent, so true means that no file
            // is in work any more, not that the thread has ended.
            if (!s.status.running) return true;
        }
        // The state is looked at before the time, so even a limit of zero gets one true answer if
        // the run is over.
        if (clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace lumarko
