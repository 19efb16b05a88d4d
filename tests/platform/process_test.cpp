// The child-process layer: streams, inherited descriptors, signals, priority, kill and reaping.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/process_names.h"

namespace lumarko::platform {
namespace {

ProcessCommand shell(std::string script) {
    ProcessCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    return c;
}

struct Ran {
    int code;
    std::string out, err;
};

Ran run(const ProcessCommand& c) {
    auto child = Child::spawn(c);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    std::string err;
    std::thread t([&, fd = child->take_stderr()]() mutable { err = read_to_end_capped(std::move(fd), 1 << 20); });
    std::string out = read_to_end_capped(child->take_stdout(), 1 << 20);
    t.join();
    auto code = child->wait();
    EXPECT_TRUE(code);
    return {code ? *code : -1, out, err};
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    auto r = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Process, StdinIsTheNullDeviceSoNoChildReadsATerminal) {
    auto r = run(shell("cat; readlink /proc/self/fd/0"));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "/dev/null\n");
}

TEST(Process, NoDescriptorOfTheProgramLeaksIntoTheChild) {
    int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    int high = ::dup2(leaky, 47);
    auto r = run(shell("ls /proc/self/fd"));
    ::close(leaky);
    ::close(high);
    EXPECT_EQ(r.out.find("47"), std::string::npos) << r.out;
    EXPECT_EQ(r.out, "0\n1\n2\n3\n");  // 3 is ls's own listing handle
}

TEST(Process, SigpipeIsIgnoredHereAndDefaultInChildren) {
    ignore_sigpipe();
    struct sigaction sa {};
    ::sigaction(SIGPIPE, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    // The child's first write into a closed pipe kills it with SIGPIPE.
    auto child = Child::spawn(shell("sleep 0.1; yes"));
    ASSERT_TRUE(child);
    child->take_stdout().reset();
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGPIPE);
}

TEST(Process, IdlePriorityUsesSchedIdleAndNice19) {
    // Checked at once: the child must start idle, not be made idle after it began.
    auto c = shell("chrt -p $$; cut -d' ' -f19 /proc/$$/stat");
    c.idle_priority = true;
    c.nice = 10;  // idle goes below any nice level
    auto r = run(c);
    EXPECT_NE(r.out.find("SCHED_IDLE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n19\n"), std::string::npos) << r.out;
}

TEST(Process, NiceLowersOnlyTheChildsPriority) {
    auto c = shell("cut -d' ' -f19 /proc/$$/stat; chrt -p $$");
    c.nice = 10;
    const int own = ::getpriority(PRIO_PROCESS, 0);
    auto r = run(c);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::to_string(std::max(own, 10))) << r.out;
    EXPECT_NE(r.out.find("SCHED_OTHER"), std::string::npos) << r.out;
    // The next child of the same spawner starts at the core's own priority again.
    EXPECT_EQ(run(shell("cut -d' ' -f19 /proc/$$/stat")).out, std::to_string(own) + "\n");
}

TEST(Process, KillEndsAChildAndDroppingOneReapsIt) {
    auto child = Child::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    auto still = child->wait_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still);
    EXPECT_TRUE(child->kill());
    auto code = child->wait();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGKILL);

    auto dropped = Child::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(dropped);
    pid = dropped->pid();
    { Child gone = std::move(*dropped); }
    EXPECT_FALSE(process_exists(pid));
}

// Children end with the core, but not with the thread that asked for them: job threads come
// and go while their children still run.
TEST(Process, AChildOutlivesTheShortLivedThreadThatStartedIt) {
    std::optional<Child> child;
    std::thread([&] {
        auto started = Child::spawn(shell("exec sleep 30"));
        if (started) child.emplace(std::move(*started));
    }).join();
    ASSERT_TRUE(child);
    auto still = child->wait_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still) << "ended with code " << **still;
}

TEST(Process, SuspendStopsAndResumeContinuesTheChild) {
    auto child = Child::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(child);
    auto state = [&] {
        std::string stat = run(shell("cut -d' ' -f3 /proc/" + std::to_string(child->pid()) + "/stat")).out;
        return stat;
    };
    ASSERT_TRUE(child->suspend());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state(), "T\n");
    ASSERT_TRUE(child->resume());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state(), "S\n");
}

TEST(Process, AMissingProgramIsTheSystemsText) {
    ProcessCommand c;
    c.program = "/nonexistent/tool";
    auto child = Child::spawn(c);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), system_error_text(ENOENT));
}

TEST(Process, CappedReadKeepsTheFirstBytesAndDrainsTheRest) {
    auto child = Child::spawn(shell("head -c 200000 /dev/zero | tr '\\0' a; echo end >&2"));
    ASSERT_TRUE(child);
    std::string err;
    std::thread t([&, fd = child->take_stderr()]() mutable { err = read_to_end_capped(std::move(fd), 100); });
    std::string out = read_to_end_capped(child->take_stdout(), 65536);
    t.join();
    EXPECT_EQ(out, std::string(65536, 'a'));
    EXPECT_EQ(child->wait().value_or(-1), 0);  // never blocked: the rest was read and dropped
    EXPECT_EQ(err, "end\n");
}

