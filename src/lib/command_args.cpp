// Argument readers with the reader's reason texts.
#include "lib/command_args.h"

#include <fmt/format.h>

namespace lumarko::args_detail {

namespace {

// Turns the JSON values of a call into typed C++ values and words the reason when one does not
// fit. The templates arg and opt_arg rule out a bytes payload, find the value with lookup and pass
// it to a read overload, chosen by the type of an otherwise unused null pointer. Integers of every
// width go through read_integer, lists through read_list, which calls read again for each element.
// A reason text travels back up to the templates, which wrap it with invalid_args_text. No state
// is kept between calls.
std::string unexpected_text(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        // dump keeps the JSON spelling, so 1.0 is reported as 1.0 and stays recognisable as a
        // floating point number.
        case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

std::string type_error(const nlohmann::json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected);
}

template <class T>
std::expected<T, std::string> read_integer(const nlohmann::json& v, std::string_view name) {
    // Unsigned values must be tested first, because is_number_integer is also true for them. The
    // parser stores non-negative integers as unsigned, so 4294967296 read as u32 is refused here.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        // The lower bound refuses -1 for the unsigned types, whose minimum is 0. The i > 0 test
        // keeps negatives out of the unsigned comparison, where -1 would become
        // 18446744073709551615 and fail even for i64.
        auto i = v.get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
        return static_cast<T>(i);
    }
    // Floating point values end here too: 3.0 is not converted to 3 but reported as an invalid
    // type.
    return std::unexpected(type_error(v, name));
}

template <class T>
std::expected<std::vector<T>, std::string> read_list(const nlohmann::json& v) {
    if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        // The first element that does not fit ends the whole read; its reason is passed on without
        // the position in the list.
        auto r = read(e, static_cast<T*>(nullptr));
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}

}  // namespace

std::expected<std::string, std::string> read(const nlohmann::json& v, std::string*) {
    if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
    return v.get<std::string>();
}
std::expected<std::int64_t, std::string> read(const nlohmann::json& v, std::int64_t*) { return read_integer<std::int64_t>(v, "i64"); }
std::expected<std::uint32_t, std::string> read(const nlohmann::json& v, std::uint32_t*) { return read_integer<std::uint32_t>(v, "u32"); }
std::expected<std::uint64_t, std::string> read(const nlohmann::json& v, std::uint64_t*) { return read_integer<std::uint64_t>(v, "u64"); }
std::expected<double, std::string> read(const nlohmann::json& v, double*) {
    // is_number also accepts integers, so 3 is read as 3.0.
    if (!v.is_number()) return std::unexpected(type_error(v, "f64"));
    return v.get<double>();
}
std::expected<bool, std::string> read(const nlohmann::json& v, bool*) {
    if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
    return v.get<bool>();
}
std::expected<std::vector<std::string>, std::string> read(const nlohmann::json& v, std::vector<std::string>*) { return read_list<std::string>(v); }
std::expected<std::vector<std::int64_t>, std::string> read(const nlohmann::json& v, std::vector<std::int64_t>*) { return read_list<std::int64_t>(v); }
std::expected<nlohmann::json, std::string> read(const nlohmann::json& v, nlohmann::json*) { return v; }

// A key that holds null gives a pointer to that null value, not a null pointer. That lets opt_arg
// treat both cases as absent, while arg reports only the missing key as missing and passes a null
// on to read.
const nlohmann::json* lookup(const Invocation& inv, std::string_view key) {
    const auto& a = inv.arguments();
    if (!a.is_object()) return nullptr;
    auto it = a.find(key);
    return it == a.end() ? nullptr : &*it;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

}  // namespace lumarko::args_detail

namespace lumarko {

JsonText reply_value(const nlohmann::json& value) {
    // An indent of -1 gives one line, and non-ASCII text stays as UTF-8 instead of escapes. The
    // strict handler makes dump throw on a string that is not valid UTF-8.
    return JsonText{value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict)};
}

}  // namespace lumarko
