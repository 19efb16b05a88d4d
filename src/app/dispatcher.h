// The command dispatcher: finds a command by name, reads its parameters, runs it (or starts its
// task) and answers the call exactly once.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/command_call.h"
#include "base/failure.h"  // LK_TRY for the command functions
#include "app/command_table.h"

namespace lumarko {

class App;
struct AppState;

// What a running command sees of its call: the arguments and the injected parameters.
class Invocation {
public:
    Invocation(App& app, CommandCall& call) : app_(app), call_(call) {}

    std::string_view command() const { return call_.name; }
    const nlohmann::json& arguments() const { return *call_.arguments; }
    bool bytes_payload() const { return call_.bytes_payload; }

    // Injected parameters, each failing with the shell's fixed text.
    App& app() { return app_; }
    std::expected<AppState*, std::string> state() const;
    std::expected<std::string, std::string> window() const;

private:
    App& app_;
    CommandCall& call_;
};

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string not_built_text(std::string_view command);

// True when the name is listed: the call has then been answered or handed to its task.
// False for an unlisted name: nothing was answered and `call` is left untouched.
bool dispatch_ipc_command(App& app, CommandCall&& call);
bool handle_command_call(App& app, CommandCall&& call);

// What a shell does with every call from the page: dispatch it and answer unlisted names.
void deliver_command(App& app, CommandCall&& call);

}  // namespace lumarko
