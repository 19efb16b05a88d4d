// The reader's sources (a value tree, JSON text) and its failure texts. The texts are fixed:
// callers and the interface compare them, so they are built from the same pieces everywhere.
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/text.h"

namespace lumarko::jsonio {

namespace {

using value_t = nlohmann::json::value_t;

// A string as the reader quotes it in "invalid type: string …".
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out.push_back(static_cast<char>(c));
        }
    }
    out += '"';
    return out;
}

std::string float_text(double v) {
    // NaN and infinities must leave here, because the digit layout behind format_double expects
    // digits and an exponent.
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[32];
    // The buffer is not null-terminated; the returned length alone marks the end of the text.
    return std::string(buf, detail::format_double(buf, v));
}

std::string number_text(const Number& n) {
    switch (n.type) {
        case Number::positive: return fmt::format("integer `{}`", n.u);
        case Number::negative: return fmt::format("integer `{}`", n.i);
        case Number::floating: return "floating point `" + float_text(n.f) + "`";
    }
    return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits the code point into six-bit groups behind a lead byte: 0x20AC becomes E2 82 AC. Surrogate
// values are not checked here, so parse_escape has to refuse or combine them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value tree

bool ValueSource::peek(Kind& kind) {
    // The three cases without a JSON counterpart of their own or without content all count as
    // null, so a discarded or binary node never reaches the typed reads as something else.
    switch (cur_->type()) {
        case value_t::null:
        case value_t::discarded:
        case value_t::binary: kind = Kind::null; break;
        case value_t::boolean: kind = Kind::boolean; break;
        case value_t::number_integer:
        case value_t::number_unsigned:
        case value_t::number_float: kind = Kind::number; break;
        case value_t::string: kind = Kind::string; break;
        case value_t::array: kind = Kind::array; break;
        case value_t::object: kind = Kind::object; break;
    }
    return true;
}

// Nothing has to be consumed in a tree: the cursor moves only when next_element or next_key picks
// the next child.
bool ValueSource::read_null() { return true; }

bool ValueSource::read_bool(bool& b) {
    b = cur_->get<bool>();
    return true;
}

bool ValueSource::read_number(Number& n) {
    // The unsigned test comes first because is_number_integer is also true for unsigned values.
    if (cur_->is_number_unsigned()) {
        n = {Number::positive, cur_->get<std::uint64_t>(), 0, 0};
    } else if (cur_->is_number_integer()) {
        auto i = cur_->get<std::int64_t>();
        // A tree may hold 5 as a signed integer; it is turned into a positive number so that the
        // range checks in read_signed and read_unsigned see one form, as they do from text.
        if (i >= 0) n = {Number::positive, static_cast<std::uint64_t>(i), 0, 0};
        else n = {Number::negative, 0, i, 0};
    } else {
        n = {Number::floating, 0, 0, cur_->get<double>()};
    }
    return true;
}

bool ValueSource::read_string(std::string& s) {
    // get_ref throws when the node is not a string, so callers peek at the kind first.
    s = cur_->get_ref<const std::string&>();
    return true;
}

bool ValueSource::begin_array() {
    // The frame remembers the container, since cur_ moves on to its children. Frames point into
    // the tree, which must stay alive and unchanged while it is being read.
    stack_.push_back({cur_, 0, {}});
    return true;
}

bool ValueSource::next_element(bool& more) {
    // The top frame is the right one only if every nested container was read to its end; stopping
    // early in an inner array would make the outer loop go on with the inner frame.
    Frame& f = stack_.back();
    if (f.index < f.container->size()) {
        cur_ = &(*f.container)[f.index++];
        more = true;
    } else {
        // Dropping the frame brings the enclosing container back on top. cur_ still points at the
        // last child until the enclosing loop picks its next one.
        stack_.pop_back();
        more = false;
    }
    return true;
}

bool ValueSource::begin_object() {
    stack_.push_back({cur_, 0, cur_->cbegin()});
    return true;
}

bool ValueSource::next_key(std::string& key, bool& more) {
    Frame& f = stack_.back();
    if (f.it != f.container->cend()) {
        key = f.it.key();
        // The child's address is taken before the iterator advances; it points at the node in the
        // tree, not at the iterator.
        cur_ = &f.it.value();
        ++f.it;
        more = true;
    } else {
        stack_.pop_back();
        more = false;
    }
    return true;
}

bool ValueSource::read_value(nlohmann::json& out) {
    // Copies the whole subtree and opens no frame, so the enclosing loop simply continues with its
    // next child.
    out = *cur_;
    return true;
}

bool ValueSource::fail(std::string reason) {
    // Returning false lets a caller fail and leave in one statement. Unlike the text source, a
    // tree adds no line or column.
    error_ = std::move(reason);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Text

bool TextSource::fail_at(std::string_view reason, std::size_t index) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < index && i < t_.size(); ++i)
        if (t_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    error_ = fmt::format("{} at line {} column {}", reason, line, index - line_start);
    return false;
}

bool TextSource::fail(std::string reason) { return fail_at(reason, pos_); }

// For failures found by looking at a byte without consuming it: the position moves one past that
// byte, but never past the end of the text.
bool TextSource::fail_next(std::string_view reason) { return fail_at(reason, std::min(pos_ + 1, t_.size())); }

void TextSource::skip_ws() {
    while (pos_ < t_.size()) {
        char c = t_[pos_];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        ++pos_;
    }
}

bool TextSource::start_value() {
    skip_ws();
    // next_key stops behind the key and leaves the colon to the first read of the value. The flag
    // is cleared at once, so the peek and the typed read that follows can both call this method
    // and only the first one eats the colon.
    if (pending_colon_) {
        pending_colon_ = false;
        if (pos_ >= t_.size()) return fail_next("EOF while parsing an object");
        if (t_[pos_] != ':') return fail_next("expected `:`");
        ++pos_;
        skip_ws();
    }
    return true;
}

bool TextSource::finish() {
    // Only whitespace may follow the top-level value: "1 2" fails at column 3.
    skip_ws();
    if (pos_ < t_.size()) return fail_next("trailing characters");
    return true;
}

bool TextSource::skip_captured(std::string_view& raw) {
    if (!start_value()) return false;
    // Taken after start_value, so the captured text begins at the value itself and not at the
    // colon or the spaces before it.
    const std::size_t start = pos_;
    // With no target the value is checked in full but not stored. The captured view points into
    // the source text and lasts only as long as that text does.
    if (!parse_any(nullptr)) return false;
    raw = t_.substr(start, pos_ - start);
    return true;
}

bool TextSource::peek(Kind& kind) {
    if (!start_value()) return false;
    if (pos_ >= t_.size()) return fail_next("EOF while parsing a value");
    // One byte decides the kind and is left unread. A misspelt word such as "nul" still counts as
    // null here and fails later in read_null.
    switch (t_[pos_]) {
        case 'n': kind = Kind::null; return true;
        case 't':
        case 'f': kind = Kind::boolean; return true;
        case '"': kind = Kind::string; return true;
        case '[': kind = Kind::array; return true;
        case '{': kind = Kind::object; return true;
        default:
            if (t_[pos_] == '-' || is_digit(t_[pos_])) {
                kind = Kind::number;
                return true;
            }
            return fail_next("expected value");
    }
}

bool TextSource::literal(std::string_view word) {
    for (char c : word) {
        if (pos_ >= t_.size()) return fail_next("EOF while parsing a value");
        // The byte is consumed before the comparison, so the reported column is that of the first
        // wrong letter: column 4 for "nulx".
        if (t_[pos_++] != c) return fail("expected ident");
    }
    return true;
}

bool TextSource::read_null() { return start_value() && literal("null"); }

bool TextSource::read_bool(bool& b) {
    if (!start_value()) return false;
    // Whatever does not start with t is tried as "false", so a wrong word is reported by literal
    // and not here.
    b = pos_ < t_.size() && t_[pos_] == 't';
    return literal(b ? "true" : "false");
}

bool TextSource::read_number(Number& n) { return start_value() && parse_number(n); }

bool TextSource::read_string(std::string& s) {
    if (!start_value()) return false;
    ++pos_;  // the opening quote, seen by peek
    // parse_string appends, so text left over from an earlier read has to go first.
    s.clear();
    return parse_string(s);
}

bool TextSource::open(char c) {
    if (!start_value()) return false;
    // The count is lowered before the test, so a budget of N allows N - 1 containers open at once.
    // The closing bracket gives the level back in next_element or next_key. This also bounds the
    // recursion of parse_any.
    if (--remaining_depth_ == 0) return fail_next("recursion limit exceeded");
    if (pos_ >= t_.size() || t_[pos_] != c) return fail_next("expected value");
    ++pos_;
    // One flag per open container, true until its first element or key has been accepted; it tells
    // the loops whether a comma is due.
    first_.push_back(true);
    return true;
}

bool TextSource::begin_array() { return open('['); }
bool TextSource::begin_object() { return open('{'); }

bool TextSource::next_element(bool& more) {
    skip_ws();
    if (pos_ >= t_.size()) return fail_next("EOF while parsing a list");
    char c = t_[pos_];
    // The closing bracket is tested before the comma, which covers both "[]" and the end of a
    // filled array. Depth and flag are undone here, in step with open.
    if (c == ']') {
        ++pos_;
        ++remaining_depth_;
        first_.pop_back();
        more = false;
        return true;
    }
    if (!first_.back()) {
        if (c != ',') return fail_next("expected `,` or `]`");
        ++pos_;
        skip_ws();
        // "[1,]" fails here at column 4. If the text ends right after the comma, the array reports
        // another element and the read of that element reports the end of the text.
        if (pos_ < t_.size() && t_[pos_] == ']') return fail_next("trailing comma");
    }
    first_.back() = false;
    more = true;
    return true;
}

bool TextSource::next_key(std::string& key, bool& more) {
    skip_ws();
    if (pos_ >= t_.size()) return fail_next("EOF while parsing an object");
    char c = t_[pos_];
    if (c == '}') {
        ++pos_;
        ++remaining_depth_;
        first_.pop_back();
        more = false;
        return true;
    }
    if (!first_.back()) {
        if (c != ',') return fail_next("expected `,` or `}`");
        ++pos_;
        skip_ws();
        // Unlike in arrays, the end of the text has to be caught here, because the next two tests
        // read the byte at pos_.
        if (pos_ >= t_.size()) return fail_next("EOF while parsing a value");
        if (t_[pos_] == '}') return fail_next("trailing comma");
    }
    if (t_[pos_] != '"') return fail_next("key must be a string");
    ++pos_;
    key.clear();
    // A failed key leaves the container flag and the pending colon untouched; both change only
    // once the whole key was read.
    if (!parse_string(key)) return false;
    first_.back() = false;
    // Makes the next start_value demand the colon. Each key must therefore be followed by a read
    // or a skip of its value before the next call of next_key.
    pending_colon_ = true;
    more = true;
    return true;
}

// Starts just behind the opening quote and appends to out. Plain bytes are not copied one by one:
// run marks where the uncopied stretch begins, and it is flushed at an escape or at the closing
// quote. For ab\ncd, "ab" is copied, the escape adds a newline, and "cd" follows at the end. After
// a failure, out may hold part of the string.
bool TextSource::parse_string(std::string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(t_.data());
    const std::size_t n = t_.size();
    std::size_t run = pos_;
    while (pos_ < n) {
        unsigned char c = p[pos_];
        if (c == '"') {
            out.append(t_.data() + run, pos_ - run);
            ++pos_;
            return true;
        }
        if (c == '\\') {
            out.append(t_.data() + run, pos_ - run);
            ++pos_;
            if (!parse_escape(out)) return false;
            run = pos_;
            continue;
        }
        if (c < 0x20) {
            // Stepping over the byte first makes the column in the failure text point at it.
            ++pos_;
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c < 0x80) {
            ++pos_;
            continue;
        }
        // A zero length means that no well-formed UTF-8 sequence starts here. Valid sequences stay
        // in the run, so the text handed out is well-formed UTF-8.
        std::size_t len = detail::utf8_sequence(p + pos_, n - pos_);
        if (!len) {
            ++pos_;
            return fail("invalid unicode code point");
        }
        pos_ += len;
    }
    return fail("EOF while parsing a string");
}

bool TextSource::parse_escape(std::string& out) {
    if (pos_ >= t_.size()) return fail("EOF while parsing a string");
    char c = t_[pos_++];
    switch (c) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return fail("invalid escape");
    }
    auto hex4 = [&](std::uint32_t& v) {
        // With fewer than four bytes left the position jumps to the end, so the failure is
        // reported there rather than at the escape.
        if (pos_ + 4 > t_.size()) {
            pos_ = t_.size();
            return fail("EOF while parsing a string");
        }
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex_value(t_[pos_++]);
            if (h < 0) return fail("invalid escape");
            v = v * 16 + static_cast<std::uint32_t>(h);
        }
        return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 2 > t_.size() || t_[pos_] != '\\' || t_[pos_ + 1] != 'u')
            return fail("unexpected end of hex escape");
        pos_ += 2;
        std::uint32_t low = 0;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
}

