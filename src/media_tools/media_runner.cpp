// The media tool runner: one FFmpeg/FFprobe child under a time budget, a no-data watchdog,
// cancellation and the editor preparation's pause, judged by its exit code.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

using clock = std::chrono::steady_clock;

constexpr std::size_t stderr_capture = 32768;
constexpr std::string_view cancelled_text = "Medienanalyse abgebrochen";
constexpr std::string_view fixed_timeout_text = "Audioverarbeitung hat das Zeitlimit von 180 Sekunden überschritten";
constexpr std::string_view consumer_fault_text = "Audiodaten konnten nicht gelesen werden";

// Set by the preparation's own thread for the length of its run; outlives every run it starts.
thread_local PreparationRuns* t_preparation_runs = nullptr;

}  // namespace

// Remembers the pointer set before, so scopes can nest. `runs` must outlive the scope, and the
// scope must end on the thread that created it, because the pointer is per thread.
PreparationRunScope::PreparationRunScope(PreparationRuns& runs) : earlier_(t_preparation_runs) {
    t_preparation_runs = &runs;
}

PreparationRunScope::~PreparationRunScope() { t_preparation_runs = earlier_; }

PreparationRuns* preparation_runs_of_this_thread() { return t_preparation_runs; }

// Without a preparation on the calling thread, command and control pass through unchanged. With
// one, the child gets idle priority, and the preparation's cancel and pause are joined to those
// the caller set.
platform::RunResult run_tool(platform::ProcessCommand command, platform::RunControl control,
                             platform::OutputReader reader) {
    // Read once and captured by value below, so the callbacks do not depend on which thread calls
    // them.
    PreparationRuns* const preparation = t_preparation_runs;
    if (preparation) {
        command.idle_priority = true;
        // A cancelled run still waits for its child and readers: a consumer may hold
        // references into its caller's frame (the waveform's does).
        auto earlier_cancel = std::move(control.also_cancelled);
        // Either source is enough to cancel. The caller's function may be empty, so it is tested
        // before the call.
        control.also_cancelled = [earlier_cancel, preparation] {
            return preparation->cancelled() || (earlier_cancel && earlier_cancel());
        };
        auto earlier_pause = std::move(control.pause);
        // Both pauses get their turn, the preparation's first, and their times are added: holds of
        // 2 s and 1 s report 3 s.
        control.pause = [earlier_pause, preparation](platform::Child& c) {
            return preparation->hold_while_paused(c) + (earlier_pause ? earlier_pause(c) : std::chrono::nanoseconds{0});
        };
    }
    auto spawned = platform::Child::spawn(command);
    // A child that never started is not registered, so there is nothing to undo on this path.
    if (!spawned) {
        platform::RunResult r;
        r.started = false;
        r.error = spawned.error();
        return r;
    }
    auto child = std::make_shared<platform::Child>(std::move(*spawned));
    std::optional<pid_t> prep_id;
    // The child is registered just for the length of run_child and taken out once that returns.
    if (preparation) prep_id = preparation->register_child(*child);
    auto result = platform::run_child(child, control, std::move(reader));
    if (preparation) preparation->unregister_child(prep_id);
    return result;
}

// Runs the tool with both outputs piped, hands stdout to the consumer and turns the outcome into
// one result. Causes are tested in order: not started, cancelled, failed or timed out, reader
// fault, the consumer's own error, and last the exit code.
std::expected<void, std::string> run_with_watchdog_raw(platform::ProcessCommand command, std::chrono::nanoseconds budget,
                                                       CancelFlag cancel, std::shared_ptr<DataWatchdog> watchdog,
                                                       RawConsumer consumer, WatchdogSettings settings) {
    command.stdout_mode = platform::Stdio::pipe;
    command.stderr_mode = platform::Stdio::pipe;
    platform::RunControl control;
    control.budget = budget;
    if (settings.budget_now) control.budget_now = [f = settings.budget_now] { return std::optional(f()); };
    control.also_cancelled = settings.also_cancelled;
    // A raw pointer: the `cancel` parameter keeps the flag alive until the run has returned.
    control.cancel = cancel.get();
    control.poll = settings.poll;
    control.stderr_limit = stderr_capture;
    // Only with a watchdog is there a limit on silence; without one, the time budget alone ends a
    // slow run.
    if (watchdog) {
        control.last_data = [watchdog] { return watchdog->last(); };
        control.idle_limit = settings.idle_limit;
    }
    // Shared with the reader callback, which stores the consumer's result here. It starts out as
    // success, so it says nothing until the consumer has returned.
    auto consumed = std::make_shared<std::expected<void, std::string>>();
    auto run = run_tool(std::move(command), std::move(control),
                        [consumed, consumer = std::move(consumer)](platform::Fd fd) {
                            *consumed = consumer(std::move(fd));
                        });
    // Written before any return, so the caller gets a report for every outcome; a tool that did
    // not start is reported as failed.
    if (settings.end_report) *settings.end_report = run.started ? run.end : platform::RunEnd::failed;
    if (!run.started) return std::unexpected(run.error);
    switch (run.end) {
        case platform::RunEnd::cancelled: return std::unexpected(std::string(cancelled_text));
        case platform::RunEnd::failed: return std::unexpected(run.error);
        case platform::RunEnd::timed_out: {
            if (!watchdog) return std::unexpected(std::string(fixed_timeout_text));
            // Asks budget_now again if it is set, so the message names the budget in force now and
            // not the one at the start.
            long long secs = std::chrono::duration_cast<std::chrono::seconds>(
                                 settings.budget_now ? settings.budget_now() : budget).count();
            return std::unexpected(fmt::format(
                "Medienanalyse liefert seit mindestens 180 Sekunden keine Daten mehr (Laufzeitbudget: {} Sekunden). "
                "Bitte die Verbindung zum Laufwerk prüfen.",
                secs));
        }
        case platform::RunEnd::exited: break;
    }
    // Must precede the test of `consumed`, which could still hold its initial success after a
    // reader fault.
    if (run.reader_fault) return std::unexpected(std::string(consumer_fault_text));
    // The consumer's own failure wins over the broken-pipe exit that follows when it stops reading.
    if (!*consumed) return std::unexpected(consumed->error());
    // With an exit_report, a non-zero exit code is not an error here: the caller receives code and
    // stderr and must judge them itself.
    if (settings.exit_report) {
        settings.exit_report->code = run.exit_code;
        settings.exit_report->err = run.err;
    } else if (run.exit_code != 0) {
        return std::unexpected(fmt::format("Audioverarbeitung fehlgeschlagen: {}", ffmpeg_error_text(run.err)));
    }
    return {};
}

