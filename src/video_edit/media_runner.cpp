// The media tool runner: one FFmpeg/FFprobe child under a time budget, a no-data watchdog,
// cancellation and the editor preparation's pause, judged by its exit code.
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "video_edit/video_edit.h"

namespace lumarko {

namespace {

using clock = std::chrono::steady_clock;

// Upper limit in bytes for the error output kept per run.
constexpr std::size_t stderr_capture = 32768;
constexpr std::string_view cancelled_text = "Medienanalyse abgebrochen";
constexpr std::string_view fixed_timeout_text = "Audioverarbeitung hat das Zeitlimit von 180 Sekunden überschritten";
constexpr std::string_view consumer_fault_text = "Audiodaten konnten nicht gelesen werden";

std::mutex hooks_mutex;
PreparationHooks hooks;  // guarded by hooks_mutex; copied once per run

// What one reader thread hands back; `fault` marks a thread that ended by an exception.
struct ConsumerResult {
    std::expected<void, std::string> value;
    bool fault = false;
};

}  // namespace

// Affects runs started afterwards; a run in progress keeps the copy it took at its start.
void set_preparation_hooks(const PreparationHooks& h) {
    std::lock_guard g(hooks_mutex);
    hooks = h;
}

// Hands out a copy so that the hooks are called without the lock held.
PreparationHooks current_preparation_hooks() {
    std::lock_guard g(hooks_mutex);
    return hooks;
}

// Blocks until the child has ended and both readers are done, except when the preparation thread
// is cancelled. One thread feeds stdout to the consumer, another collects stderr, and this thread
// polls for pause, cancel, exit and time limits. The consumer takes over the stdout descriptor.
std::expected<void, std::string> run_with_watchdog_raw(platform::ProcessCommand command, std::chrono::nanoseconds budget,
                                                       CancelFlag cancel, std::shared_ptr<DataWatchdog> watchdog,
                                                       RawConsumer consumer, WatchdogSettings settings) {
    const PreparationHooks h = current_preparation_hooks();
    const bool on_preparation = h.is_preparation_thread && h.is_preparation_thread();
    if (on_preparation) command.idle_priority = true;
    command.stdout_mode = platform::Stdio::pipe;
    command.stderr_mode = platform::Stdio::pipe;

    auto spawned = platform::Child::spawn(command);
    if (!spawned) return std::unexpected(spawned.error());
    // Shared because after a cancelled preparation a detached thread still waits for the child
    // when this call has returned.
    auto child = std::make_shared<platform::Child>(std::move(*spawned));
    std::optional<pid_t> prep_id;
    if (h.register_preparation_child) prep_id = h.register_preparation_child(*child);

    // Both pipes are read while the child runs, so a chatty child never stalls on a full pipe.
    auto out_result = std::make_shared<ConsumerResult>();
    // Shared with the reader threads, which can outlive this call when they are detached.
    auto err_text = std::make_shared<std::string>();
    std::thread out_thread, err_thread;
    try {
        out_thread = std::thread([out_result, consumer = std::move(consumer), fd = child->take_stdout()]() mutable {
            try {
                out_result->value = consumer(std::move(fd));
            } catch (...) {
                // An exception must not leave the thread function, since that would end the whole
                // process.
                out_result->fault = true;
            }
        });
        err_thread = std::thread([err_text, fd = child->take_stderr()]() mutable {
            try {
                *err_text = platform::read_to_end_capped(std::move(fd), stderr_capture);
            } catch (...) {
                // Losing the error output does not fail the run; it only leaves the message empty.
                err_text->clear();
            }
        });
    } catch (const std::system_error& e) {
        // No reader thread: the child is stopped and awaited rather than left running.
        child->kill();
        (void)child->wait();
        // If the first thread could not start there is nothing to join; if only the second failed,
        // killing the child lets the first reader reach the end of its pipe.
        if (out_thread.joinable()) out_thread.join();
        if (h.unregister_preparation_child) h.unregister_preparation_child(prep_id);
        return std::unexpected(std::string(e.what()));
    }

    const auto start = clock::now();
    std::chrono::nanoseconds paused{0};
    std::optional<std::string> stop_text;
    std::optional<int> exit_code;
    bool cancelled = false;

    // The order matters: a pause is accounted for before the limits are tested, and a child that
    // has already ended is taken as finished before a timeout can apply.
    for (;;) {
        std::chrono::nanoseconds paused_now{0};
        if (h.suspend_child_while_paused) paused_now = h.suspend_child_while_paused(*child);
        // Paused time does not use up the budget: after 200 s with 50 s of pause the run counts as
        // 150 s old.
        paused += paused_now;
        // A stopped child writes nothing, so the pause must not count as silence.
        if (paused_now.count() != 0 && watchdog) watchdog->stamp();
        // The preparation's cancel reaches only children started on its own thread, while the
        // caller's flag works on any thread.
        if ((on_preparation && h.is_preparation_cancelled && h.is_preparation_cancelled()) ||
            (cancel && cancel->load())) {
            cancelled = true;
            break;
        }
        auto status = child->try_wait();
        if (!status) {
            child->kill();
            (void)child->wait();
            stop_text = status.error();
            break;
        }
        // The inner optional is empty as long as the child is still running.
        if (*status) {
            exit_code = **status;
            break;
        }
        auto active = clock::now() - start - paused;
        if (active.count() < 0) active = clock::duration::zero();
        bool over_budget = active >= budget;
        auto idle = watchdog ? clock::now() - watchdog->last() : active;
        // Both limits must be passed. A scan with a budget of 1260 s that sent a line a moment ago
        // goes on beyond it. Without a watchdog idle equals the active time, so the larger of the
        // two limits decides.
        if (over_budget && idle >= settings.idle_limit) {
            child->kill();
            (void)child->wait();
            if (watchdog) {
                long long secs = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
                stop_text = fmt::format(
                    "Medienanalyse liefert seit mindestens 180 Sekunden keine Daten mehr (Laufzeitbudget: {} Sekunden). "
                    "Bitte die Verbindung zum Laufwerk prüfen.",
                    secs);
            } else {
                stop_text = std::string(fixed_timeout_text);
            }
            break;
        }
        std::this_thread::sleep_for(settings.poll);
    }

    if (cancelled) {
        child->kill();
        if (on_preparation) {
            // The preparation goes on at once; a background thread waits for the child and readers.
            std::thread([child, t1 = std::move(out_thread), t2 = std::move(err_thread)]() mutable {
                (void)child->wait();
                // The readers end once the killed child's pipes are closed; the lambda holds the
                // child until both are joined.
                t1.join();
                t2.join();
            }).detach();
            if (h.unregister_preparation_child) h.unregister_preparation_child(prep_id);
            return std::unexpected(std::string(cancelled_text));
        }
        (void)child->wait();
        stop_text = std::string(cancelled_text);
    }

    // The consumer's result is written without a lock, so it may be read only after this join.
    out_thread.join();
    std::expected<void, std::string> result;
    if (out_result->fault) {
        // The error output is not needed for this result, and the thread owns its share of the
        // buffer, so nothing waits for it.
        err_thread.detach();
        result = std::unexpected(std::string(consumer_fault_text));
    } else {
        err_thread.join();
        // The reason for stopping comes first, because killing the child can also upset the
        // consumer and the exit code.
        if (stop_text) {
            result = std::unexpected(*stop_text);
        } else if (!out_result->value) {
            // The consumer's own failure wins over the broken-pipe exit that follows when it
            // stops reading.
            result = std::unexpected(out_result->value.error());
        } else if (settings.exit_report) {
            // A caller that asks for a report judges the exit code itself, so a non-zero code is
            // not an error here.
            settings.exit_report->code = exit_code.value_or(0);
            settings.exit_report->err = *err_text;
        } else if (exit_code && *exit_code != 0) {
            result = std::unexpected(fmt::format("Audioverarbeitung fehlgeschlagen: {}", lossy_utf8_trimmed(*err_text)));
        }
    }
    if (h.unregister_preparation_child) h.unregister_preparation_child(prep_id);
    return result;
}

// Keeps at most limit bytes: with 10000 the second read asks for no more than 1808. Reaching the
// limit ends the reading without an error.
std::function<std::expected<std::string, std::string>(platform::Fd)> collect_consumer(std::size_t limit) {
    return [limit](platform::Fd fd) -> std::expected<std::string, std::string> {
        std::string data;
        char buf[8192];
        while (data.size() < limit) {
            auto got = platform::read_some(fd.get(), buf, std::min(sizeof buf, limit - data.size()));
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            data.append(buf, *got);
        }
        return data;  // dropping fd closes our end
    };
}

// Reads and discards everything so that the child can run to its end, and returns the number of
// bytes.
std::function<std::expected<std::size_t, std::string>(platform::Fd)> drain_consumer() {
    return [](platform::Fd fd) -> std::expected<std::size_t, std::string> {
        std::size_t total = 0;
        char buf[8192];
        for (;;) {
            auto got = platform::read_some(fd.get(), buf, sizeof buf);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) return total;
            total += *got;
        }
    };
}

