// Child processes: fork and exec from long-lived spawner threads, pidfd waits and signals.
#include "platform/process.h"

#include "base/failure_text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

// Starts programs and follows them to their end. Child::spawn queues the command for a permanent
// spawner thread, where spawn_here forks, and exec_child prepares the new process and reports a
// failed start through a pipe. The resulting Child owns the process: its waits poll the pidfd,
// try_wait kills the remaining group and reaps, and destruction stops what still runs. run_child
// builds on this with one thread per output pipe and a loop that watches pause, cancellation, exit
// and time budget.
extern char** environ;

namespace lumarko::platform {

// Closes the descriptor held so far before taking the other one; the self test keeps an assignment
// to itself from closing it.
Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        reset();
        fd_ = o.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string system_error_text(int err) { return system_cause_text(err); }

std::string os_error_text(int err) { return system_failure_text(err); }

std::expected<std::filesystem::path, std::string> find_program(std::string_view name) {
    namespace fs = std::filesystem;
    if (name.empty()) return std::unexpected(system_error_text(ENOENT));
    // The regular-file test is needed because a folder with its search bit set passes X_OK as
    // well.
    auto usable = [](const fs::path& p) {
        std::error_code ec;
        return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string_view::npos) {
        std::error_code ec;
        fs::path p = fs::absolute(fs::path(name), ec);
        if (ec) p = fs::path(name);
        if (usable(p)) return p;
        // Tells a file that exists but cannot be run (EACCES) from a missing one (ENOENT).
        return std::unexpected(system_error_text(::access(p.c_str(), F_OK) == 0 ? EACCES : ENOENT));
    }
    const char* path_env = std::getenv("PATH");
    // An unset PATH counts as empty, so nothing is found; no default search path is assumed.
    std::string_view rest = path_env ? path_env : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // Relative entries are skipped: the answer must name an absolute program.
        if (!dir.empty() && dir.front() == '/') {
            fs::path candidate = fs::path(dir) / fs::path(name);
            if (usable(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::unexpected(system_error_text(ENOENT));
}

// Writing to a child that has closed its input then fails with EPIPE instead of ending this
// process. An ignored signal stays ignored across exec, which is why exec_child restores the
// default.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGPIPE, &sa, nullptr);
    });
}

namespace {

// glibc 2.36 declares these without C linkage in C++, so the system calls are made directly.
int sys_pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int sys_pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }


std::expected<std::pair<Fd, Fd>, std::string> make_pipe() {
    int fds[2];
    // Close-on-exec is set at creation, so a fork in another thread cannot slip in between and
    // pass the pipe on to its program.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
    return std::pair<Fd, Fd>{Fd(fds[0]), Fd(fds[1])};
}

// Follows the shell's convention: exit status 3 stays 3, death by SIGKILL (9) becomes 137.
int exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return 128 + info.si_status;
}

}  // namespace

// Children are started by one of two threads that live as long as the process: the kill on the
// parent's death (PR_SET_PDEATHSIG) fires when the spawning *thread* ends, so a child started
// from a short-lived job thread would die with that thread. Children also inherit the
// scheduling policy and nice value of that thread, and an unprivileged thread cannot switch
// back from SCHED_IDLE; so idle children have a spawner of their own that runs at SCHED_IDLE
// and nice 19 for good.
class Spawner {
public:
    static Spawner& normal() {
        static Spawner* s = new Spawner(false);  // lives until the process ends
        return *s;
    }
    static Spawner& idle() {
        static Spawner* s = new Spawner(true);
        return *s;
    }
    std::expected<Child, std::string> spawn(const ProcessCommand& command) {
        // The task may hold the command by reference because the caller blocks on the future until
        // it has run. An exception goes into the future as well and leaves the spawner thread
        // running.
        std::packaged_task<std::expected<Child, std::string>()> task([&] { return Child::spawn_here(command); });
        auto result = task.get_future();
        {
            std::lock_guard g(mutex_);
            queue_.push_back(std::move(task));
        }
        wake_.notify_one();
        return result.get();
    }

private:
    explicit Spawner(bool idle) {
        std::thread([this, idle] {
            if (idle) {
                // Both calls affect this thread alone: id 0 means the calling thread, and the nice
                // value is set through its thread id.
                sched_param param{};
                ::sched_setscheduler(0, SCHED_IDLE, &param);
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
            }
            for (;;) {
                std::unique_lock g(mutex_);
                wake_.wait(g, [&] { return !queue_.empty(); });
                auto task = std::move(queue_.front());
                queue_.pop_front();
                // Unlocked before the task runs, so other callers can queue while a child is being
                // started. Starts on one spawner still run one after another.
                g.unlock();
                task();
            }
        }).detach();
    }
    std::mutex mutex_;  // guards queue_
    std::condition_variable wake_;
    std::deque<std::packaged_task<std::expected<Child, std::string>()>> queue_;
};

