// The place tree's reads of the catalogue and its text splitting steps.
#include "location_tree/catalogue_reads.h"

#include "base/text.h"

namespace lumarko {

// Splits place texts from the back and reads the remembered place names. A comma list written from
// specific to general thus comes out with the general part first. The split parts are views into
// the caller's text; collect_trimmed_parts copies them into strings of their own.
std::vector<std::string_view> collect_char_split_parts(std::string_view text, char separator) {
    return collect_char_splitn_parts(text, separator, std::string_view::npos);
}

std::vector<std::string_view> collect_char_splitn_parts(std::string_view text, char separator, std::size_t n) {
    std::vector<std::string_view> out;
    while (out.size() < n) {
        std::size_t at = text.rfind(separator);
        // Without a further separator the rest is the final part, even when empty: "a,b," gives
        // "", "b", "a". When n is reached first, the rest is dropped.
        if (at == std::string_view::npos) {
            out.push_back(text);
            break;
        }
        out.push_back(text.substr(at + 1));
        text = text.substr(0, at);
    }
    return out;
}

std::vector<std::string> collect_trimmed_parts(const std::vector<std::string_view>& parts) {
    std::vector<std::string> out;
    for (auto part : parts)
        if (auto t = trim_unicode(part); !t.empty()) out.emplace_back(t);
    return out;
}

// The optional separates a name without a row from a failed read.
SqlResult<std::optional<std::int64_t>> query_manual_location_pinned(SqlConnection& db, std::string_view name) {
    return absent_when_missing(db.query_int("SELECT pinned FROM manual_locations WHERE name=?1", sql_params(name)));
}

SqlResult<std::vector<ManualLocation>> query_manual_locations(SqlConnection& db) {
    return db.query_rows(
        "SELECT name, pinned FROM manual_locations WHERE hidden=0 ORDER BY pinned DESC, last_used_at DESC, name "
        "COLLATE NOCASE",
        {}, [](const Row& r) -> SqlResult<ManualLocation> {
            return ManualLocation{LK_TRY(r.text(0)), LK_TRY(r.flag(1))};
        });
}

}  // namespace lumarko
