// The search box's language: a file-name part, after the first "*" a metadata part with field
// keywords, pixel and duration comparisons and tempo/danceability ranges. Values are only bound.
#include "query/query.h"
#include "query/statement_parts.h"

#include <array>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "base/case_folding.h"
#include "catalogue/catalogue.h"
#include "word_index/word_index.h"

namespace lumarko {
namespace query_detail {

namespace {

// Decides how keyword_clause reads the words after a keyword: text, codec and container test each
// word on its own, while pixels and duration glue the words together and read them as a chain of
// numeric comparisons.
enum class FieldKind { text, codec, container, pixels, duration };

struct Keyword {
    std::string_view word;  // lower case, without trailing ":"
    bool needs_colon;
    FieldKind kind;
    std::string_view expression;
    std::string_view label;  // pixels only
};

// Each part is coalesced because joining a NULL with || would make the whole text NULL. The blanks
// keep the parts apart: a search word holds no white space, so without wildcards it cannot match
// across two of them.
constexpr std::string_view kLocationText =
    "(COALESCE(a.location_address, '') || ' ' || COALESCE(a.location_name, '') || ' ' || "
    "COALESCE(a.manual_location_name, ''))";
constexpr std::string_view kCameraText = "(COALESCE(a.camera_make, '') || ' ' || COALESCE(a.camera_model, ''))";
// The text "3:25" becomes 3 * 60 + 25 = 205. A duration without a colon yields NULL, so no
// comparison holds for it and the row is left out.
constexpr std::string_view kDurationSeconds =
    "(CASE WHEN am.duration LIKE '%:%' THEN CAST(substr(am.duration, 1, instr(am.duration, ':') - 1) AS REAL) * 60 + "
    "CAST(substr(am.duration, instr(am.duration, ':') + 1) AS REAL) ELSE NULL END)";
// Treats the column as a comma-separated list and matches whole entries only. With commas added on
// both sides "mov,mp4" becomes ",mov,mp4,", where ",mp4," is found at position 5, while "mp" finds
// nothing. instr knows no wildcards, so "%" and "_" are ordinary characters here.
constexpr std::string_view kContainerTest =
    "instr(',' || lower(COALESCE(a.video_container, '')) || ',', ',' || lower({0}) || ',') > 0";

// The words must be composed and in lower case, since find_keyword compares them with a spelling
// it has normalized that way. Entries that need the colon stay ordinary search words without it:
// "title" is looked for as text, "title:" starts a field.
constexpr std::array kKeywords{
    Keyword{"ort", false, FieldKind::text, kLocationText, ""},
    Keyword{"tags", false, FieldKind::text, "a.keywords", ""},
    Keyword{"schlagworte", false, FieldKind::text, "a.keywords", ""},
    Keyword{"titel", false, FieldKind::text, "am.title", ""},
    Keyword{"title", true, FieldKind::text, "am.title", ""},
    Keyword{"album", false, FieldKind::text, "am.album", ""},
    Keyword{"genre", false, FieldKind::text, "am.genre", ""},
    Keyword{"künstler", false, FieldKind::text, "am.artist", ""},
    Keyword{"kuenstler", false, FieldKind::text, "am.artist", ""},
    Keyword{"artist", true, FieldKind::text, "am.artist", ""},
    Keyword{"kommentar", false, FieldKind::text, "am.comment", ""},
    Keyword{"comment", true, FieldKind::text, "am.comment", ""},
    Keyword{"komponist", false, FieldKind::text, "am.composer", ""},
    Keyword{"composer", true, FieldKind::text, "am.composer", ""},
    Keyword{"objektiv", false, FieldKind::text, "a.lens", ""},
    Keyword{"kamera", false, FieldKind::text, kCameraText, ""},
    Keyword{"codec", false, FieldKind::codec, "", ""},
    Keyword{"container", false, FieldKind::container, "", ""},
    Keyword{"breite", false, FieldKind::pixels, "a.width", "Breite"},
    Keyword{"höhe", false, FieldKind::pixels, "a.height", "Höhe"},
    Keyword{"hoehe", false, FieldKind::pixels, "a.height", "Höhe"},
    Keyword{"laufzeit", false, FieldKind::duration, kDurationSeconds, ""},
    Keyword{"dauer", false, FieldKind::duration, kDurationSeconds, ""},
    Keyword{"duration", true, FieldKind::duration, kDurationSeconds, ""},
};

// Each word adds a level to the condition's expression tree and its text to a LIKE pattern;
// these bounds keep a search far inside SQLite's depth of 1000 and pattern length of 50,000
// bytes, and it is refused before any SQL is built.
constexpr std::size_t kMaxSearchWords = 200;
// Counted in code points, so a word takes at most 4000 bytes of UTF-8 before it is folded and
// wrapped in "%".
constexpr std::size_t kMaxSearchWordChars = 1000;
// Spells out kMaxSearchWords, which limits words and comparisons separately; the text has to
// change together with the constant.
constexpr std::string_view kTooManyWordsMessage =
    "Die Suche ist zu umfangreich: höchstens 200 Suchwörter und 200 Vergleiche sind möglich.";
constexpr std::string_view kWordTooLongMessage = "Ein Suchwort ist zu lang: höchstens 1000 Zeichen je Wort sind möglich.";

constexpr std::string_view kDurationMessage =
    "Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden";

// check_search_size and split_words both ask this function, so the words that are counted are the
// words that are later built. It expects a real code point; the callers sort out the negative
// value U8_NEXT gives for ill-formed bytes.
bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Maximal runs of non-white-space code points.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    // start is the byte offset of the open word, or -1 between words. On the way from
    // build_search_conditions the size fits 32 bits, because check_search_size has refused longer
    // texts.
    std::int32_t n = static_cast<std::int32_t>(text.size()), i = 0, start = -1;
    while (i < n) {
        std::int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Ill-formed UTF-8 gives a negative c and counts as part of a word, so its bytes stay in
        // the word instead of splitting it.
        bool space = c >= 0 && is_white_space(c);
        if (space && start >= 0) {
            out.emplace_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
            start = -1;
        } else if (!space && start < 0) {
            start = at;
        }
    }
    // A word that runs to the end of the text meets no white space that would close it.
    if (start >= 0) out.emplace_back(text.substr(static_cast<std::size_t>(start)));
    return out;
}

// Words of both parts and all alternatives, counted without building them: the first "*" and
// every "|" separate words as white space does.
std::expected<void, std::string> check_search_size(std::string_view search) {
    auto* p = reinterpret_cast<const std::uint8_t*>(search.data());
    std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(search.size(), INT32_MAX)), i = 0;
    std::size_t words = 0, chars = 0;
    bool star_seen = false;
    while (i < n) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // Only the first "*" separates. In "a*b*c" the words are "a" and "b*c", just as
        // build_search_conditions cuts the text at the first star alone.
        bool separator = c == '|' || (c == '*' && !star_seen) || (c >= 0 && is_white_space(c));
        if (c == '*') star_seen = true;
        if (separator) {
            chars = 0;
            continue;
        }
        // The first code point of a word raises the word count, so the 201st word is refused as
        // soon as it begins; runs of separators count nothing.
        if (chars++ == 0 && ++words > kMaxSearchWords) return std::unexpected(std::string(kTooManyWordsMessage));
        if (chars > kMaxSearchWordChars) return std::unexpected(std::string(kWordTooLongMessage));
    }
    // The loop saw at most INT32_MAX bytes. A longer text is refused even when the part it counted
    // stayed within the limits, since the later 32-bit offsets could not address the rest.
    if (search.size() > INT32_MAX) return std::unexpected(std::string(kWordTooLongMessage));
    return {};
}