// Walks the JSON number grammar by hand and gathers integer digits on the way. Plain integers that
// fit come from the gathered value; a fraction, an exponent or too many digits send the whole text
// through from_chars instead.
bool TextSource::parse_number(Number& n) {
    const std::size_t start = pos_;
    const std::size_t len = t_.size();
    bool negative = false;
    if (pos_ < len && t_[pos_] == '-') {
        negative = true;
        ++pos_;
    }
    if (pos_ >= len) return fail_next("EOF while parsing a value");
    std::uint64_t significand = 0;
    bool overflow = false;
    if (t_[pos_] == '0') {
        ++pos_;
        // A zero may only stand alone before the point or exponent, so "01" fails at column 2.
        if (pos_ < len && is_digit(t_[pos_])) return fail_next("invalid number");
    } else if (is_digit(t_[pos_])) {
        while (pos_ < len && is_digit(t_[pos_])) {
            auto d = static_cast<std::uint64_t>(t_[pos_] - '0');
            // Tests before multiplying, since the product would wrap silently.
            // 18446744073709551615 still fits; with a last digit of 6 the limit drops to
            // 1844674407370955160, one below the digits gathered so far, and the number is marked
            // as overflowing.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
            else significand = significand * 10 + d;
            ++pos_;
        }
    } else {
        ++pos_;
        return fail("invalid number");
    }
    // An integer too large for 64 bits is not an error; it is read as floating point and the
    // gathered digits are ignored.
    bool floating = overflow;
    bool tiny_exponent = false;
    // At least one digit must follow a point or an exponent mark: "1." fails as an early end of
    // the text, "1.e5" as an invalid number.
    auto digits = [&]() {
        if (pos_ >= len) return fail_next("EOF while parsing a value");
        if (!is_digit(t_[pos_])) return fail_next("invalid number");
        while (pos_ < len && is_digit(t_[pos_])) ++pos_;
        return true;
    };
    if (pos_ < len && t_[pos_] == '.') {
        ++pos_;
        if (!digits()) return false;
        floating = true;
    }
    if (pos_ < len && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < len && (t_[pos_] == '+' || t_[pos_] == '-')) tiny_exponent = t_[pos_++] == '-';
        if (!digits()) return false;
        floating = true;
    }
    if (!floating) {
        if (!negative) {
            n = {Number::positive, significand, 0, 0};
        } else {
            // -0 and magnitudes beyond the signed range read as floating point.
            auto neg = static_cast<std::int64_t>(0 - significand);
            // The sign of the wrapped value shows whether the number fits. 9223372036854775808
            // negates to the smallest signed value and is kept; one more wraps to the positive
            // 9223372036854775807 and goes to floating point.
            if (neg >= 0) n = {Number::floating, 0, 0, -static_cast<double>(significand)};
            else n = {Number::negative, 0, neg, 0};
        }
        return true;
    }
    double v = 0;
    // Rereads the number from its minus sign on. from_chars ignores the locale, so the decimal
    // separator is always a point.
    auto r = std::from_chars(t_.data() + start, t_.data() + pos_, v);
    // from_chars gives the same error for values too large and too small to represent, so the text
    // has to decide: 1e400 fails, while 1e-400 becomes 0.0 and -1e-400 becomes -0.0.
    if (r.ec == std::errc::result_out_of_range) {
        bool zero_integer = t_[start + (negative ? 1 : 0)] == '0';
        if (!tiny_exponent && !zero_integer) return fail("number out of range");
        v = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return fail("invalid number");
    }
    n = {Number::floating, 0, 0, v};
    return true;
}

