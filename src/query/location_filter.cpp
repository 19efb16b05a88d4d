// The place filter of the asset queries: a key of the place tree turned into a condition over
// the stored place name and address, by the same component rules the tree is built with.
#include "query/query.h"
#include "query/statement_parts.h"

#include "base/case_folding.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "location_tree/location_tree.h"

namespace lumarko {

namespace {

constexpr std::string_view kPathSeparator = kPlacePathSeparator;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// The last `n` code points of a UTF-8 text (all of it when shorter).
std::string last_characters(const std::string& text, std::size_t n) {
    std::size_t at = text.size();
    while (at > 0 && n > 0) {
        --at;
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) --n;
    }
    return text.substr(at);
}

// The parts of a place tree key, most general first.
std::vector<std::string> location_key_parts(std::string_view key) {
    std::string_view trimmed = trim_unicode(key);
    std::string path;
    if (trimmed.starts_with("auto:")) {
        auto parts = collect_text_split_parts(trimmed.substr(5), "|");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) path += kPathSeparator;
            path += parts[i];
        }
    } else if (trimmed.starts_with("place:")) {
        path = trimmed.substr(6);
    } else if (trimmed.starts_with("manual:")) {
        path = trimmed.substr(7);
    } else {
        path = trimmed;
    }
    return location_components(path, "");
}

}  // namespace

std::optional<std::string> query_detail::place_index_key(std::string_view location_key) {
    auto parts = location_key_parts(location_key);
    if (parts.empty() || parts.back().empty() || !check_utf8(parts.back()).valid) return std::nullopt;
    return ascii_lower(parts.back());
}

std::optional<SqlCondition> build_location_filter(std::string_view key, SearchMatching matching) {
    auto parts = location_key_parts(key);
    if (parts.empty()) return std::nullopt;

    query_detail::BoundValues values;
    std::vector<std::string> pieces;
    std::string joined = join(parts, kPathSeparator);
    std::vector<std::string> candidates{joined};
    for (auto continent : kContinents) candidates.push_back(std::string(continent) + std::string(kPathSeparator) + joined);
    for (const auto& c : candidates) {
        std::string equal = values.bind(c), below = values.bind(escape_like_chars(c) + std::string(kPathSeparator) + "%");
        pieces.push_back(fmt::format("(trim(COALESCE(a.location_name, ''))='' AND (trim(a.location_address)={} COLLATE "
                                     "NOCASE OR trim(a.location_address) LIKE {} ESCAPE '\\'))",
                                     equal, below));
    }
    if (parts.size() == 1)
        pieces.push_back(fmt::format("(trim(COALESCE(a.location_name, ''))='' AND trim(a.location_address) LIKE {} "
                                     "ESCAPE '\\')",
                                     values.bind("%, " + escape_like_chars(joined))));
    std::string reversed = join(std::vector<std::string>(parts.rbegin(), parts.rend()), ", ");
    std::string equal = values.bind(reversed), tail = values.bind("%, " + escape_like_chars(reversed));
    pieces.push_back(
        fmt::format("(trim(a.location_name)={} COLLATE NOCASE OR trim(a.location_name) LIKE {} ESCAPE '\\')", equal, tail));
    std::string condition = "(" + join(pieces, " OR ") + ")";
    // Every row the key selects holds the key's last part in its address or place name (the
    // joined path ends with it, the reversed one starts with it): the word index finds the rows
    // that hold the part's last four characters, and the condition decides among them. Each
    // character group of a phrase costs a read of its whole list, and the common ones (a
    // "Region", a "Land") are long; the end of the most particular part is the rarest group.
    if (matching == SearchMatching::indexed)
        if (auto phrase = query_detail::word_index_phrase(last_characters(fold_case(parts.back()), 4)))
            condition = fmt::format("(a.id IN (SELECT rowid FROM asset_words WHERE fields MATCH {} UNION SELECT asset_id "
                                    "FROM asset_words_pending) AND {})",
                                    values.bind(std::move(*phrase)), condition);
    return SqlCondition{std::move(condition), values.take()};
}

}  // namespace lumarko