// Looks up one typed word, with or without trailing colons. A value written directly after the
// colon, as in "titel:meer", is no keyword and falls through to the free-text search. The result
// points into kKeywords and stays valid.
const Keyword* find_keyword(std::string_view typed) {
    std::string_view stem = typed;
    while (!stem.empty() && stem.back() == ':') stem.remove_suffix(1);
    // A word made only of colons is ordinary search text.
    if (stem.empty()) return nullptr;
    // Composed first, so "ho" + U+0308 + "he" is the keyword höhe too.
    icu::UnicodeString word =
        icu::UnicodeString::fromUTF8(icu::StringPiece(stem.data(), static_cast<std::int32_t>(stem.size())));
    // If ICU cannot deliver the normalizer or the normalizing fails, the word is compared as it
    // was typed.
    UErrorCode status = U_ZERO_ERROR;
    if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
        icu::UnicodeString composed = nfc->normalize(word, status);
        if (U_SUCCESS(status)) word = std::move(composed);
    }
    // The root locale keeps the result independent of the user's language; under Turkish rules
    // "TITEL" would get a dotless i and miss its keyword.
    std::string lower;
    word.toLower(icu::Locale::getRoot()).toUTF8String(lower);
    for (const auto& k : kKeywords)
        if (k.word == lower) return (k.needs_colon && !typed.ends_with(':')) ? nullptr : &k;
    return nullptr;
}