std::expected<Child, std::string> Child::spawn(const ProcessCommand& command) {
    return (command.idle_priority ? Spawner::idle() : Spawner::normal()).spawn(command);
}

namespace {

// A descriptor moved above the standard three, so the child's dup2 onto 0–2 cannot hit it.
std::expected<Fd, std::string> above_stdio(Fd fd) {
    if (fd.get() > 2) return fd;
    // The copy is again close-on-exec, which the report pipe depends on; the old descriptor closes
    // when fd goes out of scope.
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(system_error_text(errno));
    return Fd(moved);
}

// The child's side between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* program, char* const* argv, const int (&stdio)[3], const int (&null_flags)[3],
                             bool own_session, bool die_with_parent, pid_t parent, int nice, int report) {
    // Sends errno as one int to the waiting parent. _exit skips exit handlers and stream buffers,
    // which are copies of the parent's.
    auto fail = [report](int err) {
        (void)!::write(report, &err, sizeof err);
        ::_exit(127);
    };
    if (die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        // If the parent died before prctl, no death signal will ever come; the changed parent id
        // reveals that.
        if (::getppid() != parent) ::_exit(127);  // the parent ended before the line above
    }
    // Either way the child leads a group whose id is its own pid, which the killpg calls on pid_
    // rely on.
    if (own_session ? ::setsid() < 0 : ::setpgid(0, 0) != 0) fail(errno);
    // Lowering one's own priority is always allowed; a failure leaves it as it was.
    if (nice > 0) (void)::setpriority(PRIO_PROCESS, 0, nice < 19 ? nice : 19);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    // The parent blocked all signals before the fork, and a mask survives exec; without this the
    // program would start with everything blocked.
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    for (int target = 0; target < 3; ++target) {
        int fd = stdio[target];
        // A negative number means that no pipe was requested for this stream.
        if (fd < 0) {
            fd = ::open("/dev/null", null_flags[target]);
            if (fd < 0) fail(errno);
        }
        // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal, so
        // the flag is then cleared by hand.
        if (fd != target) {
            if (::dup2(fd, target) < 0) fail(errno);
        } else {
            ::fcntl(fd, F_SETFD, 0);
        }
    }
    // Descriptors that a library opened without O_CLOEXEC must not leak into the child either.
    if (report > 3) ::close_range(3, static_cast<unsigned>(report - 1), 0);
    ::close_range(static_cast<unsigned>(report + 1), ~0U, 0);
    ::execve(program, argv, environ);
    // Reached only when execve failed. The report pipe is still open then, since close-on-exec
    // acts only on success.
    fail(errno);
    ::_exit(127);
}

}  // namespace

