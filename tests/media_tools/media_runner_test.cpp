// The media tool runner: exit judging, the watchdog, cancellation, draining and parallel runs.
#include <clocale>
#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/media_test_support.h"
#include "support/quiet_context.h"
#include "support/wait.h"

namespace lumarko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Drives run_with_watchdog with short shell scripts and with real FFmpeg. It takes a command, a
// time budget, an optional cancel flag, an optional data watchdog and a consumer that reads the
// child's output, and gives back the consumer's value or a single error text. A consumer that
// stamps the data watchdog keeps its run alive beyond the budget while data flows. A run can also
// be tied to a preparation through a scope on its thread, which then sees the child registered,
// can cancel it and reports paused time that the budget leaves out.
platform::ProcessCommand sh(std::string script) {
    platform::ProcessCommand c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    return c;
}

// The first value is the no-data window, cut to 300 ms so that tests of silent children end soon.
const WatchdogSettings quick{300ms, 25ms};

std::expected<std::string, std::string> collect(platform::ProcessCommand c, std::chrono::nanoseconds budget = 180s,
                                                CancelFlag cancel = nullptr, WatchdogSettings s = {}) {
    // No data watchdog is passed, so nothing can extend the budget of a run started here.
    return run_with_watchdog<std::string>(std::move(c), budget, std::move(cancel), nullptr, collect_consumer(4096), s);
}

TEST(MediaRunner, ExitCodesAreJudgedAndStandardErrorBecomesOneCause) {
    // The exit code decides: output on standard error with exit 0 is no failure. After a failing
    // exit, a recognised message such as a full disk gets its own text, while unknown text, here
    // with a byte that is not valid UTF-8, falls back to the general one.
    struct Case {
        const char* script;
        bool ok;
        const char* text;
    } cases[] = {
        {"exit 2", false, "Audioverarbeitung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten"},
        {"printf '  kaputt \\377\\n' >&2; exit 1", false, "Audioverarbeitung fehlgeschlagen: FFmpeg konnte die Datei nicht verarbeiten"},
        {"printf '/t/.tmpA1: No space left on device\\n' >&2; exit 1", false,
         "Audioverarbeitung fehlgeschlagen: Auf dem Gerät ist kein Speicherplatz mehr verfügbar"},
        {"echo nur-fehler >&2; exit 0", true, ""},
        {"printf abc", true, "abc"},
    };
    for (const auto& c : cases) {
        auto r = collect(sh(c.script));
        ASSERT_EQ(r.has_value(), c.ok) << c.script;
        EXPECT_EQ(c.ok ? *r : r.error(), c.text) << c.script;
    }
}

TEST(MediaRunner, ASleepingToolIsKilledAtItsBudgetAndIsGoneAfterwards) {
    TempDir tmp;
    fs::path pidfile = tmp.path() / "pid", ended = tmp.path() / "ended";
    auto r = collect(sh("echo $$ > " + pidfile.string() + "; sleep 30; touch " + ended.string()), 300ms, nullptr, quick);
    ASSERT_FALSE(r);
    // The 180 seconds are fixed wording; this run was stopped after 300 ms.
    EXPECT_EQ(r.error(), "Audioverarbeitung hat das Zeitlimit von 180 Sekunden überschritten");
    // The run may not return and leave its child behind, so the shell whose id was noted must no
    // longer exist.
    EXPECT_TRUE(testing::process_gone(testing::pid_in(pidfile)));
    EXPECT_FALSE(fs::exists(ended));
}

TEST(MediaRunner, TheEndReportTellsATimeOutFromOtherEnds) {
    struct Case {
        std::string script;
        platform::RunEnd end;
    } cases[] = {{"exec sleep 30", platform::RunEnd::timed_out},
                 {"exit 3", platform::RunEnd::exited},
                 {"echo fertig", platform::RunEnd::exited}};
    for (const Case& c : cases) {
        // Preset to a value that none of the cases expects, so a report that was never written
        // would show up as a mismatch.
        platform::RunEnd end = platform::RunEnd::failed;
        WatchdogSettings s = quick;
        s.end_report = &end;
        (void)collect(sh(c.script), 300ms, nullptr, s);
        // A failing exit code still counts as exited. The report tells how the process ended, not
        // whether it succeeded.
        EXPECT_EQ(end, c.end) << c.script;
    }
    // The preset differs from the expected value here too: a program that cannot be started has to
    // overwrite it with failed.
    platform::RunEnd end = platform::RunEnd::exited;
    WatchdogSettings s;
    s.end_report = &end;
    platform::ProcessCommand missing;
    missing.program = "/nonexistent/ffmpeg";
    EXPECT_FALSE(collect(std::move(missing), 180s, nullptr, s));
    EXPECT_EQ(end, platform::RunEnd::failed);
}

