// lumarko-ipc: the core without a window, driven by JSON lines on stdin (one object per line
// on stdout), for tests and for checking the core from a shell.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "base/command_call.h"
#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "app/menu.h"
#include "app/startup.h"
#include "base/json/nesting.h"
#include "platform/temp_folder.h"
#include "editor_prep/editor_prep.h"
#include "uninstall/uninstall.h"

namespace {

using nlohmann::json;
using namespace lumarko;

class Output {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;  // one line at a time on stdout
};

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The refusal of a line nested too deep: a command line is answered under its id, read from a
// parse that keeps only the line's top-level scalars (nlohmann's parser itself keeps no stack).
std::string too_deep_answer(const std::string& text) {
    json top = json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
            bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
            return depth == 0 || (depth == 1 && !opens);
        },
        false);
    json reply = std::string(jsonio::kJsonTooDeep);
    if (top.is_object() && top.contains("cmd"))
        return "{\"id\":" + dump(top.value("id", json())) + ",\"ok\":false,\"reply\":" + dump(reply) + "}";
    return dump({{"error", reply}});
}

int list_commands() {
    for (const auto& e : command_table())
        std::printf("%.*s %.*s %s\n", static_cast<int>(e.name.size()), e.name.data(),
                    static_cast<int>(command_kind_name(e.kind).size()), command_kind_name(e.kind).data(),
                    e.built ? "built" : "pending");
    return 0;
}

std::filesystem::path resources_dir(const char* argv0) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = argv0;
    return exe.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    Output out;
    HeadlessShell shell([&out](const std::string& l) { out.line(l); }, resources_dir(argv[0]));
    if (run_internal_uninstall(argc, argv, [&shell](std::string_view title, std::string_view text, MessageKind kind) {
            shell.message_box(title, text, kind);
        })) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    if (argc > 1 && std::string(argv[1]) == "--list-commands") return list_commands();
    if (argc > 1 && std::string(argv[1]) == "--dump-menu") {
        std::fputs(dump_menu(app_menu()).c_str(), stdout);
        return 0;
    }

    App app(shell);
    app.on_menu = [](App& a, std::string_view id) { handle_menu_event(a, id); };
    // The window's start-up reads its settings here too; its full screen and the media check
    // ahead of the page have nothing to serve without a window.
    if (auto r = load_startup_settings(); !r)
        out.line(dump({{"error", "Einrichtung der Lumarko fehlgeschlagen: " + r.error()}}));
    std::atomic<long> outstanding{0};

    auto wait_idle = [&](std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (outstanding.load() == 0 && app.idle()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };

    std::string text;
    while (std::getline(std::cin, text)) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (jsonio::json_nesting_too_deep(text)) {
            out.line(too_deep_answer(text));
            continue;
        }
        json msg = json::parse(text, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) {
            out.line(dump({{"error", "not a JSON object: " + text}}));
            continue;
        }
        if (msg.contains("cmd")) {
            json id = msg.value("id", json());
            std::string name = msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : std::string();
            std::string window = msg.contains("window") && msg["window"].is_string()
                                     ? msg["window"].get<std::string>() : "main";
            json args = msg.contains("args") ? msg["args"] : json::object();
            ++outstanding;
            auto reply = std::make_shared<ReplyChannel>([&out, &outstanding, id](bool ok, std::string reply_text) {
                out.line("{\"id\":" + dump(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"reply\":" +
                         reply_text + "}");
                --outstanding;
            });
            deliver_command(app, CommandCall(std::move(name), std::move(args), std::move(window), reply));
        } else if (msg.contains("dialog_answer")) {
            const json& a = msg["dialog_answer"];
            if (a.is_null()) shell.queue_dialog_answer(std::nullopt);
            else if (a.is_string()) shell.queue_dialog_answer(std::vector<std::string>{a.get<std::string>()});
            else if (a.is_array()) {
                std::vector<std::string> paths;
                for (const auto& p : a)
                    if (p.is_string()) paths.push_back(p.get<std::string>());
                shell.queue_dialog_answer(std::move(paths));
            }
        } else if (msg.contains("menu")) {
            std::string id = msg["menu"].is_string() ? msg["menu"].get<std::string>() : std::string();
            if (app.on_menu) app.on_menu(app, id);
            else out.line(dump({{"error", "no menu handler for " + id}}));
        } else if (msg.contains("wait_idle")) {
            if (!wait_idle(std::chrono::minutes(10)))
                out.line(dump({{"error", "work still running after the wait limit"}}));
        } else if (msg.contains("sleep_ms") && msg["sleep_ms"].is_number_unsigned()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(msg["sleep_ms"].get<std::uint64_t>()));
        } else {
            out.line(dump({{"error", "unknown line: " + text}}));
        }
    }
    // Leaving ends a running editor preparation with its child, as the desktop program does.
    terminate_preparation_process(app);
    // Work still running after the limit is a hang, not a success: the exit code says so.
    bool idle = wait_idle(std::chrono::minutes(10));
    if (!idle) out.line(dump({{"error", "work still running after the wait limit"}}));
    platform::remove_own_run_folder();
    std::fflush(stdout);
    // Background threads may still hold the app; leave without running destructors.
    std::_Exit(idle ? 0 : 3);
}
