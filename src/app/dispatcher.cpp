// Dispatch of command calls: lookup, kinds, one answer per call.
#include "app/dispatcher.h"

#include <exception>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace lumarko {

std::expected<AppState*, std::string> Invocation::state() const {
    if (AppState* s = app_.state()) return s;
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. The application state must be "
        "registered before using this command",
        call_.name));
}

std::expected<std::string, std::string> Invocation::window() const {
    if (app_.shell().has_window(call_.window)) return call_.window;
    return std::unexpected(fmt::format("webview `{}` is not a window", call_.window));
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string not_built_text(std::string_view command) {
    return fmt::format("Befehl noch nicht verfügbar: {}", command);
}

namespace {

void run_entry(App& app, const CommandEntry& entry, CommandCall& call) {
    try {
        if (!entry.fn) {
            call.reply_error(not_built_text(entry.name));
            return;
        }
        Invocation inv(app, call);
        CommandOutcome outcome = entry.fn(inv);
        if (outcome) call.reply_success(std::move(outcome->text));
        else call.reply_error(outcome.error());
    } catch (const std::exception& e) {
        call.reply_error(fmt::format("Interner Fehler im Befehl {}: {}", entry.name, e.what()));
    } catch (...) {
        call.reply_error(fmt::format("Interner Fehler im Befehl {}", entry.name));
    }
    // A command that returned without answering still gets its one answer.
    if (call.reply && !call.reply->answered())
        call.reply_error(fmt::format("Interner Fehler im Befehl {}: keine Antwort", entry.name));
}

}  // namespace

bool dispatch_ipc_command(App& app, CommandCall&& call) {
    const CommandEntry* entry = find_command(call.name);
    if (!entry) return false;
    if (entry->kind == CommandKind::async) {
        auto owned = std::make_shared<CommandCall>(std::move(call));
        app.runtime().spawn([&app, entry, owned] { run_entry(app, *entry, *owned); });
    } else {
        run_entry(app, *entry, call);
    }
    return true;
}

bool handle_command_call(App& app, CommandCall&& call) {
    return dispatch_ipc_command(app, std::move(call));
}

void deliver_command(App& app, CommandCall&& call) {
    auto reply = call.reply;
    std::string name = call.name;
    if (!handle_command_call(app, std::move(call)) && reply)
        reply->send(false, nlohmann::json("Command " + name + " not found")
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace lumarko