// Runs on a spawner thread and returns only after exec has succeeded or failed. Whatever needs
// memory is prepared before the fork, because another thread may hold the allocator's lock at that
// moment. The Fd objects close the pipes on each early return.
std::expected<Child, std::string> Child::spawn_here(const ProcessCommand& command) {
    ignore_sigpipe();

    Fd in_read, in_write, out_read, out_write, err_read, err_write;
    if (command.stdin_mode == Stdio::pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        in_read = std::move(p->first);
        in_write = std::move(p->second);
    }
    if (command.stdout_mode == Stdio::pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        out_read = std::move(p->first);
        out_write = std::move(p->second);
    }
    if (command.stderr_mode == Stdio::pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err_read = std::move(p->first);
        err_write = std::move(p->second);
    }
    auto report_pipe = make_pipe();
    if (!report_pipe) return std::unexpected(report_pipe.error());
    Fd report_read = std::move(report_pipe->first);
    auto report_write = above_stdio(std::move(report_pipe->second));
    if (!report_write) return std::unexpected(report_write.error());

    std::string program = command.program.string();
    std::vector<char*> argv;
    // Two more than the arguments: the program's name in front and the closing null pointer. The
    // pointers lead into program and args, so both must live and stay unchanged until the fork.
    argv.reserve(command.args.size() + 2);
    argv.push_back(program.data());
    std::vector<std::string> args = command.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int stdio[3] = {in_read.get(), out_write.get(), err_write.get()};
    const int null_flags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
    // A program started on its own (a file manager, the uninstaller's helper) is meant to outlive
    // the core; every other child ends with it.
    const bool die_with_parent = !command.own_session;
    const pid_t parent = ::getpid();

    // No handler may run in the child before exec.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_t pid = ::fork();
    if (pid == 0)
        exec_child(program.c_str(), argv.data(), stdio, null_flags, command.own_session, die_with_parent, parent,
                   command.idle_priority ? 0 : command.nice, report_write->get());
    // Saved at once, before another call can overwrite it.
    int fork_err = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return std::unexpected(system_error_text(fork_err));
    // While this process holds a write end, the read below cannot see the end of the pipe. The
    // child's ends of the other pipes are closed for the same reason: their readers would wait
    // forever.
    report_write->reset();
    in_read.reset();
    out_write.reset();
    err_write.reset();

    int child_err = 0;
    ssize_t got;
    // Blocks until the child execs, which closes the pipe and gives 0, or sends its errno.
    while ((got = ::read(report_read.get(), &child_err, sizeof child_err)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        // The failed child is reaped here, as no Child object exists yet to do it; a partly read
        // number is reported as EIO.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(system_error_text(got == static_cast<ssize_t>(sizeof child_err) ? child_err : EIO));
    }

    Child child;
    child.pid_ = pid;
    // The child is not reaped yet, so its pid cannot have passed to another process, even if it
    // has already ended.
    int pidfd = sys_pidfd_open(pid);
    if (pidfd < 0) {
        int err = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Keeps the destructor from stopping a process that is already reaped.
        child.pid_ = -1;
        return std::unexpected(system_error_text(err));
    }
    child.pidfd_ = Fd(pidfd);
    child.in_ = std::move(in_write);
    child.out_ = std::move(out_read);
    child.err_ = std::move(err_read);
    return child;
}

// Overrides the caller's output modes, since nobody would read the pipes. own_session also
// switches off the kill on the parent's death.
std::expected<pid_t, std::string> spawn_detached(ProcessCommand command) {
    command.own_session = true;
    command.stdout_mode = Stdio::null;
    command.stderr_mode = Stdio::null;
    auto child = Child::spawn(command);
    if (!child) return std::unexpected(child.error());
    return child->detach();
}

void reap_detached(pid_t pid) {
    Fd fd(sys_pidfd_open(pid));
    if (!fd) {
        // Without a pidfd (a very old kernel) the wait is on the id itself, which is ours until reaped.
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return;
    }
    // The thread exists to reap the process, which would otherwise stay a zombie. An error such as
    // the process not being our child ends the loop as well.
    std::thread([fd = std::move(fd)] {
        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(fd.get()), &info, WEXITED) != 0 && errno == EINTR) {
        }
    }).detach();
}

pid_t Child::detach() {
    const pid_t pid = pid_;
    out_.reset();
    err_.reset();
    // A child whose exit code is known has been reaped already and needs no thread.
    if (pid_ > 0 && !exit_code_) {
        std::thread([fd = std::move(pidfd_)] {
            siginfo_t info{};
            while (::waitid(P_PIDFD, static_cast<id_t>(fd.get()), &info, WEXITED) != 0 && errno == EINTR) {
            }
        }).detach();
    }
    // Without a pid the destructor leaves the process alone, which is what lets it run on.
    pid_ = -1;
    pidfd_.reset();
    return pid;
}

// Works for processes that are not our children: it only watches for the end and reaps nothing.
// True means ended or never there, false that the limit passed first.
std::expected<bool, std::string> wait_for_process_end(std::uint64_t pid, std::chrono::milliseconds limit) {
    // The cast below would wrap such an id onto a real process: 4294967297 would become 1.
    if (pid > static_cast<std::uint64_t>(std::numeric_limits<pid_t>::max())) return true;
    Fd fd(sys_pidfd_open(static_cast<pid_t>(pid)));
    if (!fd) {
        if (errno == ESRCH || errno == EINVAL) return true;  // gone already (EINVAL: id 0)
        return std::unexpected(os_error_text(errno));
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        // The remaining time is computed afresh after each interruption, so signals do not extend
        // the wait. Zero is the lower bound because poll takes a negative timeout as endless.
        int rc = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 1 << 30))));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), pidfd_(std::move(o.pidfd_)), in_(std::move(o.in_)), out_(std::move(o.out_)), err_(std::move(o.err_)),
      exit_code_(o.exit_code_) {
    // Disarms the source, whose destructor would otherwise stop the process that now belongs here.
    o.pid_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // A child still running here is stopped first, so the assignment can block until it has
        // ended.
        drop();
        pid_ = o.pid_;
        pidfd_ = std::move(o.pidfd_);
        in_ = std::move(o.in_);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        exit_code_ = o.exit_code_;
        o.pid_ = -1;
    }
    return *this;
}

