// The JSON core: one generic writer (compact and pretty) and one generic reader (from a value
// tree or from text) for every declared record, list and scalar. Heavy: include it only from
// .cpp files; record headers include lib/json/record.h.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.h"
#include "base/json/json_value.h"
#include "base/json/nesting.h"
#include "base/json/record.h"

namespace lumarko::jsonio {

// ---------------------------------------------------------------------------------------------
// Writer: appends tokens to one growing buffer; pretty = two spaces per level.

class Writer {
public:
    explicit Writer(bool pretty, std::size_t reserve = 256) : pretty_(pretty) { out_.reserve(reserve); }

    // The caller drives the nesting: each begin call needs its matching end call, a key or
    // member_key goes before each object value, and element goes before each array value. Nothing
    // here checks that order.
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Keys of declared records are identifiers and need no escaping.
    void key(std::string_view k) {
        // The separator must come first: it adds the comma owed after the previous member and, in
        // the pretty form, starts the new line the key stands on.
        separator();
        out_.push_back('"');
        out_.append(k);
        out_.append(pretty_ ? "\": " : "\":");
    }
    // Writes only what goes between array values; the caller writes the value itself straight
    // after.
    void element() { separator(); }
    // A key that is data (map keys, free values): escaped like any string.
    void member_key(std::string_view k) {
        separator();
        string(k);
        out_.append(pretty_ ? ": " : ":");
    }

    void null() { out_.append("null"); }
    void boolean(bool b) { out_.append(b ? "true" : "false"); }
    void integer(std::int64_t v);
    void integer(std::uint64_t v);
    void number(double v);  // shortest round trip; not finite -> null
    void number(float v);
    void string(std::string_view s);  // invalid UTF-8 bytes become U+FFFD
    void path(std::string_view bytes);  // invalid UTF-8 fails the whole write
    void value(const nlohmann::json& v);

    // A failure is recorded as text and does not throw, so a caller checks this once after the
    // whole write, before it takes the buffer.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    std::string& text() { return out_; }

private:
    // Setting first_ keeps a comma from being written before the first thing inside the new
    // container.
    void open(char c) {
        out_.push_back(c);
        ++depth_;
        first_ = true;
    }
    // The depth drops before the line break, so the bracket lines up with the line that opened it.
    // If first_ is still set, nothing was written inside and the form stays "[]" or "{}". Clearing
    // it afterwards marks the closed container as an item of its parent, so the next sibling gets
    // a comma.
    void close(char c) {
        --depth_;
        if (!first_ && pretty_) newline();
        out_.push_back(c);
        first_ = false;
    }
    // In the pretty form, the list 1, 2 comes out as "[", a line break, two spaces, "1,", a line
    // break, two spaces, "2", a line break, "]": the comma ends the old line before the new one
    // begins.
    void separator() {
        if (!first_) out_.push_back(',');
        first_ = false;
        if (pretty_) newline();
    }
    void newline() {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }

    std::string out_;
    std::string error_;
    int depth_ = 0;
    // One flag serves every level: opening sets it, and closing or any separator clears it, so no
    // stack is needed to know whether a comma is due.
    bool first_ = true;
    bool pretty_;
};

// ---------------------------------------------------------------------------------------------
// Sources: what the reader reads from. Every operation returns false after recording the
// failure; text sources add " at line L column C".

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

// What a failed read ran into. record_too_short: the array form of a record ended before a
// member without a default, and the text names the record ("struct X with n elements").
enum class ReadFailure : std::uint8_t { value, record_too_short };

// The type says which of the three fields holds the value. Separate integer fields let the full
// unsigned and signed 64-bit ranges through exactly; a double alone would lose digits above 2^53.
struct Number {
    enum Type : std::uint8_t { positive, negative, floating } type = positive;
    std::uint64_t u = 0;  // positive
    std::int64_t i = 0;   // negative
    double f = 0;         // floating
};

// A pull interface: the reader asks for what it expects and the source hands it over or fails. A
// value that next_element or next_key announces must be read or skipped before the next such call.
// After the first false the read is over, and callers pass the false straight up.
class Source {
public:
    virtual ~Source() = default;
    virtual bool peek(Kind& kind) = 0;
    virtual bool read_null() = 0;
    virtual bool read_bool(bool& b) = 0;
    virtual bool read_number(Number& n) = 0;
    virtual bool read_string(std::string& s) = 0;
    virtual bool begin_array() = 0;
    // There is no separate call to end a container. The call that reports more=false is the one
    // that closes it, so a reader must keep asking until then, and must not ask again afterwards.
    virtual bool next_element(bool& more) = 0;  // more=false: the array is closed
    virtual bool begin_object() = 0;
    virtual bool next_key(std::string& key, bool& more) = 0;  // then the member's value follows
    virtual bool skip_value() = 0;
    virtual bool read_value(nlohmann::json& out) = 0;
    // The failure of the value just read (position: the last byte consumed).
    virtual bool fail(std::string reason) = 0;

