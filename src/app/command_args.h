// Reading call arguments by key and writing replies, for the command functions only: every
// argument goes through the record reader, every reply through the record writer.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "base/json/json.h"

namespace lumarko {

namespace args_detail {

// The value under `key`, or null when the payload holds no such key (or is no object).
const nlohmann::json* lookup(const Invocation& inv, std::string_view key);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

}  // namespace args_detail

// A required call argument with what its reading ran into (a missing key or a byte payload
// count as a failed value).
template <class T>
std::expected<T, Failure<jsonio::ReadFailure>> read_arg(const Invocation& inv, std::string_view key) {
    using Fail = Failure<jsonio::ReadFailure>;
    if (inv.bytes_payload())
        return std::unexpected(Fail{jsonio::ReadFailure::value,
                                    invalid_args_text(key, inv.command(), args_detail::bytes_payload_reason(inv.command(), key))});
    const nlohmann::json* v = args_detail::lookup(inv, key);
    if (!v)
        return std::unexpected(Fail{jsonio::ReadFailure::value,
                                    invalid_args_text(key, inv.command(), args_detail::missing_key_reason(inv.command(), key))});
    auto r = read_json_value<T>(*v);
    if (!r) return std::unexpected(Fail{r.error().kind, invalid_args_text(key, inv.command(), r.error().text)});
    return std::move(*r);
}

// A required call argument: any type the record reader knows (scalars, lists, records).
template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
    auto r = read_arg<T>(inv, key);
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}

// An optional call argument: missing or null is absent.
template <class T>
std::expected<std::optional<T>, std::string> opt_arg(const Invocation& inv, std::string_view key) {
    if (inv.bytes_payload())
        return std::unexpected(invalid_args_text(key, inv.command(), args_detail::bytes_payload_reason(inv.command(), key)));
    const nlohmann::json* v = args_detail::lookup(inv, key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = from_json_value<T>(*v);
    if (!r) return std::unexpected(invalid_args_text(key, inv.command(), r.error()));
    return std::optional<T>(std::move(*r));
}

inline JsonText reply_null() { return JsonText{"null"}; }

// null for a step that is done, else its error text.
inline CommandOutcome reply_null_or_error(std::expected<void, std::string> done) {
    if (!done) return std::unexpected(std::move(done).error());
    return reply_null();
}

// The compact reply of a record, list or scalar; a value that cannot be written (a path that
// is not UTF-8) fails the command with "JSON error: " and the writer's text.
template <class T>
CommandOutcome reply_record(const T& value) {
    auto text = to_compact_json(value);
    if (!text) return std::unexpected("JSON error: " + text.error());
    return JsonText{std::move(*text)};
}

// Compact JSON of a free-form value (members in ascending key order).
inline CommandOutcome reply_value(const nlohmann::json& value) { return reply_record(value); }

}  // namespace lumarko