Child::~Child() { drop(); }

void Child::drop() {
    // Comes before the resets, because stop needs both the pid and the pidfd.
    if (pid_ > 0 && !exit_code_) (void)stop();
    pid_ = -1;
    pidfd_.reset();
    in_.reset();
    out_.reset();
    err_.reset();
}

// Works in two steps: WNOWAIT first looks for the end without reaping, then the rest of the group
// is killed, and only then is the child reaped. Reaping first would free the pid, and killpg could
// hit an unrelated group. The exit code is kept, so later calls return it without a system call.
std::expected<std::optional<int>, std::string> Child::try_wait() {
    if (exit_code_) return exit_code_;
    siginfo_t info{};
    const auto id = static_cast<id_t>(pidfd_.get());
    for (;;) {
        if (::waitid(P_PIDFD, id, &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
    }
    // With WNOHANG a running child also counts as success; the zeroed si_pid is what tells the two
    // apart.
    if (info.si_pid == 0) return std::optional<int>{};
    // The unreaped child still holds its group's id, so the signal cannot reach a stranger.
    ::killpg(pid_, SIGKILL);
    for (;;) {
        if (::waitid(P_PIDFD, id, &info, WEXITED) == 0) break;
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
    }
    exit_code_ = exit_code_of(info);
    return exit_code_;
}

// Without a limit it waits for the end; a limit of zero checks once. An empty optional means that
// the child still runs.
std::expected<std::optional<int>, std::string> Child::wait_for(std::optional<std::chrono::milliseconds> limit) {
    if (exit_code_) return exit_code_;
    auto until = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    for (;;) {
        auto done = try_wait();
        if (!done || *done) return done;
        int timeout = -1;
        if (limit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::optional<int>{};
            // Rounded up: with 2.7 ms left the cast gives 2 and poll gets 3, so it does not wake
            // just before the limit.
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
        }
        // The result of poll is not used to judge the end; readiness, timeout and interruption all
        // lead back to try_wait.
        pollfd p{pidfd_.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, timeout);
        if (rc < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
    }
}

std::expected<int, std::string> Child::wait() {
    auto r = wait_for(std::nullopt);
    if (!r) return std::unexpected(r.error());
    // The inner optional is always set here, since only a limit can make wait_for return an empty
    // one.
    return **r;
}

bool Child::kill() {
    // After reaping, the pid may belong to another process, so nothing may be signalled any more.
    if (pid_ <= 0 || exit_code_) return false;
    // The pidfd signal first: it reaches the child even if it left its group.
    bool sent = sys_pidfd_send_signal(pidfd_.get(), SIGKILL) == 0;
    ::killpg(pid_, SIGKILL);
    return sent;
}

// Asks with SIGTERM, waits up to grace, then kills; for a child that has already ended it just
// returns the stored code. SIGKILL also ends a suspended child, for which SIGTERM stays pending.
std::expected<int, std::string> Child::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return std::unexpected(std::string("Kein Kindprozess"));
    if (!exit_code_) {
        (void)sys_pidfd_send_signal(pidfd_.get(), SIGTERM);
        ::killpg(pid_, SIGTERM);
        auto ended = wait_for(grace);
        if (!ended || !*ended) kill();
    }
    return wait();
}

// Halts the child alone, not its group. try_wait asks only for exits, so a halted child still
// counts as running.
bool Child::suspend() {
    if (pid_ <= 0 || exit_code_) return false;
    return sys_pidfd_send_signal(pidfd_.get(), SIGSTOP) == 0;
}

bool Child::resume() {
    if (pid_ <= 0 || exit_code_) return false;
    return sys_pidfd_send_signal(pidfd_.get(), SIGCONT) == 0;
}

namespace {

using steady = std::chrono::steady_clock;

// Shared ownership, because the reader threads can outlive run_child after a cancellation answered
// at once. Each field is written by one thread and read only after joining it, so no lock is
// needed.
struct RunShared {
    std::string err;
    bool reader_fault = false;
};

// Stops the child unless it has ended, then waits for both readers; the group is gone by then,
// so the readers see the end of their pipes.
void finish_run(Child& child, std::chrono::milliseconds grace, std::thread& out, std::thread& err) {
    if (!child.ended()) (void)child.stop(grace);
    if (out.joinable()) out.join();
    if (err.joinable()) err.join();
}

}  // namespace

// Each pipe gets its own reader thread: a child blocked on one full pipe would otherwise never
// finish the other. The loop then decides how the run ends, and finish_run stops the child and
// collects the readers.
RunResult run_child(std::shared_ptr<Child> child, const RunControl& control, OutputReader reader) {
    auto shared = std::make_shared<RunShared>();
    std::thread out_thread, err_thread;
    RunResult result;
    try {
        if (Fd out = child->take_stdout()) {
            out_thread = std::thread([shared, reader = std::move(reader), fd = std::move(out)]() mutable {
                try {
                    if (reader) reader(std::move(fd));
                    else (void)read_to_end_capped(std::move(fd), 0);
                } catch (...) {
                    shared->reader_fault = true;
                }
            });
        }
        if (Fd err = child->take_stderr()) {
            // Copied, like the stderr reader, because control is only a reference and the thread
            // may run on after this function has returned.
            const std::size_t limit = control.stderr_limit;
            err_thread = std::thread([shared, limit, read = control.stderr_reader, fd = std::move(err)]() mutable {
                try {
                    shared->err = read ? read(std::move(fd)) : read_to_end_capped(std::move(fd), limit);
                } catch (...) {
                    shared->err.clear();
                }
            });
        }
    } catch (const std::system_error& e) {
        // If the second thread cannot be started, the first may already be reading, so the child
        // is stopped and whatever runs is joined.
        finish_run(*child, control.grace, out_thread, err_thread);
        result.error = system_cause_text(e.code().value());
        return result;
    }

    const auto start = steady::now();
    std::chrono::nanoseconds paused{0};
    steady::time_point resumed{};  // time held paused is no silence of the child
    for (;;) {
        if (control.pause) {
            auto held = control.pause(*child);
            if (held.count() != 0) resumed = steady::now();
            paused += held;
        }
        // Cancellation is tested before the exit, so a child that ended in the same round is still
        // reported as cancelled.
        if ((control.cancel && control.cancel->load()) || (control.also_cancelled && control.also_cancelled())) {
            result.end = RunEnd::cancelled;
            break;
        }
        auto status = child->try_wait();
        if (!status) {
            result.end = RunEnd::failed;
            result.error = status.error();
            break;
        }
        // Tested before the budget: a child that ended just as its time ran out counts as exited.
        if (*status) {
            result.end = RunEnd::exited;
            result.exit_code = **status;
            break;
        }
        if (auto budget = control.budget_now ? control.budget_now() : control.budget) {
            // Only time not held paused counts: with a budget of 60 s, 100 s since the start and
            // 30 s paused, 70 s are active and the budget is spent. With last_data set, the child
            // may still go on until it has been silent for idle_limit, counted from its last data
            // or the last resume, whichever is later.
            auto active = steady::now() - start - paused;
            bool over = active >= *budget;
            if (over && control.last_data)
                over = steady::now() - std::max(control.last_data(), resumed) >= control.idle_limit;
            if (over) {
                result.end = RunEnd::timed_out;
                break;
            }
        }
        (void)child->wait_for(control.poll);
    }

    if (result.end == RunEnd::cancelled && control.answer_cancel_at_once) {
        // The thread owns a share of the child and both readers, so the stop can take its full
        // grace while the caller already has the answer. That answer carries no error output.
        std::thread([child, grace = control.grace, t1 = std::move(out_thread), t2 = std::move(err_thread)]() mutable {
            finish_run(*child, grace, t1, t2);
        }).detach();
        return result;
    }
    finish_run(*child, control.grace, out_thread, err_thread);
    // Read only now, after finish_run has joined the thread that writes it.
    result.err = std::move(shared->err);
    result.reader_fault = shared->reader_fault;
    return result;
}

RunResult run_command(const ProcessCommand& command, const RunControl& control, OutputReader reader) {
    auto spawned = Child::spawn(command);
    if (!spawned) {
        RunResult r;
        // Tells a program that could not be started from one that ran and failed.
        r.started = false;
        r.error = spawned.error();
        return r;
    }
    return run_child(std::make_shared<Child>(std::move(*spawned)), control, std::move(reader));
}

// Zero means the end of the input; an interrupted read is repeated and never reaches the caller.
std::expected<std::size_t, std::string> read_some(int fd, char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) continue;
        return std::unexpected(system_error_text(errno));
    }
}

std::string read_to_end_capped(Fd fd, std::size_t limit) {
    std::string kept;
    char buf[8192];
    for (;;) {
        auto got = read_some(fd.get(), buf, sizeof buf);
        if (!got || *got == 0) break;
        // Reading goes on past the limit so that the writer never blocks on a full pipe. With a
        // limit of 10000, full reads keep 8192 bytes, then 1808, then nothing more.
        if (kept.size() < limit) kept.append(buf, std::min(*got, limit - kept.size()));
    }
    return kept;
}

}  // namespace lumarko::platform