    const std::string& error() const { return error_; }
    ReadFailure failure_kind() const { return failure_kind_; }
    // Called after the failure itself is recorded, to narrow the default kind without touching the
    // text.
    void set_failure_kind(ReadFailure kind) { failure_kind_ = kind; }

protected:
    std::string error_;
    ReadFailure failure_kind_ = ReadFailure::value;
};

// Walks a tree that is already parsed and keeps pointers into it, so the tree must outlive the
// source and stay unchanged while it is read.
class ValueSource final : public Source {
public:
    explicit ValueSource(const nlohmann::json& root) : cur_(&root) {}
    bool peek(Kind& kind) override;
    bool read_null() override;
    bool read_bool(bool& b) override;
    bool read_number(Number& n) override;
    bool read_string(std::string& s) override;
    bool begin_array() override;
    bool next_element(bool& more) override;
    bool begin_object() override;
    bool next_key(std::string& key, bool& more) override;
    // Nothing has to be consumed in a tree, so skipping leaves the position alone; a text source
    // has to move past the value's bytes instead.
    bool skip_value() override { return true; }
    bool read_value(nlohmann::json& out) override;
    bool fail(std::string reason) override;

private:
    struct Frame {
        const nlohmann::json* container;
        std::size_t index;
        nlohmann::json::const_iterator it;
    };
    const nlohmann::json* cur_;
    std::vector<Frame> stack_;
};

// Reads straight from the caller's text, held only as a view, so the characters must stay alive
// for as long as the source is used.
class TextSource final : public Source {
public:
    explicit TextSource(std::string_view text) : t_(text) {}
    bool peek(Kind& kind) override;
    bool read_null() override;
    bool read_bool(bool& b) override;
    bool read_number(Number& n) override;
    bool read_string(std::string& s) override;
    bool begin_array() override;
    bool next_element(bool& more) override;
    bool begin_object() override;
    bool next_key(std::string& key, bool& more) override;
    // Skipping and keeping a value share one parser; the null pointer says that no tree is wanted.
    bool skip_value() override { return parse_any(nullptr); }
    bool read_value(nlohmann::json& out) override { return parse_any(&out); }
    bool fail(std::string reason) override;
    // After the value only white space may follow.
    bool finish();
    // Skips the next value and gives its text (for readers that try several shapes).
    bool skip_captured(std::string_view& raw);

private:
    bool fail_next(std::string_view reason);  // position: the next byte
    bool fail_at(std::string_view reason, std::size_t index);
    void skip_ws();
    bool start_value();
    bool literal(std::string_view word);
    bool parse_string(std::string& out);
    bool parse_escape(std::string& out);
    bool parse_number(Number& n);
    bool parse_any(nlohmann::json* out);
    bool open(char c);

