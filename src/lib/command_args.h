// Reading call arguments by key, for the command functions (the only includers of json.hpp
// through this header).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatcher.h"

namespace lumarko {

namespace args_detail {

// Reads one present, non-null value; the error is the reader's reason text.
std::expected<std::string, std::string> read(const nlohmann::json& v, std::string*);
std::expected<std::int64_t, std::string> read(const nlohmann::json& v, std::int64_t*);
std::expected<std::uint32_t, std::string> read(const nlohmann::json& v, std::uint32_t*);
std::expected<std::uint64_t, std::string> read(const nlohmann::json& v, std::uint64_t*);
std::expected<double, std::string> read(const nlohmann::json& v, double*);
std::expected<bool, std::string> read(const nlohmann::json& v, bool*);
std::expected<std::vector<std::string>, std::string> read(const nlohmann::json& v, std::vector<std::string>*);
std::expected<std::vector<std::int64_t>, std::string> read(const nlohmann::json& v, std::vector<std::int64_t>*);
std::expected<nlohmann::json, std::string> read(const nlohmann::json& v, nlohmann::json*);

// The value under `key`, or null when the payload holds no such key (or is no object).
const nlohmann::json* lookup(const Invocation& inv, std::string_view key);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);

}  // namespace args_detail

// A required call argument.
template <class T>
std::expected<T, std::string> arg(const Invocation& inv, std::string_view key) {
    if (inv.bytes_payload())
        return std::unexpected(invalid_args_text(key, inv.command(), args_detail::bytes_payload_reason(inv.command(), key)));
    const nlohmann::json* v = args_detail::lookup(inv, key);
    if (!v) return std::unexpected(invalid_args_text(key, inv.command(), args_detail::missing_key_reason(inv.command(), key)));
    auto r = args_detail::read(*v, static_cast<T*>(nullptr));
    if (!r) return std::unexpected(invalid_args_text(key, inv.command(), r.error()));
    return std::move(*r);
}

// An optional call argument: missing or null is absent.
template <class T>
std::expected<std::optional<T>, std::string> opt_arg(const Invocation& inv, std::string_view key) {
    if (inv.bytes_payload())
        return std::unexpected(invalid_args_text(key, inv.command(), args_detail::bytes_payload_reason(inv.command(), key)));
    const nlohmann::json* v = args_detail::lookup(inv, key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = args_detail::read(*v, static_cast<T*>(nullptr));
    if (!r) return std::unexpected(invalid_args_text(key, inv.command(), r.error()));
    return std::optional<T>(std::move(*r));
}

inline JsonText reply_null() { return JsonText{"null"}; }
// Compact JSON of a free-form value; records are written by the record writer instead.
JsonText reply_value(const nlohmann::json& value);

}  // namespace lumarko