// Decimal floating point: sign, digits with optional point and fraction, optional exponent;
// inf, infinity and nan in any case.
std::optional<double> parse_number(std::string_view text) {
    // The sign is taken off by hand because std::from_chars accepts no leading "+". A second sign,
    // as in "+-5", then fails for want of digits.
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // An infinite bound is of use in range_clause, where "tempo.120-inf" has no upper end;
    // parse_duration_text refuses infinity and nan itself.
    if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // At least one digit is needed on either side of the point: ".5" and "5." pass, "." and the
    // empty text do not.
    if (digits == 0) return std::nullopt;
    // Remembered for the overflow case below, where std::from_chars leaves value untouched and
    // does not tell too large from too small.
    bool tiny_exponent = false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) tiny_exponent = s[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        // std::from_chars would read "1e" as 1 and stop before the "e"; here the whole word counts
        // as malformed.
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // "1e-999" becomes 0 and "1e999" infinity, chosen by the sign of the exponent.
    if (ec == std::errc::result_out_of_range) value = tiny_exponent ? 0.0 : std::numeric_limits<double>::infinity();
    else if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return negative ? -value : value;
}

// One comparison of a chain such as ">=1920<=3840".
struct Comparison {
    // One of ">=", "<=", "<", ">" and "=". keyword_clause writes it straight into the SQL text, so
    // it must never hold anything typed beyond these.
    std::string_view op;
    // A view into the text that was split, which has to outlive the comparison. It may be empty,
    // as in ">" alone; the callers refuse that.
    std::string_view number;
};

// Cuts ">=1920<=3840" into ">=" with "1920" and "<=" with "3840". Each round removes an operator,
// at least one character of a number, or both, so the loop ends. Numbers are not checked here.
std::vector<Comparison> split_comparisons(std::string_view text) {
    std::vector<Comparison> out;
    while (!text.empty()) {
        Comparison c;
        if (text.starts_with(">=") || text.starts_with("<=")) {
            c.op = text.substr(0, 2);
            text.remove_prefix(2);
        } else if (text.front() == '<' || text.front() == '>' || text.front() == '=') {
            c.op = text.substr(0, 1);
            text.remove_prefix(1);
        } else {
            // Only the first comparison can lack an operator, because each later one begins at the
            // character that ended the number before it. Thus "1920" means "=1920".
            c.op = "=";
        }
        std::size_t end = text.find_first_of("<>=");
        if (end == std::string_view::npos) end = text.size();
        c.number = text.substr(0, end);
        text.remove_prefix(end);
        out.push_back(c);
    }
    return out;
}

std::string search_language_join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// "%" and "_" in the word are left unescaped and act as LIKE's wildcards, so "img_123" also finds
// "img-123". The code that asks the word index has to allow for this.
std::string contains_pattern(std::string_view word) { return "%" + std::string(word) + "%"; }

// Texts are compared under the search's case rule: fold_case on both sides, so LIKE's own ASCII
// folding changes nothing. Numbers and dates are ASCII digits and stay as they are.
std::string folded_column(std::string_view column) {
    if (column.starts_with("CAST(") || column.starts_with("date(") || column.starts_with("strftime("))
        return std::string(column);
    return fmt::format("fold_case({})", column);
}