    std::string_view t_;
    std::size_t pos_ = 0;
    int remaining_depth_ = kMaxJsonNesting + 1;
    bool pending_colon_ = false;
    std::vector<bool> first_;  // per open container: nothing read yet
};

// Parses a whole text into a value tree under the text rules (depth limit, trailing characters,
// positions). Duplicate keys keep the later value.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

namespace detail {

std::size_t format_double(char* buf, double v);  // buf: 32 bytes; finite values only
std::size_t format_float(char* buf, float v);
std::size_t utf8_sequence(const unsigned char* p, std::size_t n);  // 0 when invalid
// The failure helpers return bool so that a reader can report and leave in a single return
// statement.
bool fail_type(Source& s, std::string_view expected);
bool read_bool(Source& s, bool& out);
bool read_signed(Source& s, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view name);
bool read_unsigned(Source& s, std::uint64_t& out, std::uint64_t max, std::string_view name);
bool read_float(Source& s, double& out, std::string_view name);
bool read_string(Source& s, std::string& out, std::string_view expected);
bool read_enum(Source& s, std::span<const std::string_view> names, std::size_t& index);
bool begin_list(Source& s, std::string_view expected);
bool fail_too_long(Source& s, std::size_t read);
bool fail_too_short(Source& s, std::size_t read, std::string_view expected);
std::string one_of(std::span<const std::string_view> names);
std::string struct_text(std::string_view name, std::size_t members);  // "struct X with n elements"

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
// Only maps keyed by std::string match, since JSON member names are strings. A map with another
// key type falls through to the static_assert, unless it has a hand-written form.
template <class V, class C, class A> struct is_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class T> struct is_pair : std::false_type {};
template <class A, class B> struct is_pair<std::pair<A, B>> : std::true_type {};

// The simplest visitor for lk_record_members: it takes any arguments and ignores them, so one call
// per member is all that is counted.
struct Counter {
    std::size_t n = 0;
    template <class... A>
    constexpr void operator()(A&&...) { ++n; }
};

// Collects the declared names in visiting order. Aliases are left out, so an "unknown field"
// message lists only the main names. N must be the record's member count, or the index would run
// past the array.
template <std::size_t N>
struct KeyCollector {
    std::array<std::string_view, N> keys{};
    std::size_t n = 0;
    template <class P>
    constexpr void operator()(std::string_view key, P, MemberOptions = {}) { keys[n++] = key; }
};

}  // namespace detail

// A type is a record when both functions are found for it. The typed pointer only selects the
// overload; it is passed as null and carries no object.
template <class T>
concept Record = requires(const T* p, detail::Counter& c) {
    lk_record_members(c, p);
    { lk_record_info(p) } -> std::same_as<RecordInfo>;
};

// The names are looked up by the enumerator's numeric value, so the enumerators must count up from
// 0 in the same order as the names.
template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(const T* p) { lk_enum_names(p); };

// Types with a hand-written form (untagged documents) provide these through ADL.
template <class T>
concept CustomRead = requires(Source& s, T& v) { { lk_json_read(s, v) } -> std::same_as<bool>; };
// Unlike the reading side, no result is asked for: a hand-written writer can report failure only
// through the Writer it is given.
template <class T>
concept CustomWrite = requires(Writer& w, const T& v) { lk_json_write(w, v); };

// Works without an object, because lk_record_members hands out pointers to members and not the
// members themselves. The result is a compile-time constant that sizes the key array and bounds
// the reader's mask.
template <Record T>
constexpr std::size_t member_count() {
    detail::Counter c;
    lk_record_members(c, static_cast<const T*>(nullptr));
    return c.n;
}

template <Record T>
constexpr auto member_keys() {
    detail::KeyCollector<member_count<T>()> c;
    lk_record_members(c, static_cast<const T*>(nullptr));
    return c.keys;
}

// The record's array-form text, e.g. "struct AssetFileMove with 3 elements".
template <Record T>
std::string array_text() {
    return detail::struct_text(lk_record_info(static_cast<const T*>(nullptr)).name, member_count<T>());
}

// ---------------------------------------------------------------------------------------------
// Writing

template <class T>
void write_value(Writer& w, const T& v);

namespace detail {

// The visitor that writes a record: lk_record_members gives it each member's name and member
// pointer, and the pointer is applied to the record held in r.
template <class T>
struct WriteMembers {
    Writer& w;
    const T& r;
    template <class C, class M>
    void operator()(std::string_view key, M C::*p, MemberOptions o = {}) {
        // Only writing is affected: the reader still accepts such a member. It also needs a
        // default or an optional type, otherwise text written here would be refused on reading as
        // lacking the field.
        if (o.not_written) return;
        // The test for absence compiles only for optional members, so omit_when_absent has no
        // effect on others. Without that option an absent member is written as null.
        if constexpr (is_optional<M>::value)
            if (o.omit_when_absent && !(r.*p)) return;
        w.key(key);
        write_value(w, r.*p);
    }
};

}  // namespace detail

template <class T>
void write_value(Writer& w, const T& v) {
    // The order of the branches matters. A hand-written form comes first so that it wins over the
    // general ones, and bool comes before the integers because it counts as an integral type and
    // would otherwise go out as 0 or 1.
    if constexpr (CustomWrite<T>) {
        lk_json_write(w, v);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        w.integer(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        // The overload keeps float and double apart. Widened to double first, 0.1f would need the
        // digits 0.10000000149011612 to round trip, where 0.1 is enough for a float.
        w.number(v);
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        w.value(v);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        w.value(v.get());
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        // Paths do not take the string branch: a replaced byte would give the name of some other
        // file, so a path that is not valid UTF-8 has to fail the write.
        w.path(v.native());
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(std::string_view(v));
    } else if constexpr (detail::is_optional<T>::value) {
        if (v) write_value(w, *v);
        else w.null();
    } else if constexpr (detail::is_vector<T>::value) {
        w.begin_array();
        for (std::size_t i = 0; i < v.size(); ++i) {
            w.element();
            // Measured after the separator, so the difference is the first value alone. With 101
            // elements and a first value of 10 bytes, the reserve adds (10 + 2) * 100 * 9 / 8 =
            // 1350 bytes: two for the separator of each remaining element, plus an eighth to
            // spare.
            const std::size_t before = w.text().size();
            write_value(w, v[i]);
            // Long lists grow the buffer once, sized by their first element.
            if (i == 0 && v.size() > 16)
                w.text().reserve(w.text().size() + (w.text().size() - before + 2) * (v.size() - 1) * 9 / 8);
        }
        w.end_array();
    } else if constexpr (detail::is_map<T>::value) {
        // The members come out in the map's own key order, so equal maps with the same ordering
        // give equal text.
        w.begin_object();
        for (const auto& [k, e] : v) {
            w.member_key(k);
            write_value(w, e);
        }
        w.end_object();
    } else if constexpr (detail::is_pair<T>::value) {
        w.begin_array();
        w.element();
        write_value(w, v.first);
        w.element();
        write_value(w, v.second);
        w.end_array();
    } else if constexpr (NamedEnum<T>) {
        constexpr auto names = lk_enum_names(static_cast<const T*>(nullptr));
        // A negative enumerator value turns into a very large index here, so it fails the range
        // check like any other value without a name, and is written as null.
        auto i = static_cast<std::size_t>(v);
        if (i < names.size()) w.string(names[i]);
        else w.null();
    } else if constexpr (Record<T>) {
        w.begin_object();
        detail::WriteMembers<T> visit{w, v};
        lk_record_members(visit, static_cast<const T*>(nullptr));
        w.end_object();
    } else {
        // The condition depends on T, so it fires only when a type really reaches this branch and
        // not whenever the header is included.
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

// The compact form: no white space at all.
template <class T>
std::expected<std::string, std::string> to_compact_json(const T& v) {
    Writer w(false);
    write_value(w, v);
    // The buffer may hold a partial document after a failure, so it is handed out only once this
    // check has passed.
    if (w.failed()) return std::unexpected(w.error());
    return std::move(w.text());
}

// The compact form of a record that holds no path member, so writing cannot fail (bad UTF-8
// becomes U+FFFD): progress and status payloads.
template <class T>
std::string payload_text(const T& v) {
    // Should the write fail after all, the result is still valid JSON.
    return to_compact_json(v).value_or("null");
}

// The pretty form: two spaces per level, "[]" and "{}" when empty, nothing after the value.
template <class T>
std::expected<std::string, std::string> to_pretty_json(const T& v) {
    Writer w(true);
    write_value(w, v);
    if (w.failed()) return std::unexpected(w.error());
    return std::move(w.text());
}

// ---------------------------------------------------------------------------------------------
// Reading

template <class T>
bool read_into(Source& s, T& out);

namespace detail {

inline bool alias_matches(const MemberOptions& o, std::string_view key) {
    // Unused alias slots are empty and are passed over, so an empty key in the input cannot match
    // one of them.
    for (auto a : o.aliases)
        if (!a.empty() && a == key) return true;
    return false;
}

// Handles one input key: it is shown every declared member and reads the value into the one that
// fits. The walk cannot be stopped early, so matched turns the remaining calls into no-ops.
// Afterwards, matched unset means an unknown key, and ok unset means a failed read.
template <class T>
struct MatchMember {
    Source& s;
    T& r;
    std::string_view key;
    // A reference, because a new visitor is made for each key while the mask has to last for the
    // whole object.
    std::uint64_t& seen;
    std::size_t index = 0;
    bool matched = false;
    bool ok = true;
    template <class C, class M>
    void operator()(std::string_view k, M C::*p, MemberOptions o = {}) {
        // Counted before any return, so that bit i means the same member here and in
        // SettleMembers.
        std::size_t i = index++;
        if (matched || (k != key && !alias_matches(o, key))) return;
        matched = true;
        // A name and its alias share one bit. With a member `size` that has the alias `length`,
        // giving both fails as duplicate field `size`: the message uses the declared name,
        // whichever key came second.
        if (seen & (std::uint64_t{1} << i)) {
            ok = s.fail("duplicate field `" + std::string(k) + "`");
            return;
        }
        seen |= std::uint64_t{1} << i;
        ok = read_into(s, r.*p);
    }
};

// Runs once the object has been read. For three members and a mask of binary 101, the second was
// not seen; it is reported missing unless it has a default or is optional. Only the first missing
// member is reported, and excused ones keep the value they had.
struct SettleMembers {
    Source& s;
    std::uint64_t seen;
    std::size_t index = 0;
    bool ok = true;
    template <class C, class M>
    void operator()(std::string_view k, M C::*, MemberOptions o = {}) {
        std::size_t i = index++;
        if (!ok || (seen & (std::uint64_t{1} << i)) || o.has_default || is_optional<M>::value) return;
        ok = s.fail("missing field `" + std::string(k) + "`");
    }
};

// Reads the array form, where position alone decides the member and names play no part. Once the
// array has ended it is closed, so ended stops further calls to the source and the remaining
// members are only checked for defaults.
template <class T>
struct ArrayMembers {
    Source& s;
    T& r;
    std::string_view expected;
    std::size_t index = 0;
    std::size_t read = 0;
    bool ended = false;
    bool ok = true;
    template <class C, class M>
    void operator()(std::string_view, M C::*p, MemberOptions o = {}) {
        ++index;
        if (!ok) return;
        if (!ended) {
            bool more = false;
            if (!s.next_element(more)) {
                ok = false;
                return;
            }
            if (more) {
                // Counted before the value is read, so it is the number of elements found so far,
                // as the length messages need.
                ++read;
                ok = read_into(s, r.*p);
                return;
            }
            ended = true;
        }
        // Only trailing members with a default may be left off.
        if (!o.has_default) {
            // With three members and a default only on the last, two elements are enough, but one
            // fails here with read at 1. An optional member without a default must be present, if
            // only as null, although the object form lets it be left out.
            ok = fail_too_short(s, read, expected);
            s.set_failure_kind(ReadFailure::record_too_short);
        }
    }
};

template <Record T>
bool read_record(Source& s, T& r) {
    constexpr RecordInfo info = lk_record_info(static_cast<const T*>(nullptr));
    static_assert(member_count<T>() <= 64, "the reader tracks members in one 64-bit mask");
    // The kind is only looked at, not consumed, so either form can still be begun from its start.
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind == Kind::object) {
        if (!s.begin_object()) return false;
        std::uint64_t seen = 0;
        std::string key;
        for (;;) {
            bool more = false;
            if (!s.next_key(key, more)) return false;
            if (!more) break;
            MatchMember<T> match{s, r, key, seen};
            lk_record_members(match, static_cast<const T*>(nullptr));
            if (!match.ok) return false;
            if (match.matched) continue;
            // Reached only when no member took the key. Records that do not deny unknown keys fall
            // through to the skip.
            if constexpr (info.deny_unknown) {
                static constexpr auto keys = member_keys<T>();
                return s.fail("unknown field `" + key + "`, expected " + one_of(keys));
            }
            // The value of an ignored key still has to be passed, or a text source would look for
            // the next key in the middle of it.
            if (!s.skip_value()) return false;
        }
        // Done after the closing brace has been consumed, so a missing field in a text is reported
        // at the end of its object.
        SettleMembers settle{s, seen};
        lk_record_members(settle, static_cast<const T*>(nullptr));
        return settle.ok;
    }
    if (kind == Kind::array) {
        if (!s.begin_array()) return false;
        // Kept in a named local because the visitor holds only a view of it.
        std::string expected = array_text<T>();
        ArrayMembers<T> members{s, r, expected};
        lk_record_members(members, static_cast<const T*>(nullptr));
        if (!members.ok) return false;
        // The array was already closed when ended was set; asking for another element would act on
        // the container around it.
        if (members.ended) return true;
        // When every member was filled, the closing bracket is still unread. This call consumes
        // it, or finds one element too many and fails.
        bool more = false;
        if (!s.next_element(more)) return false;
        return !more || fail_too_long(s, members.read);
    }
    return fail_type(s, "struct " + std::string(info.name));
}

}  // namespace detail

// A failed read can leave out partly filled, so its contents count only when the result is true.
// Only std::string is accepted for text, not a view, since the decoded characters need an owner.
template <class T>
bool read_into(Source& s, T& out) {
    if constexpr (CustomRead<T>) {
        return lk_json_read(s, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return detail::read_bool(s, out);
    } else if constexpr (std::is_integral_v<T>) {
        // The size and signedness of T choose the name used in failure texts: a signed four-byte
        // type gives row 1, column 2, which is "i32".
        constexpr std::string_view names[2][4] = {{"u8", "u16", "u32", "u64"}, {"i8", "i16", "i32", "i64"}};
        constexpr std::size_t size_index = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
        constexpr std::string_view name = names[std::is_signed_v<T> ? 1 : 0][size_index];
        if constexpr (std::is_signed_v<T>) {
            std::int64_t v = 0;
            // The limits of T go along with the call, so that the cast below need not change the
            // value.
            if (!detail::read_signed(s, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name))
                return false;
            out = static_cast<T>(v);
        } else {
            std::uint64_t v = 0;
            if (!detail::read_unsigned(s, v, std::numeric_limits<T>::max(), name)) return false;
            out = static_cast<T>(v);
        }
        return true;
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        double v = 0;
        if (!detail::read_float(s, v, std::is_same_v<T, double> ? "f64" : "f32")) return false;
        out = static_cast<T>(v);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return detail::read_string(s, out, "a string");
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        std::string text;
        if (!detail::read_string(s, text, "path string")) return false;
        out = std::move(text);
        return true;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return s.read_value(out);
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        return s.read_value(out.get());
    } else if constexpr (detail::is_optional<T>::value) {
        // Null means absent, so an optional free value that holds a JSON null is written as null
        // but reads back as empty.
        Kind kind;
        if (!s.peek(kind)) return false;
        if (kind == Kind::null) {
            out.reset();
            return s.read_null();
        }
        // The value is created first and filled in place, so the inner type must be default
        // constructible.
        out.emplace();
        return read_into(s, *out);
    } else if constexpr (detail::is_vector<T>::value) {
        if (!detail::begin_list(s, "a sequence")) return false;
        // A member may already hold default elements; the list in the input replaces them and does
        // not add to them.
        out.clear();
        for (;;) {
            bool more = false;
            if (!s.next_element(more)) return false;
            if (!more) return true;
            // The back of a std::vector<bool> is a proxy and not a bool, so the value is read into
            // a local first.
            if constexpr (std::is_same_v<typename T::value_type, bool>) {
                bool b = false;
                if (!read_into(s, b)) return false;
                out.push_back(b);
            } else {
                out.emplace_back();
                if (!read_into(s, out.back())) return false;
            }
        }
    } else if constexpr (detail::is_map<T>::value) {
        // Like a value tree, a key given twice keeps its later value.
        Kind kind;
        if (!s.peek(kind)) return false;
        if (kind != Kind::object) return detail::fail_type(s, "a map");
        if (!s.begin_object()) return false;
        out.clear();
        std::string key;
        for (;;) {
            bool more = false;
            if (!s.next_key(key, more)) return false;
            if (!more) return true;
            if (!read_into(s, out[key])) return false;
        }
    } else if constexpr (detail::is_pair<T>::value) {
        if (!detail::begin_list(s, "a tuple of size 2")) return false;
        bool more = false;
        if (!s.next_element(more)) return false;
        if (!more) return detail::fail_too_short(s, 0, "a tuple of size 2");
        if (!read_into(s, out.first)) return false;
        if (!s.next_element(more)) return false;
        if (!more) return detail::fail_too_short(s, 1, "a tuple of size 2");
        if (!read_into(s, out.second)) return false;
        // The third call is needed even for a correct pair, because it consumes the closing
        // bracket. A third element makes it fail as too long.
        if (!s.next_element(more)) return false;
        return !more || detail::fail_too_long(s, 2);
    } else if constexpr (NamedEnum<T>) {
        static constexpr auto names = lk_enum_names(static_cast<const T*>(nullptr));
        std::size_t index = 0;
        if (!detail::read_enum(s, names, index)) return false;
        // The position in the name list is the enumerator's value, the reverse of the lookup done
        // when writing.
        out = static_cast<T>(index);
        return true;
    } else if constexpr (Record<T>) {
        return detail::read_record(s, out);
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

// Reads a record, list or scalar from a value tree, with what the failure ran into.
template <class T>
std::expected<T, Failure<ReadFailure>> read_json_value(const nlohmann::json& value) {
    ValueSource s(value);
    // Value-initialised, so members the input may leave out keep their declared defaults.
    T out{};
    if (!read_into(s, out)) return std::unexpected(Failure<ReadFailure>{s.failure_kind(), s.error()});
    return out;
}

// Reads a record, list or scalar from a value tree (command arguments, parsed answers).
template <class T>
std::expected<T, std::string> from_json_value(const nlohmann::json& value) {
    auto r = read_json_value<T>(value);
    // Drops the kind of failure and passes on only its text.
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}

// Reads a record, list or scalar from JSON text (documents, answers); failures carry their
// position.
template <class T>
std::expected<T, std::string> from_json_text(std::string_view text) {
    TextSource s(text);
    T out{};
    // The check for trailing characters runs only after a successful read, so an earlier failure
    // keeps its own text and position.
    if (!read_into(s, out) || !s.finish()) return std::unexpected(s.error());
    return out;
}

}  // namespace lumarko::jsonio

namespace lumarko {
using jsonio::from_json_text;
using jsonio::from_json_value;
using jsonio::read_json_value;
using jsonio::to_compact_json;
using jsonio::payload_text;
using jsonio::to_pretty_json;
}  // namespace lumarko