// Reads one value of any kind and calls itself for children. A null target runs the same checks
// without building anything, which skip_captured relies on. After a failure the target may hold a
// partly built tree.
bool TextSource::parse_any(nlohmann::json* out) {
    Kind kind;
    if (!peek(kind)) return false;
    switch (kind) {
        case Kind::null:
            if (out) *out = nullptr;
            return read_null();
        case Kind::boolean: {
            bool b = false;
            if (!read_bool(b)) return false;
            if (out) *out = b;
            return true;
        }
        case Kind::number: {
            Number n;
            if (!read_number(n)) return false;
            if (out) {
                if (n.type == Number::positive) *out = n.u;
                else if (n.type == Number::negative) *out = n.i;
                else *out = n.f;
            }
            return true;
        }
        case Kind::string: {
            std::string s;
            if (!read_string(s)) return false;
            if (out) *out = std::move(s);
            return true;
        }
        case Kind::array: {
            if (!begin_array()) return false;
            if (out) *out = nlohmann::json::array();
            for (;;) {
                bool more = false;
                if (!next_element(more)) return false;
                if (!more) return true;
                if (out) {
                    // The slot is added first and filled in place, which avoids moving a finished
                    // subtree. Its address holds because this array does not grow until the child
                    // is complete.
                    out->push_back(nullptr);
                    if (!parse_any(&out->back())) return false;
                } else if (!parse_any(nullptr)) {
                    return false;
                }
            }
        }
        case Kind::object: {
            if (!begin_object()) return false;
            if (out) *out = nlohmann::json::object();
            std::string key;
            for (;;) {
                bool more = false;
                if (!next_key(key, more)) return false;
                if (!more) return true;
                // A repeated key yields the slot that already exists, and each kind overwrites it,
                // so the last one wins: {"a":1,"a":2} gives a = 2.
                if (!parse_any(out ? &(*out)[key] : nullptr)) return false;
            }
        }
    }
    return false;
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    TextSource s(text);
    nlohmann::json out;
    // finish runs only after a successful read, so an error inside the value is not replaced by
    // one about trailing text.
    if (!s.read_value(out) || !s.finish()) return std::unexpected(s.error());
    return out;
}