TEST(MediaRunner, AStreamThatKeepsStampingOutlivesItsBudgetASilentOneDoesNot) {
    auto stamping = [](std::shared_ptr<DataWatchdog> wd) {
        return [wd](platform::Fd fd) -> std::expected<int, std::string> {
            char buf[64];
            int lines = 0;
            while (true) {
                auto got = platform::read_some(fd.get(), buf, sizeof buf);
                if (!got) return std::unexpected(got.error());
                // A read of zero bytes is the end of the stream, reached when the child has closed
                // its output.
                if (*got == 0) return lines;
                wd->stamp();
                // This counts reads, not lines: one read can return several lines at once. That is
                // why the result is only required to be at least 1.
                ++lines;
            }
        };
    };
    // The runner and the consumer must share this one object, since the runner judges the silence
    // by the stamps the consumer sets.
    auto wd = std::make_shared<DataWatchdog>();
    // A wider no-data window than `quick`: a loaded machine may start the loop's `sleep` late.
    const WatchdogSettings patient{1000ms, 25ms};
    // Eight rounds of 0.1 s take about 0.8 s against a budget of 100 ms. Each gap is far shorter
    // than the 1000 ms window, so the stamps carry the run to its end.
    auto alive = run_with_watchdog<int>(sh("for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.1; done"), 100ms, nullptr,
                                        wd, stamping(wd), patient);
    ASSERT_TRUE(alive) << alive.error();
    EXPECT_GE(*alive, 1);

    auto wd2 = std::make_shared<DataWatchdog>();
    // After one line the child falls silent, and both the 300 ms window and the budget run out.
    // The message cuts 1900 ms down to whole seconds, hence 1, while its 180 seconds are fixed
    // wording.
    auto silent = run_with_watchdog<int>(sh("echo a; exec sleep 30"), std::chrono::milliseconds(1900), nullptr, wd2,
                                         stamping(wd2), quick);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(),
              "Medienanalyse liefert seit mindestens 180 Sekunden keine Daten mehr (Laufzeitbudget: 1 Sekunden). "
              "Bitte die Verbindung zum Laufwerk prüfen.");
}

TEST(MediaRunner, ACancelledRequestIdEndsItsRun) {
    TempDir tmp;
    fs::path pidfile = tmp.path() / "pid", ended = tmp.path() / "ended";
    testing::QuietContext context;
    // The registration is made before the run starts and lives until the end of the test, so the
    // id leads to the very flag that the run is watching.
    auto reg = register_analysis_request(context, std::string("wave-1"));
    auto fut = std::async(std::launch::async, [&] {
        return collect(sh("echo $$ > " + pidfile.string() + "; sleep 30; touch " + ended.string()), 180s, reg.flag());
    });
    // The cancel has to meet a running child, and the noted process id proves that the shell has
    // started.
    testing::eventually([&] { return testing::pid_in(pidfile) > 0; });
    cancel_analysis_request(context, "wave-1");
    auto r = fut.get();
    ASSERT_FALSE(r);
    // The budget is 180 s and the script needs 30 s, so this text can only stem from the cancelled
    // id.
    EXPECT_EQ(r.error(), "Medienanalyse abgebrochen");
    EXPECT_TRUE(testing::process_gone(testing::pid_in(pidfile)));
    EXPECT_FALSE(fs::exists(ended));
}

// Undrained, the child would block on its full pipe until the budget stops it.
TEST(MediaRunner, StandardErrorIsDrainedWhileTheChildRuns) {
    auto r = collect(sh("head -c 400000 /dev/zero >&2; echo fertig"), 30s, nullptr, quick);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "fertig\n");
}