TEST(Process, StdinPipeReachesTheChildAndNoSiblingHoldsItOpen) {
    ProcessCommand reader = shell("cat");
    reader.stdin_mode = Stdio::pipe;
    auto child = Child::spawn(reader);
    ASSERT_TRUE(child);
    Fd in = child->take_stdin();
    // A child started while the pipe is open must not keep a copy of its write end.
    auto sibling = Child::spawn(shell("exec sleep 30"));
    ASSERT_TRUE(sibling);
    ASSERT_EQ(::write(in.get(), "hallo", 5), 5);
    in.reset();
    EXPECT_EQ(read_to_end_capped(child->take_stdout(), 100), "hallo");
    EXPECT_EQ(child->wait_for(std::chrono::seconds(5)).value_or(std::nullopt), std::optional<int>(0));
    sibling->kill();

    // Writing to a child that has ended is EPIPE here, never a SIGPIPE that ends the program.
    ProcessCommand gone = shell("exit 0");
    gone.stdin_mode = Stdio::pipe;
    auto ended = Child::spawn(gone);
    ASSERT_TRUE(ended);
    Fd pipe = ended->take_stdin();
    ASSERT_EQ(ended->wait().value_or(-1), 0);
    errno = 0;
    EXPECT_EQ(::write(pipe.get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
}

TEST(Process, FindProgramSearchesTheAbsoluteFoldersOfPath) {
    char pattern[] = "/tmp/lumarko-path-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const std::filesystem::path dir = pattern;
    auto make = [&](const std::string& name, std::filesystem::perms perms) {
        std::filesystem::create_directories((dir / name).parent_path());
        ::close(::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        std::filesystem::permissions(dir / name, perms);
    };
    make("a/tool", std::filesystem::perms::owner_read);  // not executable: skipped
    make("b/tool", std::filesystem::perms::owner_all);
    make("b/tool-dir/x", std::filesystem::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ("b:" + (dir / "a").string() + ":" + (dir / "b").string()).c_str(), 1);
    auto found = find_program("tool");
    auto missing = find_program("tool-dir");
    auto direct = find_program((dir / "b" / "tool").string());
    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);

    EXPECT_EQ(found.value_or(""), dir / "b" / "tool");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), system_error_text(ENOENT));
    EXPECT_EQ(direct.value_or(""), dir / "b" / "tool");
}


// A wrapper that does not exec leaves its own child behind; a stop, a time-out and even a normal
// end must take the whole group with it, or a reader waits on the grandchild's copy of the pipe.
TEST(ProcessRun, EveryEndTakesTheChildsGroupAlong) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        const char* after;  // what the wrapper does once the grandchild runs
        bool cancel;
        std::optional<std::chrono::milliseconds> budget;
        RunEnd end;
    } cases[] = {
        {"cancel", "wait", true, std::nullopt, RunEnd::cancelled},
        {"time-out", "wait", false, 300ms, RunEnd::timed_out},
        {"own end", "echo started", false, std::nullopt, RunEnd::exited},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = testing::unique_process_name("group");
        ProcessCommand command;
        command.program = "/bin/bash";
        command.args = {"-c", "(exec -a " + name + " sleep 600) & " + c.after};
        std::atomic<bool> cancel{false};
        RunControl control;
        control.cancel = &cancel;
        control.budget = c.budget;
        std::thread canceller;
        if (c.cancel) canceller = std::thread([&] {
            std::this_thread::sleep_for(300ms);
            cancel = true;
        });
        std::string out;
        auto run = run_command(command, control, [&](Fd fd) { out = read_to_end_capped(std::move(fd), 1024); });
        if (canceller.joinable()) canceller.join();
        EXPECT_TRUE(run.started) << run.error;
        EXPECT_EQ(run.end, c.end);
        EXPECT_TRUE(testing::no_process_named(name));  // the grandchild of 600 s went with the group
        if (c.end == RunEnd::exited) {
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(out, "started\n");
        }
    }
}

TEST(ProcessRun, StopGivesTheGroupSigtermBeforeSigkill) {
    // A child that ends cleanly on SIGTERM is not killed; one that ignores it is, after the grace.
    auto polite = Child::spawn(shell("trap 'exit 7' TERM; while :; do sleep 0.05; done"));
    ASSERT_TRUE(polite);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(polite->stop().value_or(-1), 7);

    auto stubborn = Child::spawn(shell("trap '' TERM; while :; do sleep 0.05; done"));
    ASSERT_TRUE(stubborn);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stubborn->stop(std::chrono::milliseconds(200)).value_or(-1), 128 + SIGKILL);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(ProcessRun, AStartThatFailsIsNoRun) {
    ProcessCommand c;
    c.program = "/nonexistent/tool";
    auto run = run_command(c, {});
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.end, RunEnd::failed);
    EXPECT_EQ(run.error, system_error_text(ENOENT));
}

}  // namespace
}  // namespace lumarko::platform
