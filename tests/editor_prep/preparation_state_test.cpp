// The preparation state without a run: its first status, the control words, the percent rule,
// the windows' activity, and the child registration the media runners use.
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "editor_prep/internal.h"
#include "media_tools/media_tools.h"
#include "platform/process.h"
#include "platform/process_handle.h"
#include "support/quiet_context.h"

namespace lumarko {
namespace {

using testing::QuietContext;

// Each test has a context of its own, and with it the preparation state.
class PreparationState : public ::testing::Test {
protected:
    QuietContext context;
    editor_prep::PreparationState& s = editor_prep::state(context);
    editor_prep::PreparationState& state() { return s; }
};

TEST_F(PreparationState, StartsEmptyAndRefusesUnknownControlWords) {
    EXPECT_EQ(payload_text(editor_preparation_status(context)),
              R"({"running":false,"paused":false,"waiting_for_user":false,"completed":0,"submitted":0,)"
              R"("file_percent":0,"total":0,"failed":0,"filename":"","stage":"","error":null,"run_id":"","sources":[]})");
    for (const char* word : {"Pause", "stop", "", "cancel "}) {
        auto r = editor_preparation_control(context, word);
        ASSERT_FALSE(r) << word;
        EXPECT_EQ(r.error(), "Unbekannte Vorbereitungskontrolle");
    }
    EXPECT_EQ(editor_preparation_status(context), EditorPreparationStatus{});

    ASSERT_TRUE(editor_preparation_control(context, "pause"));
    EXPECT_TRUE(editor_preparation_status(context).paused);
    EXPECT_TRUE(preparation_must_yield(s));
    ASSERT_TRUE(editor_preparation_control(context, "resume"));
    EXPECT_FALSE(preparation_must_yield(s));
    // Cancelling with no run only names the request; no run means cancelled for the runners.
    ASSERT_TRUE(editor_preparation_control(context, "cancel"));
    EXPECT_EQ(editor_preparation_status(context).stage, "Abbruch angefordert");
    EXPECT_TRUE(is_preparation_cancelled(s));
    auto waited = wait_while_paused(s);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "Vorbereitung abgebrochen");

    // Another running program (another context) has a preparation of its own.
    ASSERT_TRUE(editor_preparation_control(context, "pause"));
    QuietContext other;
    EXPECT_EQ(editor_preparation_status(other), EditorPreparationStatus{});
}

TEST_F(PreparationState, FilePercentOnlyGrowsAndStaysInRange) {
    struct Step {
        double value;
        std::uint32_t expected;
    } steps[] = {{std::numeric_limits<double>::quiet_NaN(), 0}, {-5, 0}, {33.9, 33}, {10, 33},
                 {99.99, 99}, {150, 100}, {std::numeric_limits<double>::infinity(), 100}};
    for (const auto& step : steps) {
        raise_file_percent(s, step.value);
        EXPECT_EQ(editor_preparation_status(context).file_percent, step.expected) << step.value;
    }
}

TEST_F(PreparationState, BusyWindowsMakeTheRunWaitUntilTheyReportIdle) {
    editor_preparation_activity(context, "main", true);
    editor_preparation_activity(context, "full", false);
    EXPECT_TRUE(editor_preparation_status(context).waiting_for_user);
    EXPECT_FALSE(editor_preparation_status(context).paused);
    EXPECT_TRUE(preparation_must_yield(s));
    {
        std::lock_guard g(state().lock);
        state().cancel_flag = std::make_shared<std::atomic<bool>>(false);
    }
    // The waiting loop lets the run go on at its next look once the window reports idle, not before.
    std::atomic<bool> reported = false;
    std::thread idle([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        reported = true;
        editor_preparation_activity(context, "main", false);
    });
    EXPECT_TRUE(wait_while_paused(s));
    EXPECT_TRUE(reported);
    idle.join();
    EXPECT_FALSE(editor_preparation_status(context).waiting_for_user);
    EXPECT_FALSE(preparation_must_yield(s));
}

TEST_F(PreparationState, AReportCountsForFourSeconds) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::milliseconds age;
        bool busy;
        bool waiting;
    } cases[] = {{3000ms, true, true}, {4000ms, true, false}, {10ms, false, false}};
    for (const auto& c : cases) {
        {
            std::lock_guard g(state().lock);
            state().activity["main"] = {c.busy, std::chrono::steady_clock::now() - c.age};
        }
        EXPECT_EQ(editor_preparation_status(context).waiting_for_user, c.waiting) << c.age.count();
        EXPECT_EQ(preparation_must_yield(s), c.waiting) << c.age.count();
    }
}

platform::Child spawn_sleeper() {
    platform::ProcessCommand cmd;
    cmd.program = "/bin/sleep";
    cmd.args = {"30"};
    cmd.stdout_mode = platform::Stdio::null;
    cmd.stderr_mode = platform::Stdio::null;
    auto child = platform::Child::spawn(cmd);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
}

TEST_F(PreparationState, ALateUnregistrationLeavesTheNewerChildRecorded) {
    auto child = spawn_sleeper();
    auto first = s.register_child(child);
    ASSERT_TRUE(first);
    auto second_child = spawn_sleeper();
    auto second = s.register_child(second_child);
    s.unregister_child(first);
    {
        std::lock_guard g(s.lock);
        EXPECT_EQ(s.child_process_id, second);
    }
    s.unregister_child(second);
    {
        std::lock_guard g(s.lock);
        EXPECT_FALSE(s.child_process_id);
    }
    // Nothing is held while the run need not yield.
    EXPECT_EQ(s.hold_while_paused(child), std::chrono::nanoseconds{0});
}

TEST_F(PreparationState, ExitKillsTheRecordedChildThroughItsOwnHandle) {
    {
        std::lock_guard g(state().lock);
        state().cancel_flag = std::make_shared<std::atomic<bool>>(false);
        state().queue.push_back({"/x/a.mp4", "/x/editor-data", "/x/s.json"});
    }
    auto child = spawn_sleeper();
    ASSERT_TRUE(s.register_child(child));
    terminate_preparation_process(context);
    auto code = child.wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(code && *code);
    EXPECT_EQ(**code, 128 + 9);
    EXPECT_TRUE(is_preparation_cancelled(s));
    {
        std::lock_guard g(state().lock);
        EXPECT_TRUE(state().queue.empty());
    }

    // A child that ended is signalled through its own handle, which no other process can take
    // over: the signal fails instead of reaching whoever got the id.
    auto later = spawn_sleeper();
    ASSERT_TRUE(s.register_child(later));
    later.kill();
    (void)later.wait();
    platform::Fd handle;
    {
        std::lock_guard g(state().lock);
        handle = std::move(state().child_handle);
    }
    ASSERT_TRUE(handle);
    EXPECT_FALSE(platform::signal_process_handle(handle, 0));
}

}  // namespace
}  // namespace lumarko