// Reads to the end of the output or up to `limit` bytes. Reaching the limit is no error, and the
// result does not show whether more would have followed. With a limit of 10000, a first full read
// of 8192 leaves at most 1808 for the next.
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

// Reads to the end and keeps only the byte count, so the child cannot stall on a full pipe.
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

// Reads lines that begin with a time, followed by comma-separated fields. Times are kept relative
// to window_start: for a window from 10 with length 5, "12.5,K_" adds 2.5 to times, "13,__" only
// moves last_time to 3, and 15 lies outside.
std::function<std::expected<KeyframeListing, std::string>(platform::Fd)> keyframe_listing_consumer(
    std::shared_ptr<DataWatchdog> watchdog, double window_start, double window_length) {
    return [watchdog, window_start, window_length](platform::Fd fd) -> std::expected<KeyframeListing, std::string> {
        constexpr std::size_t max_times = 2'000'000;
        KeyframeListing listing;
        // Holds the unfinished line between reads, as a read can end in the middle of one.
        std::string pending;
        char buf[8192];
        auto handle_line = [&](std::string_view line) -> std::expected<void, std::string> {
            if (!check_utf8(line).valid) return std::unexpected(std::string("FFprobe lieferte keinen gültigen UTF-8-Text"));
            // Stamped for each valid line, before any filtering: a line outside the window still
            // proves that the tool is delivering data.
            if (watchdog) watchdog->stamp();
            auto comma = line.find(',');
            std::string_view first = line.substr(0, comma);
            double value = 0;
            auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), value);
            // A line without a plain number in front is skipped, not treated as an error.
            if (ec != std::errc() || ptr != first.data() + first.size() || first.empty()) return {};
            double t = value - window_start;
            // A time up to a microsecond before the window still counts, for rounding, and is
            // raised to 0 below. The end is exclusive, and the negated comparison also rejects a
            // window_length that is not a number.
            if (!std::isfinite(t) || t < -0.000001 || !(t < window_length)) return {};
            t = std::max(t, 0.0);
            if (listing.times.size() >= max_times)
                return std::unexpected(std::string("Zu viele Schnittpunkte in dieser Videodatei"));
            // Covers frames without a K too. The maximum is taken so that lines out of time order
            // cannot move it back.
            listing.last_time = listing.last_time ? std::max(*listing.last_time, t) : t;
            std::string_view rest = line;
            while (true) {
                auto c = rest.find(',');
                std::string_view field = rest.substr(0, c);
                // The first field with a K settles it; the break keeps one line from adding its
                // time twice.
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
            pending.append(buf, *got);
            std::size_t pos = 0;
            for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', pos)) {
                // A view into `pending`, which therefore must not change until the loop is done;
                // the handled lines are erased in one go afterwards.
                std::string_view line(pending.data() + pos, nl - pos);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (auto r = handle_line(line); !r) return std::unexpected(r.error());
                pos = nl + 1;
            }
            pending.erase(0, pos);
        }
        // The last line may come without a newline and still counts.
        if (!pending.empty()) {
            if (auto r = handle_line(pending); !r) return std::unexpected(r.error());
        }
        return listing;
    };
}

}  // namespace lumarko