// ---------------------------------------------------------------------------------------------
// Failure texts and scalar reads shared by every type

namespace detail {

// Scalars are consumed so that their value can be quoted, which also puts the text position behind
// them: true in place of a string is reported at column 4. Arrays and objects are only named and
// stay unread. A scalar that is itself malformed fails with its own parse error.
bool fail_type(Source& s, std::string_view expected) {
    Kind kind;
    if (!s.peek(kind)) return false;
    std::string found;
    switch (kind) {
        case Kind::null:
            if (!s.read_null()) return false;
            found = "null";
            break;
        case Kind::boolean: {
            bool b = false;
            if (!s.read_bool(b)) return false;
            found = b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case Kind::number: {
            Number n;
            if (!s.read_number(n)) return false;
            found = number_text(n);
            break;
        }
        case Kind::string: {
            std::string text;
            if (!s.read_string(text)) return false;
            found = "string " + debug_quoted(text);
            break;
        }
        case Kind::array: found = "sequence"; break;
        case Kind::object: found = "map"; break;
    }
    return s.fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool read_bool(Source& s, bool& out) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::boolean) return fail_type(s, "a boolean");
    return s.read_bool(out);
}

bool read_signed(Source& s, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view name) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::number) return fail_type(s, name);
    Number n;
    if (!s.read_number(n)) return false;
    // The cast needs a max that is not negative. Positive numbers are not compared with min, so
    // min must not lie above zero.
    if (n.type == Number::positive && n.u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.u);
        return true;
    }
    if (n.type == Number::negative && n.i >= min) {
        out = n.i;
        return true;
    }
    // A floating number is a wrong type even when it is whole, so 1.0 is refused; an integer
    // outside the limits is a wrong value. out keeps its old content in both cases.
    if (n.type == Number::floating)
        return s.fail(fmt::format("invalid type: {}, expected {}", number_text(n), name));
    return s.fail(fmt::format("invalid value: {}, expected {}", number_text(n), name));
}

