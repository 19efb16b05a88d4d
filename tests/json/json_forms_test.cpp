// The generic writer and reader: layout, number text, escaping, object and array forms, the
// member options and the exact failure texts.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "base/records/file_move_records.h"

namespace lumarko::jsontest {

// The names below stand in the order of the enumerators and must stay that way: Quality::low is
// written as "low". The error for an unknown name lists them in this order too.
enum class Quality { highest, high, medium, low };
LK_ENUM_NAMES(Quality, "highest", "high", "medium", "low")

struct Nested {
    std::int64_t a = 0;
    std::optional<std::string> b;
    bool operator==(const Nested&) const = default;
};
// The order of the members here sets both the key order in the output and the positions in the
// array form.
LK_RECORD(Nested, LK_M(a), LK_M(b))

struct Everything {
    std::optional<std::string> text;
    std::optional<std::int64_t> number;
    std::optional<double> real;
    std::optional<std::vector<std::int64_t>> list;
    std::optional<Nested> nested;
    std::vector<Nested> items;
    // Takes any JSON tree; left untouched it is written as null.
    JsonValue extra;
};
LK_RECORD(Everything, LK_M(text), LK_M(number), LK_M(real), LK_M(list), LK_M(nested), LK_M(items), LK_M(extra))

struct Options {
    // The initial values double as the read defaults: a missing "port" leaves 22, a missing name
    // leaves "ohne Namen".
    std::int64_t id = 0;
    std::string name = "ohne Namen";
    std::optional<std::string> note;
    bool secret = true;
    std::uint16_t port = 22;
};
// The alias is for reading only; output always uses "name". A member marked not_written can still
// be read. omit_when_absent affects writing only, so note keeps its place in the array form.
LK_RECORD(Options, LK_M(id), LK_M(name, jsonio::with_default | jsonio::alias("title")),
          LK_M(note, jsonio::omit_when_absent), LK_M(secret, jsonio::not_written | jsonio::with_default),
          LK_M(port, jsonio::with_default))

struct Pair {
    std::string left;
    std::string right;
};
// In a strict record an unknown key is an error, where LK_RECORD skips it.
LK_RECORD_STRICT(Pair, LK_M(left), LK_M(right))

struct Trio {
    std::string one;
    std::string two;
    std::string three;
};
// Three keys are needed besides the two of Pair because the error text lists them differently:
// "`left` or `right`" for two, "one of" followed by a list for three.
LK_RECORD_STRICT(Trio, LK_M(one), LK_M(two), LK_M(three))

struct Job {
    std::filesystem::path source;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> output;
    Quality quality = Quality::high;
    float ratio = 0;
};
LK_RECORD(Job, LK_M(source), LK_M(output), LK_M(quality), LK_M(ratio))

namespace {

// A failed write is reported and then yields an empty string, so the remaining checks of the test
// still run.
template <class T>
std::string compact(const T& v) {
    auto r = to_compact_json(v);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
}

// Parses into a tree first and converts that. A tree has no positions, so these texts carry no
// line or column. The prefix "syntax: " keeps a parse failure from passing for a conversion
// failure, and "read" stands for success.
template <class T>
std::string value_error(const std::string& text) {
    auto tree = jsonio::parse_json_text(text);
    if (!tree) return "syntax: " + tree.error();
    auto r = from_json_value<T>(*tree);
    return r ? "read" : r.error();
}

// Reads straight from the text, so the same failures end with the line and column where reading
// stopped.
template <class T>
std::string text_error(const std::string& text) {
    auto r = from_json_text<T>(text);
    return r ? "read" : r.error();
}

TEST(JsonWrite, AbsentMembersAreWrittenAsNullInDeclarationOrder) {
    EXPECT_EQ(compact(Everything{}),
              R"({"text":null,"number":null,"real":null,"list":null,"nested":null,"items":[],"extra":null})");
    Everything e;
    // JSON has no NaN. The member is present, yet it is written as null just like an absent one.
    e.real = std::nan("");
    // Present but empty, so it is written as [] and not as null.
    e.list = std::vector<std::int64_t>{};
    e.nested = Nested{-3, "x"};
    e.items = {Nested{1, {}}};
    // The text has "b" before "a", but the tree keeps its object keys sorted, so "a" is written
    // first. Only record members follow declaration order.
    e.extra = nlohmann::json::parse(R"({"b":1,"a":[true,null,1.5]})");
    EXPECT_EQ(compact(e), R"({"text":null,"number":null,"real":null,"list":[],"nested":{"a":-3,"b":"x"},)"
                          R"("items":[{"a":1,"b":null}],"extra":{"a":[true,null,1.5],"b":1}})");
}

TEST(JsonWrite, NumbersTakeTheShortestRoundTripLayout) {
    // The digits are the fewest that read back as the same double, which for 0.1 + 0.2 takes
    // seventeen. Plain layout holds up to 1e15 and down to 0.00001; 1e16 and 0.000001 already take
    // an exponent. Whole numbers keep ".0" so they stay floating point when read again.
    const std::pair<double, const char*> doubles[] = {
        {1.0, "1.0"},       {-3.0, "-3.0"},     {0.0, "0.0"},       {-0.0, "-0.0"},
        {0.25, "0.25"},     {1234.5, "1234.5"}, {1e15, "1000000000000000.0"},
        {1e16, "1e16"},     {1.5e-7, "1.5e-7"}, {0.00001, "0.00001"}, {0.000001, "1e-6"},
        {1.2345e20, "1.2345e20"}, {-2.5e-300, "-2.5e-300"}, {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (auto [v, text] : doubles) EXPECT_EQ(compact(v), text) << text;
    // A float is not widened to double first, or 0.1f would show extra digits. Its layout limits
    // differ as well: 1e13f takes an exponent where a double would not, and 1.5e-6f stays plain.
    const std::pair<float, const char*> floats[] = {
        {0.1f, "0.1"}, {16777216.0f, "16777216.0"}, {1e13f, "1e13"}, {1.5e-6f, "0.0000015"}, {1e-7f, "1e-7"}};
    for (auto [v, text] : floats) EXPECT_EQ(compact(v), text) << text;
    // Both ends of the 64-bit range are written digit for digit. Passing them through a double
    // would lose precision above 2^53.
    EXPECT_EQ(compact(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(compact(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(compact(std::optional<double>{}), "null");
}

TEST(JsonWrite, StringsEscapeOnlyQuoteBackslashAndControlCharacters) {
    const std::string s = "a\"b\\c\td\n\x01\x1f/ÄÖü€😀";
    EXPECT_EQ(compact(s), R"("a\"b\\c\td\n\u0001\u001f/ÄÖü€😀")");
    auto back = from_json_text<std::string>(compact(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // A plain string with a stray byte still gives valid JSON.
    EXPECT_EQ(compact(std::string("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(JsonWrite, PathThatIsNotUtf8FailsTheWholeWrite) {
    // A path gets no replacement character, unlike a string, since the changed text would name
    // another file.
    Job job{std::filesystem::path("/m/\xff.jpg"), {}, Quality::low, 0};
    auto r = to_compact_json(job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "path contains invalid UTF-8 characters");
    // One bad path inside a list fails the list; no partial text is returned.
    EXPECT_FALSE(to_pretty_json(std::vector<Job>{job}));
    job.source = "/m/Ä.jpg";
    // A pair has no member names, so it is written as an array of two.
    job.output = {{"/m/a.af", "/m/a.jpg"}};
    EXPECT_EQ(compact(job), R"({"source":"/m/Ä.jpg","output":["/m/a.af","/m/a.jpg"],"quality":"low","ratio":0.0})");
}

TEST(JsonWrite, PrettyFormIndentsTwoSpacesAndKeepsEmptyContainersOnOneLine) {
    auto pretty = [](const auto& v) { return to_pretty_json(v).value_or("failed"); };
    EXPECT_EQ(pretty(AssetFileMove{4, "/a", "/b"}),
              "{\n  \"asset_id\": 4,\n  \"old_path\": \"/a\",\n  \"new_path\": \"/b\"\n}");
    EXPECT_EQ(pretty(std::vector<AssetFileMove>{}), "[]");
    Everything e;
    e.items = {Nested{1, "x"}};
    e.list = std::vector<std::int64_t>{};
    e.extra = nlohmann::json::object();
    EXPECT_EQ(pretty(e), "{\n  \"text\": null,\n  \"number\": null,\n  \"real\": null,\n  \"list\": [],\n"
                         "  \"nested\": null,\n  \"items\": [\n    {\n      \"a\": 1,\n      \"b\": \"x\"\n"
                         "    }\n  ],\n  \"extra\": {}\n}");
    // The same tokens as the compact form.
    std::string squeezed;
    // Each quote switches the state, which is enough because no string in this record contains an
    // escaped quote. Spaces are dropped only outside strings.
    bool in_string = false;
    for (char c : pretty(e)) {
        if (c == '"') in_string = !in_string;
        if (in_string || (c != ' ' && c != '\n')) squeezed += c;
    }
    EXPECT_EQ(squeezed, compact(e));
}

TEST(JsonWrite, MemberOptionsLeaveOutWhatTheyDeclare) {
    // secret never appears and note is absent, so both are left out. name and port are written
    // even though they still hold their defaults: a default affects reading only.
    EXPECT_EQ(compact(Options{}), R"({"id":0,"name":"ohne Namen","port":22})");
    Options o;
    o.note = "n";
    // Once present, note appears at its declared place, between name and port.
    EXPECT_EQ(compact(o), R"({"id":0,"name":"ohne Namen","note":"n","port":22})");
}

TEST(JsonRead, ObjectAndArrayFormsReadTheSameRecord) {
    // Keys may come in any order, and the unknown "x" is skipped with everything nested in it. The
    // array form below has no keys, so there the position decides.
    auto a = from_json_text<AssetFileMove>(R"({"new_path":"/b","asset_id":4,"x":{"deep":[1,{"y":null}]},"old_path":"/a"})");
    auto b = from_json_text<AssetFileMove>(R"( [4, "/a", "/b"] )");
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, (AssetFileMove{4, "/a", "/b"}));
    EXPECT_EQ(*a, *b);
}

TEST(JsonRead, FailureTextsOfValueReads) {
    struct Case { std::string input; std::string error; };
    // Two kinds of number failure are told apart. 1e3 is a floating-point number and has the wrong
    // type even though it is whole. 9223372036854775808 is an integer, but 2^63 is one too large
    // for i64, so its value is at fault; the negative counterpart fits and reads. When several
    // fields are missing, the first in declaration order is named, so {"old_path":"/a"} reports
    // asset_id and not new_path.
    const Case moves[] = {
        {R"([4,"/a","/b","x"])", "invalid length 4, expected fewer elements in array"},
        {R"([4,"/a"])", "invalid length 2, expected struct AssetFileMove with 3 elements"},
        {R"([])", "invalid length 0, expected struct AssetFileMove with 3 elements"},
        {R"({"asset_id":4.0,"old_path":"/a","new_path":"/b"})", "invalid type: floating point `4.0`, expected i64"},
        {R"({"asset_id":1e3,"old_path":"/a","new_path":"/b"})", "invalid type: floating point `1000.0`, expected i64"},
        {R"({"asset_id":9223372036854775808,"old_path":"/a","new_path":"/b"})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"asset_id":4,"old_path":null,"new_path":"/b"})", "invalid type: null, expected a string"},
        {R"({"asset_id":4,"old_path":"/a","new_path":7})", "invalid type: integer `7`, expected a string"},
        {R"({"asset_id":"4","old_path":"/a","new_path":"/b"})", "invalid type: string \"4\", expected i64"},
        {R"({"asset_id":true,"old_path":"/a","new_path":"/b"})", "invalid type: boolean `true`, expected i64"},
        {R"({"old_path":"/a"})", "missing field `asset_id`"},
        {R"({"asset_id":1,"old_path":"/a"})", "missing field `new_path`"},
        {R"("x")", "invalid type: string \"x\", expected struct AssetFileMove"},
        {R"(null)", "invalid type: null, expected struct AssetFileMove"},
        {R"(-9223372036854775808)", "invalid type: integer `-9223372036854775808`, expected struct AssetFileMove"},
        {R"({"asset_id":-9223372036854775808,"old_path":"","new_path":""})", "read"},
    };
    for (const auto& c : moves) EXPECT_EQ(value_error<AssetFileMove>(c.input), c.error) << c.input;

    // The first four each lie just outside the range of their type; the last two are containers
    // where a number is expected.
    const Case scalars[] = {
        {"-1", "invalid value: integer `-1`, expected u64"},
        {"256", "invalid value: integer `256`, expected u8"},
        {"65536", "invalid value: integer `65536`, expected u16"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"[1]", "invalid type: sequence, expected u32"},
        {"{}", "invalid type: map, expected u32"},
    };
    // The target type is a template argument and cannot come from the table, so each row is paired
    // with its type by index. Reordering the table means changing these calls too.
    EXPECT_EQ(value_error<std::uint64_t>(scalars[0].input), scalars[0].error);
    EXPECT_EQ(value_error<std::uint8_t>(scalars[1].input), scalars[1].error);
    EXPECT_EQ(value_error<std::uint16_t>(scalars[2].input), scalars[2].error);
    EXPECT_EQ(value_error<std::uint32_t>(scalars[3].input), scalars[3].error);
    EXPECT_EQ(value_error<std::uint32_t>(scalars[4].input), scalars[4].error);
    EXPECT_EQ(value_error<std::uint32_t>(scalars[5].input), scalars[5].error);
    // The largest u64 does not fit a signed integer, so this passes only if the tree keeps it
    // unsigned.
    EXPECT_EQ(value_error<std::uint64_t>("18446744073709551615"), "read");
    EXPECT_EQ(value_error<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8");
    EXPECT_EQ(value_error<bool>("1"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(value_error<std::vector<std::int64_t>>("5"), "invalid type: integer `5`, expected a sequence");
    EXPECT_EQ(value_error<std::vector<std::int64_t>>("[1,2.5]"), "invalid type: floating point `2.5`, expected i64");
    EXPECT_EQ(value_error<std::filesystem::path>("3"), "invalid type: integer `3`, expected path string");
    EXPECT_EQ(value_error<double>("\"1\""), "invalid type: string \"1\", expected f64");
    // Widening goes one way: an integer is accepted for a double, but a floating-point number is
    // not accepted for an integer.
    EXPECT_EQ(from_json_value<double>(nlohmann::json(3)).value_or(0), 3.0);
}

TEST(JsonRead, OptionalMembersAndDefaults) {
    // In the object form an optional member may simply be missing and reads as absent.
    auto only_id = from_json_text<AssetKeywordSnapshot>(R"({"id":3})");
    ASSERT_TRUE(only_id);
    EXPECT_EQ(*only_id, (AssetKeywordSnapshot{3, std::nullopt}));
    // In the array form the position must be filled, if only with null. Column 3 is the closing
    // bracket, where the missing element is noticed.
    EXPECT_EQ(text_error<AssetKeywordSnapshot>("[3]"),
              "invalid length 1, expected struct AssetKeywordSnapshot with 2 elements at line 1 column 3");
    EXPECT_EQ(text_error<AssetKeywordSnapshot>("[3,null]"), "read");

    // "title" fills name through the alias. secret is taken from the input although the writer
    // never puts it out.
    auto o = from_json_text<Options>(R"({"id":1,"title":"T","secret":false})");
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->name, "T");
    EXPECT_FALSE(o->secret);
    EXPECT_EQ(o->port, 22);
    // Both keys fill one member, so the second counts as a duplicate and is reported under the
    // member's own name. Column 26 is the closing quote of "title", before its value is read.
    EXPECT_EQ(text_error<Options>(R"({"id":1,"name":"a","title":"b"})"), "duplicate field `name` at line 1 column 26");
    // The default stands in for a missing key only. An explicit null is read as a value and does
    // not fit u16.
    EXPECT_EQ(text_error<Options>(R"({"id":1,"port":null})"), "invalid type: null, expected u16 at line 1 column 19");
    // Trailing members with defaults may be left off in the array form, the others may not.
    auto short_form = from_json_value<Options>(nlohmann::json::parse(R"([5,"n",null])"));
    ASSERT_TRUE(short_form) << short_form.error();
    // The three elements fill id, name and note; secret and port keep their initial values.
    EXPECT_EQ(short_form->port, 22);
    EXPECT_TRUE(short_form->secret);
    // name could fall back to its default, but note has none, so the array is too short. The
    // expected length counts all five members, including the one that is not written.
    EXPECT_EQ(value_error<Options>("[5]"), "invalid length 1, expected struct Options with 5 elements");
    EXPECT_EQ(value_error<Options>("[5,\"n\",null,true,80,1]"), "invalid length 6, expected fewer elements in array");
}

TEST(JsonRead, StrictRecordsListTheirKeys) {
    // The missing "right" is not mentioned, because reading stops at the unknown key.
    EXPECT_EQ(value_error<Pair>(R"({"left":"a","foo":1})"), "unknown field `foo`, expected `left` or `right`");
    EXPECT_EQ(value_error<Trio>(R"({"one":"a","foo":1})"), "unknown field `foo`, expected one of `one`, `two`, `three`");
    // Column 6 is the closing quote of "foo": the key is refused before its value is looked at.
    EXPECT_EQ(text_error<Trio>(R"({"foo":1})"), "unknown field `foo`, expected one of `one`, `two`, `three` at line 1 column 6");
}

TEST(JsonRead, EnumsPairsAndPaths) {
    auto job = from_json_text<Job>(R"({"source":"/m/a.jpg","output":["/x.af","/x.jpg"],"quality":"medium","ratio":1})");
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->quality, Quality::medium);
    EXPECT_EQ(job->output->second, "/x.jpg");
    // The integer 1 in the input is accepted for a float member.
    EXPECT_EQ(job->ratio, 1.0f);
    // Enum names are compared with case, so "High" is not "high".
    EXPECT_EQ(value_error<Quality>(R"("High")"), "unknown variant `High`, expected one of `highest`, `high`, `medium`, `low`");
    EXPECT_EQ(value_error<Quality>("1"), "invalid type: integer `1`, expected string or map");
    using PathPair = std::pair<std::filesystem::path, std::filesystem::path>;
    // A pair needs exactly two elements. One too few and one too many give different texts, just
    // as for records in the array form.
    EXPECT_EQ(value_error<PathPair>(R"(["/a"])"), "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(value_error<PathPair>(R"(["/a","/b","/c"])"), "invalid length 3, expected fewer elements in array");
    EXPECT_EQ(value_error<PathPair>(R"("/a")"), "invalid type: string \"/a\", expected a tuple of size 2");
}

TEST(JsonReadText, FailuresCarryLineAndColumn) {
    struct Case { std::string input; std::string error; };
    // Lines and columns start at 1, and an empty input reports column 0. A duplicate key is placed
    // at its closing quote: in {"id":1,"id":2} that is column 12. -0 becomes floating point
    // because an integer cannot keep the sign of zero. 18446744073709551616 is 2^64, one more than
    // u64 holds, so it also turns into floating point and then does not fit i64. 1e999 is beyond
    // even a double and fails as a number.
    const Case cases[] = {
        {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        {R"({"id":1} x)", "trailing characters at line 1 column 10"},
        {"{\"id\":1}\n \t\r\n", "read"},
        {"{\n  \"id\": \"x\"\n}", "invalid type: string \"x\", expected i64 at line 2 column 11"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"id":1,})", "trailing comma at line 1 column 9"},
        {R"({"id" 1})", "expected `:` at line 1 column 7"},
        {R"({"id":1 "keywords":null})", "expected `,` or `}` at line 1 column 9"},
        {R"({id:1})", "key must be a string at line 1 column 2"},
        {R"({"id":01})", "invalid number at line 1 column 8"},
        {R"({"id":1.})", "invalid number at line 1 column 9"},
        {R"({"id":tru})", "expected ident at line 1 column 10"},
        {R"({"id":1,"keywords":"a)", "EOF while parsing a string at line 1 column 21"},
        {"{\"id\":1,\"keywords\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
        {R"({"id":1,"keywords":"\ud800"})", "unexpected end of hex escape at line 1 column 26"},
        {R"({"id":1,"keywords":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 26"},
        {R"({"id":1,"keywords":"\q"})", "invalid escape at line 1 column 22"},
        {"{\"id\":1,\"keywords\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 21"},
        {R"({"id":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 8"},
        {R"({"id":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 26"},
        {R"({"id":1e999})", "number out of range at line 1 column 11"},
        {R"({"id":1,"x":[1,]})", "trailing comma at line 1 column 16"},
        {R"([1,"a",3])", "invalid length 3, expected fewer elements in array at line 1 column 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_error<AssetKeywordSnapshot>(c.input), c.error) << c.input;
    auto escaped = from_json_text<AssetKeywordSnapshot>(R"({"id":1,"keywords":"\u00c4\ud83d\ude00\/\n"})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(*escaped->keywords, "Ä😀/\n");
}

TEST(JsonReadText, AtMost127ContainersMayBeOpen) {
    // Builds n arrays, one inside the other, so the nesting depth is exactly n.
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_EQ(text_error<JsonValue>(nested(127)), "read");
    // The failure comes at the opening bracket that exceeds the limit, the 128th character.
    EXPECT_EQ(text_error<JsonValue>(nested(128)), "recursion limit exceeded at line 1 column 128");
    // A skipped member counts its depth too.
    EXPECT_EQ(text_error<AssetKeywordSnapshot>("{\"id\":1,\"x\":" + nested(126) + "}"), "read");
    EXPECT_TRUE(text_error<AssetKeywordSnapshot>("{\"id\":1,\"x\":" + nested(127) + "}").starts_with("recursion limit exceeded"));
    EXPECT_TRUE(jsonio::parse_json_text(nested(127)));
    EXPECT_FALSE(jsonio::parse_json_text(nested(128)));
}

TEST(JsonReadText, EveryParserSharesTheNestingLimit) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(jsonio::parse_json_bounded(nested(127)).is_array());
    // This parser reports failure through a discarded value instead of an error text, so callers
    // must test for it before using the result.
    EXPECT_TRUE(jsonio::parse_json_bounded(nested(128)).is_discarded());
    EXPECT_TRUE(jsonio::parse_json_bounded("{\"a\":" + nested(100000) + "}").is_discarded());
    // Brackets inside strings, escaped quotes included, do not count.
    const std::string in_text = "[\"\\\"" + std::string(500, '[') + "\"]";
    // The string starts with an escaped quote. A scan that took it for the end of the string would
    // count the 500 brackets after it and refuse the text.
    EXPECT_FALSE(jsonio::json_nesting_too_deep(in_text));
    EXPECT_TRUE(jsonio::parse_json_bounded(in_text).is_array());
    // Surplus closing brackets must not push the count below zero or add to it. This text is not
    // valid JSON, which shows that the check looks at depth alone.
    EXPECT_FALSE(jsonio::json_nesting_too_deep(std::string(300, ']') + nested(127)));
    EXPECT_TRUE(jsonio::parse_json_bounded("{kaputt").is_discarded());
}

TEST(JsonReadText, ValueTreeKeepsNumberKindsAndTheLaterDuplicate) {
    // In a tree the later "b" replaces the earlier one, whereas reading a record treats a repeated
    // key as an error.
    auto v = jsonio::parse_json_text(R"({"b":1,"a":-2,"c":1.0,"b":18446744073709551615})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE((*v)["a"].is_number_integer());
    // The number kind matters because the record reader decides by it; as a signed integer or a
    // double this value would be changed.
    EXPECT_TRUE((*v)["b"].is_number_unsigned());
    EXPECT_EQ((*v)["b"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE((*v)["c"].is_number_float());
    EXPECT_EQ(compact(JsonValue(*v)), R"({"a":-2,"b":18446744073709551615,"c":1.0})");
}

TEST(JsonRead, ListsFailAtTheirFirstBadElement) {
    auto moves = from_json_text<std::vector<AssetFileMove>>(R"([[1,"/a","/b"],{"asset_id":2,"old_path":"/c","new_path":"/d"}])");
    ASSERT_TRUE(moves) << moves.error();
    EXPECT_EQ(moves->size(), 2u);
    // The third element would fail too, with a missing field, but the error of the second ends the
    // read.
    EXPECT_EQ(value_error<std::vector<AssetFileMove>>(R"([[1,"/a","/b"],[2,"/c"],{}])"),
              "invalid length 2, expected struct AssetFileMove with 3 elements");
}

}  // namespace
}  // namespace lumarko::jsontest
