// Single-row reads several areas share: asset fields, lookups by path, catalogue totals,
// collections and the analysis caches.
#include "catalogue/catalogue.h"

#include <fmt/format.h>

#include "base/messages.h"
#include "catalogue/internal.h"

namespace lumarko {

namespace {

// Shared row mappers that read the first selected column, so a query using one must select its
// value first.
auto text0 = [](const Row& r) { return r.text(0); };
// For a column that may be NULL, such as thumb_path; path and extension are NOT NULL and go
// through text0.
auto opt_text0 = [](const Row& r) { return r.opt_text(0); };
auto int0 = [](const Row& r) { return r.integer(0); };

// Binds ?1 to ?4 in this order, so both cache queries must number their conditions the same way.
SqlParams cache_params(const AnalysisCacheKey& k, std::int64_t version) {
    return sql_params(k.asset_id, k.file_size, k.modified_at, version);
}

}  // namespace

// ---- asset fields by id ----

SqlResult<std::string> query_asset_path_row(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT path FROM assets WHERE id=?1", sql_params(id), text0);
}

SqlResult<AssetIdentity> query_asset_identity(SqlConnection& db, std::int64_t id) {
    // asset_uuid is nullable, so COALESCE turns NULL into "" and the plain text read suffices.
    return db.query_row("SELECT COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1", sql_params(id),
                        [](const Row& r) -> SqlResult<AssetIdentity> {
                            return AssetIdentity{LK_TRY(r.text(0)), LK_TRY(r.integer(1))};
                        });
}

// Two kinds of absence stay apart: an unknown id is the no_row error, a NULL thumb_path is a
// success holding nullopt.
SqlResult<std::optional<std::string>> query_asset_thumb_path(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT thumb_path FROM assets WHERE id=?1", sql_params(id), opt_text0);
}

SqlResult<std::string> query_asset_extension(SqlConnection& db, std::int64_t id) {
    return db.query_row("SELECT extension FROM assets WHERE id=?1", sql_params(id), text0);
}

// ---- ids by path, name or identity ----

SqlResult<std::int64_t> query_asset_id_by_path(SqlConnection& db, const PathKey& path) {
    // The path column is UNIQUE and compares bytewise, so at most one row matches and "/a/X.jpg"
    // does not find "/a/x.jpg".
    return db.query_row("SELECT id FROM assets WHERE path=?1", sql_params(path.text()), int0);
}

// ---- analysis caches ----

SqlResult<std::optional<CachedPartySilence>> query_party_silence_cache(SqlConnection& db, const AnalysisCacheKey& key) {
    // A stale row counts as no row: if a file was analysed at 500 bytes and is now 600,
    // file_size=?2 fails and the result is absent, not an error. A raised analyzer version has the
    // same effect.
    return absent_when_missing(db.query_row(
        "SELECT leading_seconds, trailing_seconds FROM party_silence WHERE asset_id=?1 AND file_size=?2 AND "
        "modified_at=?3 AND analyzer_version=?4",
        cache_params(key, kPartySilenceAnalyzerVersion), [](const Row& r) -> SqlResult<CachedPartySilence> {
            return CachedPartySilence{LK_TRY(r.real(0)), LK_TRY(r.real(1))};
        }));
}

SqlResult<std::optional<CachedLoudness>> query_loudness_cache(SqlConnection& db, const AnalysisCacheKey& key) {
    return absent_when_missing(db.query_row(
        "SELECT integrated_lufs, true_peak_db, gain_db FROM audio_loudness WHERE asset_id=?1 AND file_size=?2 AND "
        "modified_at=?3 AND analyzer_version=?4",
        cache_params(key, kLoudnessAnalyzerVersion), [](const Row& r) -> SqlResult<CachedLoudness> {
            // Read by position, so the SELECT list and the fields of CachedLoudness must keep the
            // same order.
            return CachedLoudness{LK_TRY(r.real(0)), LK_TRY(r.real(1)), LK_TRY(r.real(2))};
        }));
}

}  // namespace lumarko