bool read_unsigned(Source& s, std::uint64_t& out, std::uint64_t max, std::string_view name) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::number) return fail_type(s, name);
    Number n;
    if (!s.read_number(n)) return false;
    if (n.type == Number::positive && n.u <= max) {
        out = n.u;
        return true;
    }
    if (n.type == Number::floating)
        return s.fail(fmt::format("invalid type: {}, expected {}", number_text(n), name));
    // Reached by integers above max and by negative ones. The text -0 does not get here, since
    // parse_number reads it as floating point.
    return s.fail(fmt::format("invalid value: {}, expected {}", number_text(n), name));
}

bool read_float(Source& s, double& out, std::string_view name) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::number) return fail_type(s, name);
    Number n;
    if (!s.read_number(n)) return false;
    // Integers are accepted too, but beyond 2^53 they may be rounded: 9007199254740993 becomes
    // 9007199254740992.
    out = n.type == Number::positive ? static_cast<double>(n.u)
          : n.type == Number::negative ? static_cast<double>(n.i)
                                       : n.f;
    return true;
}

bool read_string(Source& s, std::string& out, std::string_view expected) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::string) return fail_type(s, expected);
    return s.read_string(out);
}

bool read_enum(Source& s, std::span<const std::string_view> names, std::size_t& index) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::string) return fail_type(s, "string or map");
    std::string text;
    if (!s.read_string(text)) return false;
    // The match is exact, including case. The index is the position in the list, so the order of
    // the names has to follow the enumerators.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) {
            index = i;
            return true;
        }
    return s.fail("unknown variant `" + text + "`, expected " + one_of(names));
}

