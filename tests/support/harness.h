// A headless core for tests: calls commands and collects their answers and the shell's lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/command_call.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "wait.h"

namespace lumarko::testing {

// Runs an App on a headless shell and turns its callback-style commands into blocking calls.
// Harness::call sends a command with a reply channel and sleeps until an answer reaches the slot
// they share. Shell lines gather separately under the harness's own lock, and lines() hands out a
// copy of them.
struct Answer {
    bool ok = false;
    nlohmann::json reply;
    std::string text;  // the raw reply text
};

class Harness {
public:
    Harness() : shell_([this](const std::string& l) { std::lock_guard g(m_); lines_.push_back(l); }), app_(shell_) {}

    App& app() { return app_; }
    HeadlessShell& shell() { return shell_; }

    // Calls a command and waits for its answer (async ones included).
    Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                std::string window = "main") {
        // The callback keeps a share of the slot, so an answer arriving after the timeout still
        // finds a live mutex and list.
        auto slot = std::make_shared<Slot>();
        auto reply = std::make_shared<ReplyChannel>([slot](bool ok, std::string text) {
            std::lock_guard g(slot->m);
            slot->answers.push_back({ok, nlohmann::json::parse(text), text});
            slot->cv.notify_all();
        });
        deliver_command(app_, CommandCall(name, std::move(args), std::move(window), reply));
        std::unique_lock g(slot->m);
        // The condition is tested before sleeping, so an answer given during deliver_command
        // returns at once.
        slot->cv.wait_for(g, scaled(std::chrono::seconds(120)), [&] { return !slot->answers.empty(); });
        if (slot->answers.empty()) return {false, "no answer", "\"no answer\""};
        return slot->answers.front();
    }

    std::vector<std::string> lines() {
        std::lock_guard g(m_);
        return lines_;
    }

    bool wait_idle(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto until = std::chrono::steady_clock::now() + scaled(limit);
        while (std::chrono::steady_clock::now() < until) {
            if (app_.idle()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    struct Slot {
        std::mutex m;
        std::condition_variable cv;
        std::vector<Answer> answers;
    };
    // The lock and the list stand before shell_ and app_, so they exist before the line callback
    // can run and outlive both.
    std::mutex m_;
    std::vector<std::string> lines_;
    HeadlessShell shell_;
    App app_;
};

}  // namespace lumarko::testing
