// Ratings and keyword lists: the normal form of a keyword text and the edits that store it.
#include "metadata/catalogue_reads.h"
#include "metadata/metadata.h"

#include <map>
#include <set>
#include <unordered_set>

#include "base/text.h"
#include "catalogue/catalogue.h"
#include "metadata/internal.h"

namespace lumarko {

namespace {

using metadata_detail::edit_in_transaction;
using metadata_detail::prepare_write;
using metadata_detail::run_write;

constexpr std::string_view kUpdateKeywords = "UPDATE assets SET keywords=?1 WHERE id=?2";

std::string joined_or_empty(const std::vector<std::string>& keywords) { return join_keyword_list(keywords).value_or(""); }

// Builds the keys that filter_new_keywords looks up, so both sides must use lower_unicode.
std::set<std::string> lower_forms(const std::vector<std::string>& keywords) {
    std::set<std::string> out;
    for (const auto& k : keywords) out.insert(lower_unicode(k));
    return out;
}

// The three edits of modify_asset_keywords, decided once from the two lists.
struct KeywordChange {
    enum class Mode { remove, rename, add } mode;
    std::set<std::string> removed;                     // remove: lower forms of the old keywords
    std::map<std::string, std::string> replacements;   // rename: lower form of old -> new spelling
    std::string added;                                 // add: the new keywords, joined
};

// Expects `current` as parsed by parse_keyword_list. No value means that no keyword is left.
std::optional<std::string> apply_change(const KeywordChange& change, const std::vector<std::string>& current) {
    switch (change.mode) {
        case KeywordChange::Mode::remove:
            return join_keyword_list(filter_new_keywords(current, change.removed));
        case KeywordChange::Mode::rename:
            // Parsed again so that a new keyword already present collapses to its first place.
            return join_keyword_list(parse_keyword_list(joined_or_empty(apply_keyword_replacements(current, change.replacements))));
        case KeywordChange::Mode::add:
            // An empty current list gives text such as ", Meer"; the parser drops the empty piece,
            // so no special case is needed. Keywords already present keep their place and
            // spelling.
            return join_keyword_list(parse_keyword_list(joined_or_empty(current) + ", " + change.added));
    }
    return std::nullopt;
}

}  // namespace

// Splits at comma, semicolon and line break, trims each piece and drops empty ones. Of keywords
// that differ only in case the first spelling stays: "Berlin; berlin,, See" gives "Berlin" and
// "See".
std::vector<std::string> parse_keyword_list(std::string_view text) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    // start may equal the size: that is the empty piece after a closing separator, or the whole of
    // an empty text. The next start is then size + 1 and ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(",;\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = trim_unicode(text.substr(start, end - start));
        // The empty test comes first so that an empty piece does not enter `seen`; insert reports
        // whether the lower form is new.
        if (!piece.empty() && seen.insert(lower_unicode(piece)).second) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

// An empty list gives no value instead of "", so an asset without keywords is stored as NULL. The
// ", " between keywords is a separator parse_keyword_list splits at, so parsed keywords read back
// as the same list.
std::optional<std::string> join_keyword_list(const std::vector<std::string>& keywords) {
    if (keywords.empty()) return std::nullopt;
    std::string out = keywords.front();
    for (std::size_t i = 1; i < keywords.size(); ++i) out.append(", ").append(keywords[i]);
    return out;
}

// The range 0 to 5 is checked before the catalogue is opened. One UPDATE needs no transaction
// around it, and an id without a row changes nothing and still counts as success.
std::expected<void, std::string> set_rating(const std::filesystem::path& catalog, std::int64_t id, std::int64_t rating) {
    if (rating < 0 || rating > 5) return std::unexpected(std::string(kRatingRangeText));
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    if (auto r = db->execute("UPDATE assets SET rating=?1 WHERE id=?2", sql_params(rating, id)); !r)
        return std::unexpected(sql_error_text(r.error()));
    return {};
}

// Replaces the lists, or with `append` adds to what each asset has. The edits share one
// transaction, so an error at any asset undoes those before it.
std::expected<void, std::string> set_asset_keywords(const std::filesystem::path& catalog,
                                                    const std::vector<std::int64_t>& asset_ids, std::string_view keywords,
                                                    bool append) {
    if (asset_ids.empty()) return {};
    std::optional<std::string> replacing;
    // The new list does not depend on the asset, so it is worked out once, before the write lock
    // is taken. Text without a keyword clears the assets.
    if (!append) replacing = join_keyword_list(parse_keyword_list(keywords));
    return edit_in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        auto update = prepare_write(db, kUpdateKeywords);
        if (!update) return std::unexpected(update.error());
        for (std::int64_t id : asset_ids) {
            std::optional<std::string> value = replacing;
            if (append) {
                // Read inside the transaction that also writes, so no other connection can change
                // the list between the two steps.
                auto current = query_keywords_for_modify(db, id);
                if (!current) return std::unexpected(current.error());
                // The stored text goes first, so its spelling and order win: "See, Berg" with
                // "berg; Meer" appended becomes "See, Berg, Meer".
                value = join_keyword_list(parse_keyword_list(*current + ", " + std::string(keywords)));
            }
            if (auto w = run_write(*update, sql_params(value, id)); !w) return w;
        }
        return {};
    });
}

// The two texts choose the edit: only `previous` removes, only `replacement` adds, both rename by
// position. "Hund; Katze" with "Dog; Cat" turns Hund into Dog and Katze into Cat, whatever the
// case of the stored spelling.
std::expected<void, std::string> modify_asset_keywords(const std::filesystem::path& catalog,
                                                       const std::vector<std::int64_t>& asset_ids,
                                                       std::string_view previous, std::string_view replacement) {
    if (asset_ids.empty()) return {};
    auto old_list = parse_keyword_list(previous), new_list = parse_keyword_list(replacement);
    if (old_list.empty() && new_list.empty()) return std::unexpected(std::string(kNoKeywordText));
    // Counted after duplicates were dropped: "Hund, hund" is one keyword and does not match "Dog,
    // Cat". Equal lengths are also what lets the rename below index both lists together.
    if (!old_list.empty() && !new_list.empty() && old_list.size() != new_list.size())
        return std::unexpected(std::string(kKeywordCountText));

    KeywordChange change;
    change.mode = KeywordChange::Mode::add;
    if (new_list.empty()) {
        change.mode = KeywordChange::Mode::remove;
        change.removed = lower_forms(old_list);
    } else if (!old_list.empty()) {
        change.mode = KeywordChange::Mode::rename;
        // The parser has removed repeated lower forms, so no key occurs twice and no pair is lost
        // in emplace.
        for (std::size_t i = 0; i < old_list.size(); ++i) change.replacements.emplace(lower_unicode(old_list[i]), new_list[i]);
    } else {
        change.added = joined_or_empty(new_list);
    }

    return edit_in_transaction(catalog, [&](SqlConnection& db) -> std::expected<void, std::string> {
        auto update = prepare_write(db, kUpdateKeywords);
        if (!update) return std::unexpected(update.error());
        for (std::int64_t id : asset_ids) {
            auto current = query_keywords_for_modify(db, id);
            if (!current) return std::unexpected(current.error());
            // The stored text is parsed and joined again in each of the three edits, so an asset
            // that has none of the old keywords is still written, in the normal form.
            auto value = apply_change(change, parse_keyword_list(*current));
            if (auto w = run_write(*update, sql_params(value, id)); !w) return w;
        }
        return {};
    });
}

}  // namespace lumarko