bool begin_list(Source& s, std::string_view expected) {
    Kind kind;
    if (!s.peek(kind)) return false;
    if (kind != Kind::array) return fail_type(s, expected);
    // Opens the array only; the caller then has to call next_element until it reports no more,
    // which also closes it.
    return s.begin_array();
}

bool fail_too_long(Source& s, std::size_t read) {
    // The current element is present; count it and the rest.
    std::size_t count = read;
    bool more = true;
    while (more) {
        // Called after next_element has announced an element that nobody read yet. With 3 read
        // from an array of 5, the fourth and fifth are skipped and counted, and the text says
        // length 5.
        if (!s.skip_value()) return false;
        ++count;
        if (!s.next_element(more)) return false;
    }
    return s.fail(fmt::format("invalid length {}, expected fewer elements in array", count));
}

bool fail_too_short(Source& s, std::size_t read, std::string_view expected) {
    return s.fail(fmt::format("invalid length {}, expected {}", read, expected));
}

std::string one_of(std::span<const std::string_view> names) {
    if (names.empty()) return "nothing";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    // Two names are joined with "or"; three or more become "one of `a`, `b`, `c`".
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

std::string struct_text(std::string_view name, std::size_t members) {
    return fmt::format("struct {} with {} element{}", name, members, members == 1 ? "" : "s");
}

}  // namespace detail

}  // namespace lumarko::jsonio
