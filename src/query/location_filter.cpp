// The place filter of the asset queries: a key of the place tree turned into a condition over
// the stored place name and address, by the same component rules the tree is built with.
#include "query/query.h"
#include "query/statement_parts.h"

#include "base/text.h"
#include "catalogue/catalogue.h"

#include <array>

namespace lumarko {

namespace {

constexpr std::array<std::string_view, 8> kContinents{"Europa",   "Afrika",   "Asien",      "Nordamerika",
                                                      "Südamerika", "Ozeanien", "Antarktika", "Antarktis"};
constexpr std::string_view kPathSeparator = " \u203A ";

std::vector<std::string_view> split_at(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t at = s.find(separator);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + separator.size());
    }
    return out;
}

// Most general part first; a leading continent is dropped when more parts follow.
std::vector<std::string> location_components(std::string_view address, std::string_view name) {
    std::vector<std::string_view> raw;
    if (!trim_unicode(name).empty()) {
        auto parts = split_at(name, ",");
        raw.assign(parts.rbegin(), parts.rend());
    } else if (address.find("\u203A") != std::string_view::npos) {
        raw = split_at(address, "\u203A");
    } else if (std::size_t comma = address.rfind(','); comma != std::string_view::npos) {
        raw.push_back(address.substr(comma + 1));
    } else {
        raw.push_back(address);
    }
    std::vector<std::string> out;
    for (auto part : raw)
        if (auto t = trim_unicode(part); !t.empty()) out.emplace_back(t);
    if (out.size() > 1)
        for (auto continent : kContinents)
            if (ascii_iequals(out.front(), continent)) {
                out.erase(out.begin());
                break;
            }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::optional<SqlCondition> build_location_filter(std::string_view key) {
    std::string_view trimmed = trim_unicode(key);
    std::string path;
    if (trimmed.starts_with("auto:")) {
        auto parts = split_at(trimmed.substr(5), "|");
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
    auto parts = location_components(path, "");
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
    return SqlCondition{"(" + join(pieces, " OR ") + ")", values.take()};
}

}  // namespace lumarko