TEST(MediaRunner, TheConsumersOwnErrorWinsOverTheBrokenPipeThatFollows) {
    // yes writes without end, so it can stop only when its pipe is closed or it is killed.
    auto r = run_with_watchdog<int>(
        sh("yes"), 10s, nullptr, nullptr,
        [](platform::Fd fd) -> std::expected<int, std::string> {
            char buf[16];
            (void)platform::read_some(fd.get(), buf, sizeof buf);
            // The consumer gives up after at most 16 bytes, and the child then fails as well
            // because nobody reads its output. Reporting that second failure would hide the real
            // cause.
            return std::unexpected(std::string("Zu viele Schnittpunkte in dieser Videodatei"));
        },
        quick);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Zu viele Schnittpunkte in dieser Videodatei");
}

TEST(MediaRunner, AConsumerThatFaultsGivesTheReadFailureText) {
    // An exception must not escape from the run. It becomes a fixed text, and its own message "x"
    // is not passed on.
    auto r = run_with_watchdog<int>(sh("echo x"), 10s, nullptr, nullptr,
                                    [](platform::Fd) -> std::expected<int, std::string> { throw std::runtime_error("x"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Audiodaten konnten nicht gelesen werden");
}

TEST(MediaRunner, FourRealFfmpegRunsInParallelAllFinish) {
    // This suite has no fixture to clear the folder, so the test does it here to have ffmpeg
    // looked up on PATH.
    testing::clear_ffmpeg_folder();
    std::vector<std::future<std::expected<std::size_t, std::string>>> runs;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the tasks are starting.
        runs.push_back(std::async(std::launch::async, [i] {
            auto cmd = ffmpeg_tool_command("ffmpeg");
            if (!cmd) return std::expected<std::size_t, std::string>(std::unexpected(cmd.error()));
            // The video goes to standard output, where the consumer drains it, while the log level
            // info makes FFmpeg write to standard error too. Both streams have to be emptied in
            // each of the four runs for all of them to finish.
            cmd->args = {"-nostdin", "-v", "info", "-f", "lavfi", "-i",
                         "testsrc=duration=2:size=320x240:rate=25", "-f", "lavfi", "-i",
                         "sine=frequency=" + std::to_string(400 + i * 100) + ":duration=2", "-c:v", "mpeg4",
                         "-c:a", "mp2", "-f", "mpegts", "pipe:1"};
            return run_with_watchdog<std::size_t>(std::move(*cmd), media_run_time_budget(2.0), nullptr,
                                                  std::make_shared<DataWatchdog>(), drain_consumer());
        }));
    }
    for (auto& f : runs) {
        // The wait turns a hang into a failure message, but the test would still not end before
        // the tasks do: a future from std::async waits for its task when it is destroyed.
        ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
        auto r = f.get();
        ASSERT_TRUE(r) << r.error();
        EXPECT_GT(*r, 10000u);
    }
}

TEST(MediaRunner, KeyframeListingKeepsKeyTimesInsideTheWindow) {
    auto wd = std::make_shared<DataWatchdog>();
    // The window starts at 10.0 and lasts 2.0. 9.5 lies before it, foo is no time, 10.5 lacks the
    // K, and 12.0 falls on the end, which is excluded. That leaves 10.0 and 11.25, stored relative
    // to the start as 0.0 and 1.25.
    auto listing = run_with_watchdog<KeyframeListing>(
        sh("printf '9.5,K_\\n10.0,K_\\nfoo\\n10.5,__\\n11.25,K_\\n12.0,K_\\n'"), 10s, nullptr, wd,
        keyframe_listing_consumer(wd, 10.0, 2.0));
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing->times, (std::vector<double>{0.0, 1.25}));
    EXPECT_EQ(listing->last_time, 1.25);
}

TEST(MediaRunner, TimeArgumentsUseAPointUnderAGermanLocale) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // before the locale changes.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not generated (scripts/setup does it)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5");  // the locale really is in force
    // Rounded to the given number of places, 12.3456789 becomes 12.345679; shorter values are
    // filled up with zeros. The separator stays a point although printf now writes a comma.
    EXPECT_EQ(seconds_argument(12.3456789, 6), "12.345679");
    EXPECT_EQ(seconds_argument(0.5, 9), "0.500000000");
    EXPECT_EQ(parse_rate_fraction("29.97", "1"), 29.97);
    // FFmpeg itself reads what we hand it.
    auto cmd = ffmpeg_tool_command("ffmpeg");
    ASSERT_TRUE(cmd);
    // A comma would do real harm in this argument, since it separates filters in an FFmpeg filter
    // graph.
    cmd->args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=d=" + seconds_argument(0.25, 6), "-t",
                 seconds_argument(0.125, 6), "-f", "null", "-"};
    auto r = run_with_watchdog<std::size_t>(std::move(*cmd), 180s, nullptr, nullptr, drain_consumer());
    // The locale belongs to the whole process, so it is put back before the result is judged and
    // later tests run.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(r) << r.error();
}

}  // namespace
}  // namespace lumarko

