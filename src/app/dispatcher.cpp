// Dispatch of command calls: lookup, kinds, one answer per call.
#include "app/dispatcher.h"
#include "base/failure_text.h"

#include <exception>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"

namespace lumarko {

namespace {

constexpr std::string_view kInitializeApp = "initialize_app";
constexpr std::string_view kNotInitialized =
    "Katalog ist noch nicht geöffnet: Die Anwendung wurde noch nicht initialisiert (initialize_app).";

}  // namespace

std::expected<AppState*, std::string> Invocation::state() const {
    if (AppState* s = app_.state()) return s;
    // A command that overtook a running initialize_app waits for it; after a failed one it
    // answers that failure, which says why there is no catalogue.
    auto s = app_.await_state();
    if (s) return *s;
    return std::unexpected(s.error().value_or(std::string(kNotInitialized)));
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

// Answers the call; the result is the error text it answered, nullopt on success.
std::optional<std::string> run_entry(App& app, const CommandEntry& entry, CommandCall& call) {
    std::optional<std::string> failure;
    auto fail = [&](std::string text) {
        failure = text;
        call.reply_error(std::move(text));
    };
    try {
        if (!entry.fn) {
            fail(not_built_text(entry.name));
            return failure;
        }
        Invocation inv(app, call);
        CommandOutcome outcome = entry.fn(inv);
        if (outcome) call.reply_success(std::move(outcome->text));
        else fail(outcome.error());
    } catch (const std::exception& e) {
        fail(fmt::format("Interner Fehler im Befehl {}: {}", entry.name, exception_cause_text(e)));
    } catch (...) {
        fail(fmt::format("Interner Fehler im Befehl {}", entry.name));
    }
    // A command that returned without answering still gets its one answer.
    if (call.reply && !call.reply->answered()) fail(fmt::format("Interner Fehler im Befehl {}: keine Antwort", entry.name));
    return failure;
}

}  // namespace

bool dispatch_ipc_command(App& app, CommandCall&& call) {
    const CommandEntry* entry = find_command(call.name);
    if (!entry) return false;
    if (entry->kind == CommandKind::async) {
        auto owned = std::make_shared<CommandCall>(std::move(call));
        // The initialisation counts as running from here, before its task starts, so a command
        // delivered right after it waits instead of finding no state.
        const bool initializes = entry->name == kInitializeApp;
        if (!initializes) {
            app.runtime().spawn([&app, entry, owned] { run_entry(app, *entry, *owned); });
            return true;
        }
        app.begin_initialization();
        try {
            app.runtime().spawn([&app, entry, owned] { app.end_initialization(run_entry(app, *entry, *owned)); });
        } catch (...) {
            app.end_initialization(std::nullopt);
            throw;
        }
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