// Builds the test for one keyword and its values, joined with AND so that all of them must hold.
// value_words must not be empty, which metadata_condition checks first; for the word-by-word kinds
// no values would leave "()" in the SQL.
std::expected<std::string, std::string> keyword_clause(const Keyword& k, const std::vector<std::string>& value_words,
                                                       BoundValues& values, std::size_t& comparisons) {
    // comparisons belongs to the caller and runs on over all keywords and alternatives of a
    // search, so many short chains cannot together pass the limit that holds for one long chain.
    auto counted = [&](std::vector<Comparison> chain) -> std::expected<std::vector<Comparison>, std::string> {
        comparisons += chain.size();
        if (comparisons > kMaxSearchWords) return std::unexpected(std::string(kTooManyWordsMessage));
        return chain;
    };
    std::vector<std::string> clauses;
    switch (k.kind) {
        case FieldKind::text:
            for (const auto& w : value_words)
                clauses.push_back(fmt::format("{} LIKE {}", folded_column(k.expression),
                                              values.bind(contains_pattern(fold_case(w)))));
            break;
        case FieldKind::codec:
            for (const auto& w : value_words) {
                // Bound once and named twice: the numbered parameter serves both the codec test
                // and the container list.
                std::string p = values.bind(w);
                clauses.push_back(fmt::format("(a.video_codec = {} COLLATE NOCASE OR {})", p,
                                              fmt::format(fmt::runtime(kContainerTest), p)));
            }
            break;
        case FieldKind::container:
            for (const auto& w : value_words) clauses.push_back(fmt::format(fmt::runtime(kContainerTest), values.bind(w)));
            break;
        case FieldKind::pixels: {
            // Joining the words lets blanks stand anywhere in the chain: ">= 1920 <= 3840" arrives
            // as four words and is read as ">=1920<=3840".
            std::string joined;
            for (const auto& w : value_words) joined += w;
            std::string failure = fmt::format("Ungültige {}: ganze nichtnegative Pixelzahl mit >, <, >=, <= oder = verwenden",
                                              k.label);
            // Without this test "breite <100" would also return assets whose stored width is 0.
            clauses.push_back(fmt::format("{} > 0", k.expression));
            auto chain = counted(split_comparisons(joined));
            if (!chain) return std::unexpected(chain.error());
            for (const auto& c : *chain) {
                std::int64_t n = 0;
                // The digit test comes first because std::from_chars would accept a minus sign. A
                // number too large for 64 bits passes it and is refused by the error code below,
                // with the same message.
                if (c.number.empty() || c.number.find_first_not_of("0123456789") != std::string_view::npos)
                    return std::unexpected(failure);
                auto [end, ec] = std::from_chars(c.number.data(), c.number.data() + c.number.size(), n);
                if (ec != std::errc{} || end != c.number.data() + c.number.size()) return std::unexpected(failure);
                clauses.push_back(fmt::format("{} {} {}", k.expression, c.op, values.bind(n)));
            }
            break;
        }
        case FieldKind::duration: {
            // Must stay alive until the loop below is done, as the comparisons are views into it.
            // Commas become points before the split, so "3,5" is read as 3.5 seconds.
            std::string joined;
            for (const auto& w : value_words) joined += w;
            for (auto& ch : joined)
                if (ch == ',') ch = '.';
            auto chain = counted(split_comparisons(joined));
            if (!chain) return std::unexpected(chain.error());
            for (const auto& c : *chain) {
                auto seconds = parse_duration_text(c.number);
                if (!seconds) return std::unexpected(std::string(kDurationMessage));
                clauses.push_back(fmt::format("{} {} {}", k.expression, c.op, values.bind(*seconds)));
            }
            break;
        }
    }
    return "(" + search_language_join(clauses, " AND ") + ")";
}