// Reads lines of time and flags as they arrive and keeps those from window_start on, for
// window_length seconds, shifted so that the window starts at 0. Times stay in arrival order;
// finish_cut_points sorts them.
std::function<std::expected<KeyframeListing, std::string>(platform::Fd)> keyframe_listing_consumer(
    std::shared_ptr<DataWatchdog> watchdog, double window_start, double window_length) {
    return [watchdog, window_start, window_length](platform::Fd fd) -> std::expected<KeyframeListing, std::string> {
        constexpr std::size_t max_times = 2'000'000;
        KeyframeListing listing;
        std::string pending;
        char buf[8192];
        auto handle_line = [&](std::string_view line) -> std::expected<void, std::string> {
            // Stamped before parsing, so a line that is skipped below still shows that the tool is
            // alive.
            if (watchdog) watchdog->stamp();
            auto comma = line.find(',');
            std::string_view first = line.substr(0, comma);
            double value = 0;
            auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), value);
            // Lines without a plain number in front, such as "N/A", are skipped and do not fail
            // the scan.
            if (ec != std::errc() || ptr != first.data() + first.size() || first.empty()) return {};
            double t = value - window_start;
            // Allows a microsecond of rounding before the window: with a start of 1.5, a packet at
            // 1.4999995 is kept and raised to 0 below. Its end is exclusive.
            if (!std::isfinite(t) || t < -0.000001 || !(t < window_length)) return {};
            t = std::max(t, 0.0);
            if (listing.times.size() >= max_times)
                return std::unexpected(std::string("Zu viele Schnittpunkte in dieser Videodatei"));
            // Packets come in decoding order, where presentation times can go back, so the largest
            // is kept rather than the latest read.
            listing.last_time = listing.last_time ? std::max(*listing.last_time, t) : t;
            std::string_view rest = line;
            while (true) {
                auto c = rest.find(',');
                std::string_view field = rest.substr(0, c);
                // "4.000000,K__" has the flag in its second field. The loop stops at the first
                // hit, so a line adds its time at most once.
                if (field.find('K') != std::string_view::npos) {
                    listing.times.push_back(t);
                    break;
                }
                if (c == std::string_view::npos) break;
                rest.remove_prefix(c + 1);
            }
            return {};
        };
        for (;;) {
            auto got = platform::read_some(fd.get(), buf, sizeof buf);
            if (!got) return std::unexpected(got.error());
            if (*got == 0) break;
            // A read can end in the middle of a line, so the rest waits here: "1.0" and then
            // "0,K__" with a line end are handled as one line.
            pending.append(buf, *got);
            std::size_t pos = 0;
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', pos)) {
                // A view into pending, which therefore must not change until the loop is done; the
                // handled lines are erased together afterwards.
                std::string_view line(pending.data() + pos, nl - pos);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (auto r = handle_line(line); !r) return std::unexpected(r.error());
                pos = nl + 1;
            }
            pending.erase(0, pos);
        }
        // The last line may come without a line end.
        if (!pending.empty()) {
            if (auto r = handle_line(pending); !r) return std::unexpected(r.error());
        }
        return listing;
    };
}

}  // namespace lumarko
