// Declaring a record's JSON form: one member list per record, read by the generic writer and
// reader of lib/json/json.h. Cheap to include: no JSON library, no templates beyond the list.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace lumarko::jsonio {

// Options of one member; combine with `|`.
struct MemberOptions {
    bool has_default = false;    // a missing member keeps the record's initial value
    bool not_written = false;    // read, but never written
    bool omit_when_absent = false;  // an absent optional is left out instead of written as null
    std::array<std::string_view, 3> aliases{};  // further keys read as this member

    friend constexpr MemberOptions operator|(const MemberOptions& a, const MemberOptions& b) {
        MemberOptions r{};
        r.has_default = a.has_default || b.has_default;
        r.not_written = a.not_written || b.not_written;
        r.omit_when_absent = a.omit_when_absent || b.omit_when_absent;
        std::size_t n = 0;
        for (std::size_t i = 0; i < a.aliases.size(); ++i)
            if (a.aliases[i].size() && n < r.aliases.size()) r.aliases[n++] = a.aliases[i];
        for (std::size_t i = 0; i < b.aliases.size(); ++i)
            if (b.aliases[i].size() && n < r.aliases.size()) r.aliases[n++] = b.aliases[i];
        return r;
    }
};

inline constexpr MemberOptions with_default{.has_default = true};
inline constexpr MemberOptions not_written{.not_written = true};
inline constexpr MemberOptions omit_when_absent{.omit_when_absent = true};
constexpr MemberOptions alias(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    return MemberOptions{.aliases = {a, b, c}};
}

template <class... S>
constexpr std::array<std::string_view, sizeof...(S)> enum_names(S... names) {
    return {std::string_view(names)...};
}

// What a record's name and options are, for the reader's texts.
struct RecordInfo {
    std::string_view name;
    bool deny_unknown;
};

}  // namespace lumarko::jsonio

// After the struct, in its namespace:
//   LK_RECORD(AssetFileMove, LK_M(asset_id), LK_M(old_path), LK_M(new_path))
// The member name is the JSON key; LK_M(name, jsonio::with_default | jsonio::alias("x")) adds options.
// LK_RECORD_STRICT refuses keys that the record does not list.
#define LK_RECORD(T, ...) LK_RECORD_IMPL_(T, #T, false, __VA_ARGS__)
#define LK_RECORD_STRICT(T, ...) LK_RECORD_IMPL_(T, #T, true, __VA_ARGS__)
// A record whose name in the reader's texts is not its type name ("variant X::Wrapped").
#define LK_RECORD_NAMED(T, name, ...) LK_RECORD_IMPL_(T, name, false, __VA_ARGS__)
#define LK_M(name, ...) lk_visitor(#name, &LkSelf::name __VA_OPT__(, ) __VA_ARGS__)

#define LK_RECORD_IMPL_(T, name, strict, ...)                                               \
    [[maybe_unused]] constexpr ::lumarko::jsonio::RecordInfo lk_record_info(const T*) {      \
        return {name, strict};                                                              \
    }                                                                                       \
    template <class LkVisitor>                                                              \
    constexpr void lk_record_members(LkVisitor& lk_visitor, const T*) {                     \
        using LkSelf = T;                                                                   \
        (__VA_ARGS__);                                                                      \
    }

// A string-valued enumeration: LK_ENUM_NAMES(AffinityQuality, "highest", "high", ...) gives the
// JSON names of the enumerators 0, 1, 2, … in order.
#define LK_ENUM_NAMES(E, ...)                                                               \
    [[maybe_unused]] constexpr auto lk_enum_names(const E*) {                               \
        return ::lumarko::jsonio::enum_names(__VA_ARGS__);                                    \
    }                                                                                       \
    [[maybe_unused]] constexpr std::string_view lk_enum_type_name(const E*) { return #E; }
