// The one child-process layer of the program: every child (FFmpeg, FFprobe, ssh, exiftool, curl …)
// is started here with posix_spawn, waited on through a pidfd and stopped or paused by signal.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lumarko::platform {

// An owned file descriptor, closed when dropped.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { int f = fd_; fd_ = -1; return f; }
    void reset();

private:
    int fd_ = -1;
};

enum class Stdio { null, pipe };

struct ProcessCommand {
    std::filesystem::path program;  // absolute path; no PATH search happens here
    std::vector<std::string> args;  // without the program name
    Stdio stdin_mode = Stdio::null;
    Stdio stdout_mode = Stdio::pipe;
    Stdio stderr_mode = Stdio::pipe;
    bool idle_priority = false;  // SCHED_IDLE and nice 19
    int nice = 0;                // a lower CPU priority (0–19) for work that must yield; idle goes below it
    bool own_session = false;    // setsid instead of a process group: no terminal, no hang-up from ours

    ProcessCommand& arg(std::string a) { args.push_back(std::move(a)); return *this; }
};

// How long a child and its group get to end after SIGTERM before SIGKILL follows.
inline constexpr std::chrono::milliseconds kStopGrace{1500};

// A started child, the leader of a process group of its own (so a tool wrapper's own children
// are reached too). Dropping a child that was not waited for stops and reaps it, so no child is
// ever left running or unawaited. Once the child has ended, whatever is left of its group is
// killed before the child is reaped: nothing can then hold its pipes open.
class Child {
public:
    static std::expected<Child, std::string> spawn(const ProcessCommand& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    Fd take_stdin() { return std::move(in_); }
    Fd take_stdout() { return std::move(out_); }
    Fd take_stderr() { return std::move(err_); }

    // Exit code once the child has ended (128 + signal number when a signal ended it).
    std::expected<std::optional<int>, std::string> try_wait();
    // Waits at most `limit` (forever when absent).
    std::expected<std::optional<int>, std::string> wait_for(std::optional<std::chrono::milliseconds> limit);
    std::expected<int, std::string> wait();

    bool kill();     // SIGKILL to the group; false when the signal could not be sent
    // SIGTERM to the group, SIGKILL after `grace`, then reaped. Answers the exit code.
    std::expected<int, std::string> stop(std::chrono::milliseconds grace = kStopGrace);
    bool suspend();  // SIGSTOP
    bool resume();   // SIGCONT
    bool ended() const { return exit_code_.has_value(); }
    // Gives the child up: it is never stopped, its group is left alone (whatever it started
    // goes on), and a thread reaps it once it ends. Answers its process id.
    pid_t detach();

private:
    friend class Spawner;
    Child() = default;
    static std::expected<Child, std::string> spawn_here(const ProcessCommand& command);
    void drop();

    pid_t pid_ = -1;
    Fd pidfd_;
    Fd in_;
    Fd out_;
    Fd err_;
    std::optional<int> exit_code_;
};

// Starts a child in a session of its own with its standard streams on /dev/null and lets it
// run on: it is never stopped by us, only reaped once it ends. Answers its process id.
std::expected<pid_t, std::string> spawn_detached(ProcessCommand command);
// Reaps a child started elsewhere (GIO's launch of a desktop entry) once it ends, as detach does.
void reap_detached(pid_t pid);

// Waits at most `limit` for the process with this id (any process, not only a child) to end:
// true once it has ended or when there is no such process, false when it still runs.
std::expected<bool, std::string> wait_for_process_end(std::uint64_t pid, std::chrono::milliseconds limit);

// ---- Running a child to its end ----

enum class RunEnd { exited, cancelled, timed_out, failed };

// What may end a run before the child does. Every run is polled at `poll`.
struct RunControl {
    // Time the child may run, not counting time it was held paused.
    std::optional<std::chrono::nanoseconds> budget;
    // Asked at each poll in place of `budget` when set: for a budget learnt while the child runs.
    std::function<std::optional<std::chrono::nanoseconds>()> budget_now;
    const std::atomic<bool>* cancel = nullptr;
    std::function<bool()> also_cancelled;  // a second source of cancels (may be empty)
    // The no-data watchdog: with it, a run over its budget is ended only once no data has come
    // for `idle_limit` (the reader stamps the time of its last data).
    std::function<std::chrono::steady_clock::time_point()> last_data;
    std::chrono::nanoseconds idle_limit{0};
    // Called once per poll; holds the child while the caller is paused and answers for how long.
    std::function<std::chrono::nanoseconds(Child&)> pause;
    std::chrono::milliseconds poll{25};
    std::chrono::milliseconds grace = kStopGrace;
    // A cancelled run answers at once; stopping the child and joining its readers goes on behind.
    bool answer_cancel_at_once = false;
    std::size_t stderr_limit = 32768;
    // Reads standard error in place of keeping its first `stderr_limit` bytes (may be empty).
    std::function<std::string(Fd)> stderr_reader;
};

struct RunResult {
    RunEnd end = RunEnd::failed;
    int exit_code = -1;       // exited: the child's exit code
    std::string error;        // failed: the system's text
    std::string err;          // the first bytes of standard error (when it was a pipe)
    bool reader_fault = false;  // the output reader ended by an exception
    bool started = true;
};

// Reads a child's standard output on a thread of its own while the child runs.
using OutputReader = std::function<void(Fd)>;

// Supervises a started child to its end: both pipes are read while it runs (standard output by
// `reader`, else drained), the budget, cancel and watchdog are checked every poll, and a run
// that is ended early stops the child's whole group. No reader thread outlives the group.
RunResult run_child(std::shared_ptr<Child> child, const RunControl& control, OutputReader reader = {});
// Starts the command and runs it; a start that fails is RunEnd::failed with the system's text
// and `started` false.
RunResult run_command(const ProcessCommand& command, const RunControl& control, OutputReader reader = {});

// Reads up to `n` bytes; 0 at the end of the stream; EINTR is retried.
std::expected<std::size_t, std::string> read_some(int fd, char* buf, std::size_t n);
// Reads to the end and keeps at most the first `limit` bytes (the rest is read and dropped).
// A read failure ends the reading like the end of the stream.
std::string read_to_end_capped(Fd fd, std::size_t limit);

// A bare name looked up in the absolute folders of PATH; a name holding "/" is taken as it is.
// Only executable regular files count.
std::expected<std::filesystem::path, std::string> find_program(std::string_view name);

// The German text for an errno value.
std::string system_error_text(int err);
// The same with its number: "<text> (Fehlercode <n>)", the form of file errors in answers.
std::string os_error_text(int err);

// SIGPIPE is ignored in the program (a closed pipe or socket gives EPIPE instead of a kill);
// children get the default back. Safe to call repeatedly.
void ignore_sigpipe();

}  // namespace lumarko::platform