// "tempo.120-130", "bpm.90", "tanz.0,6": absent when the word is no usable range.
std::optional<std::string> range_clause(std::string_view word, BoundValues& values) {
    // An empty field afterwards means that no prefix fitted; the word is then searched as free
    // text.
    std::string_view field, rest;
    for (std::string_view prefix : {"tempo.", "bpm.", "bmp."})
        if (word.starts_with(prefix)) field = "aa.bpm", rest = word.substr(prefix.size());
    if (word.starts_with("tanz.")) field = "aa.danceability", rest = word.substr(5);
    if (field.empty()) return std::nullopt;
    // Without a dash both ends take the whole rest, so "bpm.90" becomes BETWEEN 90 AND 90. With
    // one, "tempo.120-130" gives 120 and 130. The first dash always divides, so a negative lower
    // end leaves low empty and the word is no range.
    std::size_t dash = rest.find('-');
    std::string low(rest.substr(0, dash)), high(dash == std::string_view::npos ? rest : rest.substr(dash + 1));
    for (auto* s : {&low, &high})
        for (auto& ch : *s)
            if (ch == ',') ch = '.';
    auto lo = parse_number(low), hi = parse_number(high);
    if (!lo || !hi || *lo > *hi) return std::nullopt;
    // Bound only after every check has passed, so a word that turns out to be no range takes no
    // parameter number before it goes on to the free-text search.
    std::string a = values.bind(*lo), b = values.bind(*hi);
    return fmt::format("{} BETWEEN {} AND {}", field, a, b);
}

// "(… LIKE p OR …)" over the free-text columns, the dates only when asked for.
std::string free_text_likes(std::string_view pattern, bool dates, bool others) {
    // At least one of dates and others must be true, or the result could be an empty pair of
    // parentheses. pattern is the name of a bound parameter, repeated for each column.
    std::string out = "(";
    bool first = true;
    for (auto column : kFreeTextColumns) {
        if (is_date_column(column) ? !dates : !others) continue;
        if (!first) out += " OR ";
        first = false;
        out += fmt::format("{} LIKE {}", folded_column(column), pattern);
    }
    return out + ")";
}

// The word as a phrase of the trigram index, when the index gives exactly LIKE's answer for it:
// without LIKE's wildcards (a "%" or "_" could match across the line breaks between the indexed
// columns). A word never holds white space, so a phrase never spans two columns either.
std::optional<std::string> index_phrase(std::string_view folded) {
    if (folded.find_first_of("%_") != std::string_view::npos) return std::nullopt;
    return word_index_phrase(folded);
}

// Rows whose index entry may be out of date. Each index lookup below is combined with this test,
// otherwise a recently changed asset could be missed.
constexpr std::string_view kPendingRows = "a.id IN (SELECT asset_id FROM asset_words_pending)";

std::string free_text_clause(std::string_view word, BoundValues& values, SearchMatching matching,
                             std::vector<WordIndexProbe>* probes) {
    // The pattern is bound before it is known whether the index can help, because both outcomes
    // contain the plain test and so use it.
    std::string folded = fold_case(word);
    std::string p = values.bind(contains_pattern(folded));
    // The four local dates are the costly columns and only ever hold digits, "-" and ".": a word
    // with any other character (LIKE's "%" and "_" aside) cannot match them, so they are left out.
    bool may_be_date = word.find_first_not_of("0123456789-.%_") == std::string_view::npos;
    std::string plain = free_text_likes(p, may_be_date, true);
    auto phrase = matching == SearchMatching::indexed ? index_phrase(folded) : std::nullopt;
    if (!phrase) return plain;
    // probes may be null; when given, it collects the index column and query of each lookup. The
    // phrase is copied here before it is moved into the bound values.
    if (probes) probes->push_back({"fields", *phrase});
    // Rows written since the index was last brought up to date have no entry yet: the plain
    // test decides for them. The index holds the dates of every time zone's day; the local one
    // is tested on the rows it names.
    std::string m = values.bind(std::move(*phrase));
    // A row passes in one of up to three ways: the index finds the word in its fields, the index
    // finds it among the dates and the local date agrees, or the row is pending and the plain test
    // matches. "2024-05" gets all three, "meer" skips the dates.
    std::string out = fmt::format("(a.id IN (SELECT rowid FROM asset_words WHERE fields MATCH {})", m);
    if (may_be_date)
        out += fmt::format(" OR (a.id IN (SELECT rowid FROM asset_words WHERE dates MATCH {}) AND {})", m,
                           free_text_likes(p, true, false));
    return out + fmt::format(" OR ({} AND {}))", kPendingRows, plain);
}

