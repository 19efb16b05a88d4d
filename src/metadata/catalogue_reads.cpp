// The metadata area's reads of the catalogue and its keyword list steps.
#include "metadata/catalogue_reads.h"

#include "base/text.h"

namespace lumarko {

namespace {

auto opt_text0 = [](const Row& r) { return r.opt_text(0); };
// An optional row value whose row may be missing: both read as absent.
SqlResult<std::optional<std::string>> flatten(SqlResult<std::optional<std::optional<std::string>>> r) {
    if (!r) return std::unexpected(std::move(r).error());
    // The outer optional is the row, the inner one the column: no row ends here, a NULL column
    // passes through the next line, and both come out as an empty optional.
    if (!*r) return std::optional<std::string>{};
    return std::move(**r);
}

}  // namespace

std::optional<std::string> query_cached_location_name(SqlConnection& db, std::int64_t lat_key, std::int64_t lon_key) {
    auto r = db.query_row("SELECT location_name FROM location_cache WHERE lat_key=?1 AND lon_key=?2",
                          sql_params(lat_key, lon_key), opt_text0);
    return r ? *r : std::nullopt;
}

// The keys of `replacements` must already be lower forms. Each keyword is looked up once and its
// new spelling is not looked up again, so a→b with b→a swaps the two. The result keeps length and
// order and may hold duplicates.
std::vector<std::string> apply_keyword_replacements(const std::vector<std::string>& keywords,
                                                    const std::map<std::string, std::string>& replacements) {
    std::vector<std::string> out;
    out.reserve(keywords.size());
    for (const auto& k : keywords) {
        auto it = replacements.find(lower_unicode(k));
        out.push_back(it == replacements.end() ? k : it->second);
    }
    return out;
}

// `existing` must hold lower forms. Order and spelling of the kept keywords stay; duplicates
// within `keywords` are not removed.
std::vector<std::string> filter_new_keywords(const std::vector<std::string>& keywords, const std::set<std::string>& existing) {
    std::vector<std::string> out;
    for (const auto& k : keywords)
        if (!existing.count(lower_unicode(k))) out.push_back(k);
    return out;
}

// A failed query is still an error, so an edit cannot mistake it for an empty list and overwrite
// the stored keywords.
std::expected<std::string, std::string> query_keywords_for_modify(SqlConnection& db, std::int64_t id) {
    auto r = flatten(absent_when_missing(
        db.query_row("SELECT keywords FROM assets WHERE id=?1", sql_params(id), [](const Row& r) { return r.opt_text(0); })));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return r->value_or("");
}

SqlResult<std::vector<AssetKeywordSnapshot>> asset_keyword_snapshots(SqlConnection& db,
                                                                     const std::vector<std::int64_t>& asset_ids) {
    std::vector<AssetKeywordSnapshot> out;
    out.reserve(asset_ids.size());
    for (std::int64_t id : asset_ids) {
        auto keywords = absent_when_missing(db.query_row("SELECT keywords FROM assets WHERE id=?1", sql_params(id),
                                                           [](const Row& r) { return r.opt_text(0); }));
        if (!keywords) return std::unexpected(std::move(keywords).error());
        // Only the row is tested here. A row whose keywords are NULL is kept with an absent text,
        // so a restore can tell it from an id that had no row.
        if (*keywords) out.push_back({id, std::move(**keywords)});
    }
    return out;
}

// Begins its own transaction, so the connection must not be inside one already: SQLite does not
// nest BEGIN.
SqlResult<void> restore_asset_keyword_snapshots(SqlConnection& db, const std::vector<AssetKeywordSnapshot>& snapshots) {
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(std::move(tx).error());
    auto update = db.prepare("UPDATE assets SET keywords=?1 WHERE id=?2");
    if (!update) return std::unexpected(std::move(update).error());
    for (const auto& s : snapshots) {
        if (auto b = update->bind(sql_params(s.keywords, s.id)); !b) return std::unexpected(std::move(b).error());
        auto stepped = update->step();
        // Reset before the result is looked at: the next bind needs a statement that is not in the
        // middle of a run, after a failure as well.
        update->reset();
        if (!stepped) return std::unexpected(std::move(stepped).error());
    }
    // The returns above leave without reaching this commit, so a failure part way keeps none of
    // the earlier updates.
    return tx->commit();
}

}  // namespace lumarko