namespace lumarko {
namespace {

// A stand-in editor preparation: it answers one long hold when asked (without stopping the
// child, whose start at idle priority may take any time on a busy machine) and can cancel.
class FakePreparation final : public PreparationRuns {
public:
    // These fields are atomic because the test thread sets and reads them while the run uses them
    // from another thread.
    std::atomic<bool> cancel{false};
    std::atomic<bool> hold_once{false};
    std::atomic<int> registered{0};

    std::optional<pid_t> register_child(platform::Child& c) override {
        // Counts up here and down in unregister_child, so zero after a run means that the calls
        // were paired.
        ++registered;
        return c.pid();
    }
    void unregister_child(std::optional<pid_t>) override { --registered; }
    std::chrono::nanoseconds hold_while_paused(platform::Child&) override {
        // The exchange clears the request as it reads it, so the 60 s are reported once and later
        // calls report no pause.
        if (!hold_once.exchange(false)) return std::chrono::nanoseconds(0);
        return 60s;
    }
    bool cancelled() override { return cancel.load(); }
};

TEST(MediaRunner, OnThePreparationThreadRunsAreIdlePausedTimeIsFreeAndCancelDoesNotWait) {
    FakePreparation preparation;
    // Runs a function on a new thread that is bound to the preparation and waits for its result,
    // so the steps of this test follow one another.
    auto on_preparation = [&preparation](auto fn) {
        return std::async(std::launch::async, [&preparation, fn] {
                   // The binding covers this thread alone and lasts as long as the scope object,
                   // so the object has to exist before the function starts a run.
                   PreparationRunScope scope(preparation);
                   EXPECT_EQ(preparation_runs_of_this_thread(), &preparation);
                   return fn();
               }).get();
    };

    // chrt prints the scheduling policy of the shell itself, which shows what the child was
    // started with.
    auto idle = on_preparation([] { return collect(sh("chrt -p $$"), 180s); });
    ASSERT_TRUE(idle) << idle.error();
    EXPECT_NE(idle->find("SCHED_IDLE"), std::string::npos) << *idle;
    EXPECT_EQ(preparation.registered.load(), 0) << "every registered child is unregistered";

    // Without the held time left out of the budget, this run would be stopped after 1.2 s.
    preparation.hold_once = true;
    auto paused = on_preparation([] { return collect(sh("sleep 1.5; echo fertig"), 1200ms, nullptr, quick); });
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_EQ(*paused, "fertig\n");
    // The cleared flag proves that the run did ask for the held time and did not merely happen to
    // finish.
    EXPECT_FALSE(preparation.hold_once.load());

    // Runs of any other thread know nothing of the preparation, cancelled or not.
    preparation.cancel = true;
    EXPECT_EQ(preparation_runs_of_this_thread(), nullptr);
    auto elsewhere = collect(sh("chrt -p $$"), 180s);
    ASSERT_TRUE(elsewhere) << elsewhere.error();
    EXPECT_EQ(elsewhere->find("SCHED_IDLE"), std::string::npos) << *elsewhere;

    TempDir tmp;
    const fs::path ended = tmp.path() / "ended";
    // The preparation is already cancelled when this run begins, and no cancel flag is passed, so
    // the stop can come only from the preparation. Its text is the same as for a cancelled request
    // id.
    auto cancelled = on_preparation([&] { return collect(sh("sleep 30; touch " + ended.string()), 180s, nullptr, quick); });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), "Medienanalyse abgebrochen");
    EXPECT_FALSE(fs::exists(ended));
}

}  // namespace
}  // namespace lumarko