// The runs of at least three characters between LIKE's wildcards as phrases the index must all
// find ("img_123" gives "img" AND "123"); absent when there is no such run.
std::optional<std::string> wildcard_runs_query(std::string_view folded) {
    std::vector<std::string> phrases;
    while (!folded.empty()) {
        std::size_t wild = folded.find_first_of("%_");
        // Runs that are too short give no phrase and are left out, which only makes the index
        // narrow less: "a_b%holiday" asks for "holiday" alone. Neighbouring wildcards give an
        // empty run, dropped the same way.
        if (auto phrase = word_index_phrase(folded.substr(0, wild))) phrases.push_back(std::move(*phrase));
        if (wild == std::string_view::npos) break;
        folded.remove_prefix(wild + 1);
    }
    if (phrases.empty()) return std::nullopt;
    return search_language_join(phrases, " AND ");
}

// Words of one alternative are joined with AND, alternatives with OR; each word may be found in
// the file name or in the path. Absent when the part holds no words, so the search then sets no
// condition on names.
std::optional<std::string> file_name_condition(std::string_view part, BoundValues& values, SearchMatching matching,
                                               std::vector<WordIndexProbe>* probes) {
    std::vector<std::string> alternatives;
    for (const auto& words : split_search_alternatives(part)) {
        std::vector<std::string> clauses;
        for (const auto& w : words) {
            std::string folded = fold_case(w);
            std::string p = values.bind(contains_pattern(folded));
            std::string plain = fmt::format("(fold_case(a.filename) LIKE {0} OR fold_case(a.path) LIKE {0})", p);
            auto phrase = matching == SearchMatching::indexed ? index_phrase(folded) : std::nullopt;
            if (!phrase && matching == SearchMatching::indexed) {
                // With LIKE's wildcards the index only narrows, by the runs of plain characters a
                // match must hold; the plain test decides.
                if (auto runs = wildcard_runs_query(folded)) {
                    if (probes) probes->push_back({"names", *runs});
                    // Here the plain test applies to index hits as well, unlike for a whole phrase
                    // below. For "img_123" the index also names "123-img.jpg", which holds both
                    // runs in the wrong order, and only LIKE rejects it.
                    clauses.push_back(
                        fmt::format("((a.id IN (SELECT rowid FROM asset_words WHERE names MATCH {}) OR {}) AND {})",
                                    values.bind(std::move(*runs)), kPendingRows, plain));
                    continue;
                }
            }
            if (!phrase) {
                clauses.push_back(std::move(plain));
                continue;
            }
            // The phrase answers exactly as LIKE would, so index hits need no further test and
            // only pending rows go through the plain one.
            if (probes) probes->push_back({"names", *phrase});
            clauses.push_back(fmt::format("(a.id IN (SELECT rowid FROM asset_words WHERE names MATCH {}) OR ({} AND {}))",
                                          values.bind(std::move(*phrase)), kPendingRows, plain));
        }
        alternatives.push_back("(" + search_language_join(clauses, " AND ") + ")");
    }
    if (alternatives.empty()) return std::nullopt;
    return "(" + search_language_join(alternatives, " OR ") + ")";
}

// Has three outcomes: an error text for the user, an empty optional when there are no words, or
// the finished condition. Each word is tried as a keyword first, then as a range, then as free
// text.
std::expected<std::optional<std::string>, std::string> metadata_condition(std::string_view part, BoundValues& values,
                                                                         SearchMatching matching,
                                                                         std::vector<WordIndexProbe>* probes) {
    std::vector<std::string> alternatives;
    std::size_t comparisons = 0;
    for (const auto& words : split_search_alternatives(part)) {
        std::vector<std::string> clauses;
        for (std::size_t i = 0; i < words.size();) {
            if (const Keyword* k = find_keyword(words[i])) {
                // A keyword takes every word up to the next keyword. In "titel meer tempo.120" the
                // last word is therefore a second title value and not a tempo range; ranges and
                // free words have to stand before the first keyword of their alternative.
                std::size_t j = i + 1;
                while (j < words.size() && !find_keyword(words[j])) ++j;
                std::vector<std::string> value_words(words.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                                     words.begin() + static_cast<std::ptrdiff_t>(j));
                // Also reached when two keywords follow each other, since the second one ends the
                // value list of the first.
                if (value_words.empty()) return std::unexpected("Nach " + words[i] + " fehlt ein Suchwert");
                auto clause = keyword_clause(*k, value_words, values, comparisons);
                if (!clause) return std::unexpected(std::move(clause).error());
                clauses.push_back(std::move(*clause));
                i = j;
            } else if (auto range = range_clause(words[i], values)) {
                clauses.push_back(std::move(*range));
                ++i;
            } else {
                clauses.push_back(free_text_clause(words[i], values, matching, probes));
                ++i;
            }
        }
        alternatives.push_back("(" + search_language_join(clauses, " AND ") + ")");
    }
    if (alternatives.empty()) return std::optional<std::string>{};
    return std::optional<std::string>("(" + search_language_join(alternatives, " OR ") + ")");
}

}  // namespace

