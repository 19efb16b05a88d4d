// The conversion runner and its worker threads: capture limits, stopping, reaping, removal.
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "conversion/conversion.h"
#include "support/quiet_context.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Passes the script to the shell as a single argument, so each test can shape output, exit code
// and timing of a real child process.
platform::ProcessCommand sh(std::string script) {
    platform::ProcessCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    return c;
}

TEST(ConversionRunner, KeepsTheFirst64KiBOfEachStreamAndTheExitCode) {
    // The child writes 200000 bytes to stderr, of which 65536 are kept. The rest must still be
    // drained: left in an open pipe, it would block the child before it reaches exit 4.
    auto r = run_conversion_process(sh("printf out; head -c 200000 /dev/zero | tr '\\0' e >&2; exit 4"), nullptr);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, std::string(65536, 'e'));
    auto quiet = run_conversion_process(sh("true"), nullptr);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->out, "");
    EXPECT_EQ(quiet->err, "");
}

TEST(ConversionRunner, FfmpegsProgressReportGivesEachPositionAsItComes) {
    std::vector<double> seen;
    // Lines as FFmpeg writes them, one cut between two reads, with the values that are no time.
    auto r = run_conversion_process(
        sh("printf 'frame=1\\nout_time_us=N/A\\nout_time_us=-23000\\nout_time_us=1500'; sleep 0.2; "
           "printf '000\\nout_time=00:00:01.500000\\nout_time_us=2040000x\\nout_time_us=3999999\\nprogress=end\\n'"),
        nullptr, [&](double s) { seen.push_back(s); });
    ASSERT_TRUE(r) << r.error().text;
    // The two pieces 1500 and 000 join to 1500000 microseconds, hence 1.5, and 3999999 gives
    // 3.999999. N/A, the negative value and 2040000x cause no call, and out_time is a different
    // key.
    EXPECT_EQ(seen, (std::vector<double>{1.5, 3.999999}));
    EXPECT_TRUE(r->out.starts_with("frame=1\nout_time_us=N/A")) << "the report is kept as any output";
}

TEST(ConversionRunner, AFlagSetBeforeTheStartRunsNothing) {
    lumarko::testing::TempFolder tmp{"lumarko-conv"};
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto r = run_conversion_process(sh("touch " + (tmp.path() / "ran").string()), flag);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConversionRunFailure::cancelled);
    EXPECT_EQ(r.error().text, "Konvertierung abgebrochen");
    // Gives a child that was started after all the time to leave its mark before the check.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(tmp.path() / "ran"));
}

TEST(ConversionRunner, AChildThatCannotStartIsAFailureNotACancel) {
    platform::ProcessCommand c;
    c.program = "/nonexistent/ffmpeg";
    // The flag is present but never set, so a result of the kind cancelled could not come from a
    // stop.
    auto r = run_conversion_process(std::move(c), std::make_shared<std::atomic<bool>>(false));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConversionRunFailure::failed);
    EXPECT_NE(r.error().text, "Konvertierung abgebrochen");
}

TEST(ConversionRunner, AStoppedRunAnswersAtOnceAndItsChildIsReapedInTheBackground) {
    lumarko::testing::TempFolder tmp{"lumarko-conv"};
    testing::QuietContext context;
    // No id is passed in, so the registration supplies one. The cancel below uses that id to reach
    // the flag which the run watches through reg.flag().
    auto reg = register_conversion(context, std::nullopt);
    EXPECT_EQ(reg.request_id().size(), 36u);
    // The cancel comes once the child runs, however slowly it starts.
    std::thread cancel([&] {
        testing::eventually([&] { return fs::exists(tmp.path() / "pid"); });
        cancel_conversion_request(context, reg.request_id());
    });
    // A child that would end on its own only after 30 s, and leave a mark then.
    const std::string pid_file = (tmp.path() / "pid").string();
    // The pid is written under another name and then renamed. A rename within a folder is atomic,
    // so the waiting thread cannot see the file before its content is complete.
    auto r = run_conversion_process(sh("echo $$ > " + pid_file + ".new; mv " + pid_file + ".new " + pid_file +
                                       "; sleep 30; touch " + (tmp.path() / "ended").string()),
                                    reg.flag());
    // Joined before the first ASSERT: that may leave the test, and destroying a thread that is
    // still joinable ends the whole process.
    cancel.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConversionRunFailure::cancelled);
    EXPECT_EQ(r.error().text, "Konvertierung abgebrochen");
    const pid_t pid = testing::pid_in(tmp.path() / "pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::process_gone(pid));  // killed and reaped, no zombie left
    // The mark would show that the script got past its sleep instead of being stopped.
    EXPECT_FALSE(fs::exists(tmp.path() / "ended"));
}

TEST(ConversionRunner, AStoppedRunCallsItsPositionCallbackNoMoreOnceItHasAnswered) {
    lumarko::testing::TempFolder tmp{"lumarko-conv"};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // Both values are shared and the callback holds its own references, so even a call that came
    // after the end of the test would touch living memory.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto late_calls = std::make_shared<std::atomic<int>>(0);
    std::thread cancel([&] {
        testing::eventually([&] { return fs::exists(tmp.path() / "pid"); });
        flag->store(true);
    });
    // The child shrugs off the stop's first signal and goes on reporting until it is killed.
    const std::string pid_file = (tmp.path() / "pid").string();
    // With TERM ignored, the child goes on writing a position every 0.05 s between the first
    // signal and its kill. That is the stretch in which a late callback could happen.
    auto r = run_conversion_process(sh("trap '' TERM; echo $$ > " + pid_file + ".new; mv " + pid_file + ".new " +
                                       pid_file + "; while :; do echo out_time_us=1000000; sleep 0.05; done"),
                                    flag, [answered, late_calls](double) {
                                        if (answered->load()) ++*late_calls;
                                    });
    // Set as soon as the run has returned; any callback from here on counts as late.
    answered->store(true);
    cancel.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ConversionRunFailure::cancelled);
    const pid_t pid = testing::pid_in(tmp.path() / "pid");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing::process_gone(pid));
    // Read after the child is gone, so its reports up to the kill are covered.
    EXPECT_EQ(late_calls->load(), 0);
}

TEST(ConversionRunner, RemovalRetriesUntilTheFileGoes) {
    lumarko::testing::TempFolder tmp{"lumarko-conv"};
    remove_file_with_retries(tmp.path() / "missing");  // one try, no wait

    // A folder that refuses the deletion for about 250 ms.
    fs::path locked = tmp.path() / "locked";
    fs::create_directories(locked);
    std::ofstream(locked / "out.mp4") << "partial";
    // Root may delete in spite of the permission bits, so the retry cannot be provoked there; that
    // branch exercises the background removal instead.
    if (::geteuid() != 0) {
        // Deleting a file needs write permission on its folder, not on the file itself.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        std::thread release([&] {
            std::this_thread::sleep_for(250ms);
            fs::permissions(locked, fs::perms::owner_all);
        });
        auto start = std::chrono::steady_clock::now();
        remove_file_with_retries(locked / "out.mp4");
        release.join();
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    } else {
        BackgroundThreads threads;
        remove_file_in_background(threads, locked / "out.mp4");
        // Waits for the removal to finish; without it the check below could run first.
        threads.join_all();
    }
    EXPECT_FALSE(fs::exists(locked / "out.mp4"));
}

}  // namespace
}  // namespace lumarko
