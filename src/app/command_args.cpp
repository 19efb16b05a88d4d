// Argument lookup by key and the command layer's own argument texts.
#include "app/command_args.h"

#include <fmt/format.h>

namespace lumarko::args_detail {

// Finds raw call arguments for the templates in the header and words the reasons they put into
// their refusals.
const nlohmann::json* lookup(const Invocation& inv, std::string_view key) {
    const auto& a = inv.arguments();
    if (!a.is_object()) return nullptr;
    auto it = a.find(key);
    // A key holding JSON null still gives a pointer, so read_arg hands it to the record reader
    // instead of reporting a missing key.
    return it == a.end() ? nullptr : &*it;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

}  // namespace lumarko::args_detail