// Quotes an already folded text for a MATCH query, so that spaces, operators or punctuation in it
// are not read as query syntax. Absent when the trigram index cannot answer for the text; the
// callers then use LIKE or a narrower query.
std::optional<std::string> word_index_phrase(std::string_view folded) {
    if (folded.find('\0') != std::string_view::npos || !check_utf8(folded).valid) return std::nullopt;
    // Counts the bytes that are not UTF-8 continuation bytes, so "höh" is three characters
    // although it has four bytes. A trigram index holds nothing shorter than three.
    std::size_t code_points = 0;
    for (char c : folded)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++code_points;
    if (code_points < 3) return std::nullopt;
    std::string phrase = "\"";
    for (char c : folded) {
        // A quote inside the phrase is doubled, or it would end the phrase early.
        if (c == '"') phrase += '"';
        phrase += c;
    }
    return phrase + "\"";
}

// Alternatives without words are dropped, so "a||b" and "a|b|" both give two. An empty one kept
// here would become "()" in the SQL.
std::vector<std::vector<std::string>> split_search_alternatives(std::string_view part) {
    std::vector<std::vector<std::string>> out;
    while (true) {
        std::size_t bar = part.find('|');
        auto words = split_words(part.substr(0, bar));
        if (!words.empty()) out.push_back(std::move(words));
        if (bar == std::string_view::npos) break;
        part.remove_prefix(bar + 1);
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> build_search_conditions(std::string_view search,
                                                                             BoundValues& values,
                                                                             SearchMatching matching,
                                                                             std::vector<WordIndexProbe>* probes) {
    // Runs before anything is split or bound, so the work and the SQL that follow are limited by
    // the word counts.
    if (auto r = check_search_size(search); !r) return std::unexpected(r.error());
    // In "urlaub*titel: meer" the name part is "urlaub" and the metadata part "titel: meer".
    // Without a star the whole text is the name part and no metadata condition arises.
    std::size_t star = search.find('*');
    std::string_view name_part = search.substr(0, star);
    std::string_view meta_part = star == std::string_view::npos ? std::string_view{} : search.substr(star + 1);
    std::vector<std::string> out;
    if (auto c = file_name_condition(name_part, values, matching, probes)) out.push_back(std::move(*c));
    auto meta = metadata_condition(meta_part, values, matching, probes);
    // values may already hold entries of the name part and of earlier clauses, so after an error
    // the caller must give them up, as build_asset_query does by returning.
    if (!meta) return std::unexpected(std::move(meta).error());
    if (*meta) out.push_back(std::move(**meta));
    return out;
}

}  // namespace query_detail

// Reads one to three numbers separated by colons as seconds, from the left: "1:02:03" runs through
// 1, 62 and 3723. Absent for empty parts, as in "3:", because parse_number refuses them.
std::optional<double> parse_duration_text(std::string_view text) {
    std::vector<double> parts;
    while (true) {
        std::size_t colon = text.find(':');
        auto n = query_detail::parse_number(text.substr(0, colon));
        if (!n) return std::nullopt;
        parts.push_back(*n);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (parts.size() > 3) return std::nullopt;
    double result = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Only the first part may reach 60 or more: "90:00" is 5400 seconds, "1:75" is refused.
        // The finite test catches the "inf" and "nan" that parse_number lets through.
        if (!std::isfinite(parts[i]) || parts[i] < 0 || (i > 0 && parts[i] >= 60)) return std::nullopt;
        result = result * 60 + parts[i];
    }
    return result;
}

}  // namespace lumarko
