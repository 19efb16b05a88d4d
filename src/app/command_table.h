// The command table: every command name the dispatcher knows, with its kind and entry point.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lumarko {

class Invocation;

enum class CommandKind { sync, async, dispatcher };

// The success value of a command, already written as compact JSON text.
struct JsonText {
    std::string text;
};
using CommandOutcome = std::expected<JsonText, std::string>;
using CommandFn = CommandOutcome (*)(Invocation&);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandFn fn;  // null while the command's area is not built
    bool built;    // false while the work still answers the not-built text
};

std::span<const CommandEntry> command_table();
// Exact byte match; nullptr for an unlisted name. Allocates nothing.
const CommandEntry* find_command(std::string_view name) noexcept;
std::string_view command_kind_name(CommandKind kind);

}  // namespace lumarko
