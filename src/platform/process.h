// The one child-process layer of the program: every child (FFmpeg, FFprobe, ssh, exiftool, curl …)
// is started here with posix_spawn, waited on through a pidfd and stopped or paused by signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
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
    Stdio stdout_mode = Stdio::pipe;
    Stdio stderr_mode = Stdio::pipe;
    bool idle_priority = false;  // SCHED_IDLE and nice 19

    ProcessCommand& arg(std::string a) { args.push_back(std::move(a)); return *this; }
};

// A started child. Dropping a child that was not waited for kills and reaps it, so no child is
// ever left running or unawaited.
class Child {
public:
    static std::expected<Child, std::string> spawn(const ProcessCommand& command);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    Fd take_stdout() { return std::move(out_); }
    Fd take_stderr() { return std::move(err_); }

    // Exit code once the child has ended (128 + signal number when a signal ended it).
    std::expected<std::optional<int>, std::string> try_wait();
    // Waits at most `limit` (forever when absent).
    std::expected<std::optional<int>, std::string> wait_for(std::optional<std::chrono::milliseconds> limit);
    std::expected<int, std::string> wait();

    bool kill();     // SIGKILL; false when the signal could not be sent
    bool suspend();  // SIGSTOP
    bool resume();   // SIGCONT
    bool ended() const { return exit_code_.has_value(); }

private:
    friend class IdleSpawner;
    Child() = default;
    static std::expected<Child, std::string> spawn_here(const ProcessCommand& command);
    void drop();

    pid_t pid_ = -1;
    Fd pidfd_;
    Fd out_;
    Fd err_;
    std::optional<int> exit_code_;
};

// Reads up to `n` bytes; 0 at the end of the stream; EINTR is retried.
std::expected<std::size_t, std::string> read_some(int fd, char* buf, std::size_t n);
// Reads to the end and keeps at most the first `limit` bytes (the rest is read and dropped).
// A read failure ends the reading like the end of the stream.
std::string read_to_end_capped(Fd fd, std::size_t limit);

// The operating system's text for an errno value.
std::string system_error_text(int err);

// SIGPIPE is ignored in the program (a closed pipe or socket gives EPIPE instead of a kill);
// children get the default back. Safe to call repeatedly.
void ignore_sigpipe();

}  // namespace lumarko::platform
