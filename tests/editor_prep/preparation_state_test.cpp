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

namespace lumarko {
namespace {

using editor_prep::state;

// The preparation state is the process's own: each test starts and leaves it empty.
class PreparationState : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        std::lock_guard g(state().lock);
        state().queue.clear();
        state().status = {};
        state().current_source.reset();
        state().child_process_id.reset();
        state().child_handle = {};
        state().activity.clear();
        state().cancel_flag.reset();
        state().paused = false;
    }
};

TEST_F(PreparationState, StartsEmptyAndRefusesUnknownControlWords) {
    EXPECT_EQ(payload_text(editor_preparation_status()),
              R"({"running":false,"paused":false,"waiting_for_user":false,"completed":0,"submitted":0,)"
              R"("file_percent":0,"total":0,"failed":0,"filename":"","stage":"","error":null,"run_id":"","sources":[]})");
    for (const char* word : {"Pause", "stop", "", "cancel "}) {
        auto r = editor_preparation_control(word);
        ASSERT_FALSE(r) << word;
        EXPECT_EQ(r.error(), "Unbekannte Vorbereitungskontrolle");
    }
    EXPECT_EQ(editor_preparation_status(), EditorPreparationStatus{});

    ASSERT_TRUE(editor_preparation_control("pause"));
    EXPECT_TRUE(editor_preparation_status().paused);
    EXPECT_TRUE(preparation_must_yield());
    ASSERT_TRUE(editor_preparation_control("resume"));
    EXPECT_FALSE(preparation_must_yield());
    // Cancelling with no run only names the request; no run means cancelled for the runners.
    ASSERT_TRUE(editor_preparation_control("cancel"));
    EXPECT_EQ(editor_preparation_status().stage, "Abbruch angefordert");
    EXPECT_TRUE(is_preparation_cancelled());
    auto waited = wait_while_paused();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), "Vorbereitung abgebrochen");
}

TEST_F(PreparationState, FilePercentOnlyGrowsAndStaysInRange) {
    struct Step {
        double value;
        std::uint32_t expected;
    } steps[] = {{std::numeric_limits<double>::quiet_NaN(), 0}, {-5, 0}, {33.9, 33}, {10, 33},
                 {99.99, 99}, {150, 100}, {std::numeric_limits<double>::infinity(), 100}};
    for (const auto& s : steps) {
        raise_file_percent(s.value);
        EXPECT_EQ(editor_preparation_status().file_percent, s.expected) << s.value;
    }
}

TEST_F(PreparationState, BusyWindowsMakeTheRunWaitUntilTheyReportIdle) {
    editor_preparation_activity("main", true);
    editor_preparation_activity("full", false);
    EXPECT_TRUE(editor_preparation_status().waiting_for_user);
    EXPECT_FALSE(editor_preparation_status().paused);
    EXPECT_TRUE(preparation_must_yield());
    {
        std::lock_guard g(state().lock);
        state().cancel_flag = std::make_shared<std::atomic<bool>>(false);
    }
    // The waiting loop lets the run go on at its next look once the window reports idle, not before.
    std::atomic<bool> reported = false;
    std::thread idle([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        reported = true;
        editor_preparation_activity("main", false);
    });
    EXPECT_TRUE(wait_while_paused());
    EXPECT_TRUE(reported);
    idle.join();
    EXPECT_FALSE(editor_preparation_status().waiting_for_user);
    EXPECT_FALSE(preparation_must_yield());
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
        EXPECT_EQ(editor_preparation_status().waiting_for_user, c.waiting) << c.age.count();
        EXPECT_EQ(preparation_must_yield(), c.waiting) << c.age.count();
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

TEST_F(PreparationState, OnlyThePreparationThreadRegistersChildren) {
    editor_prep::install_preparation_hooks();
    auto hooks = current_preparation_hooks();
    auto child = spawn_sleeper();
    EXPECT_FALSE(hooks.register_preparation_child(child));
    EXPECT_EQ(hooks.suspend_child_while_paused(child), std::chrono::nanoseconds{0});

    editor_prep::mark_preparation_thread(true);
    auto first = hooks.register_preparation_child(child);
    ASSERT_TRUE(first);
    auto second_child = spawn_sleeper();
    auto second = hooks.register_preparation_child(second_child);
    // A late unregistration of the first child leaves the newer one recorded.
    hooks.unregister_preparation_child(first);
    {
        std::lock_guard g(state().lock);
        EXPECT_EQ(state().child_process_id, second);
    }
    hooks.unregister_preparation_child(second);
    {
        std::lock_guard g(state().lock);
        EXPECT_FALSE(state().child_process_id);
    }
    editor_prep::mark_preparation_thread(false);
}

TEST_F(PreparationState, ExitKillsTheRecordedChildThroughItsOwnHandle) {
    editor_prep::install_preparation_hooks();
    auto hooks = current_preparation_hooks();
    {
        std::lock_guard g(state().lock);
        state().cancel_flag = std::make_shared<std::atomic<bool>>(false);
        state().queue.push_back({"/x/a.mp4", "/x/editor-data", "/x/s.json"});
    }
    editor_prep::mark_preparation_thread(true);
    auto child = spawn_sleeper();
    ASSERT_TRUE(hooks.register_preparation_child(child));
    terminate_preparation_process();
    auto code = child.wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(code && *code);
    EXPECT_EQ(**code, 128 + 9);
    EXPECT_TRUE(is_preparation_cancelled());
    {
        std::lock_guard g(state().lock);
        EXPECT_TRUE(state().queue.empty());
    }

    // A child that ended is signalled through its own handle, which no other process can take
    // over: the signal fails instead of reaching whoever got the id.
    auto later = spawn_sleeper();
    ASSERT_TRUE(hooks.register_preparation_child(later));
    later.kill();
    (void)later.wait();
    platform::Fd handle;
    {
        std::lock_guard g(state().lock);
        handle = std::move(state().child_handle);
    }
    ASSERT_TRUE(handle);
    EXPECT_FALSE(platform::signal_process_handle(handle, 0));
    editor_prep::mark_preparation_thread(false);
}

}  // namespace
}  // namespace lumarko
