// The audio editor's reads of the catalogue.
#include "audio_edit/catalogue_reads.h"

#include <unordered_set>

#include "catalogue/path_keys.h"
#include "catalogue/reads.h"

namespace lumarko {

namespace {

// Wraps the SQL reads in typed functions for markers, analyses, cached gains and path lookups.
// Queries that may rightly find nothing pass through absent_when_missing and give an empty
// optional, while the path lookups keep a missing row as an error for the caller to judge. Row
// readers pick columns by position, so a SELECT list and its reader have to change together.
auto text0 = [](const Row& r) { return r.text(0); };
auto int0 = [](const Row& r) { return r.integer(0); };

}  // namespace

namespace {
// The order is the contract: these values fill ?1 to ?4 of the query that uses them.
SqlParams cache_params(const AnalysisCacheKey& k, std::int64_t version) {
    return sql_params(k.asset_id, k.file_size, k.modified_at, version);
}
}  // namespace

// All four values must match, so a file whose size or time has changed, or a row from another
// analyzer version, counts as not cached.
SqlResult<std::optional<double>> query_cached_loudness_gain(SqlConnection& db, const AnalysisCacheKey& key) {
    return absent_when_missing(db.query_row("SELECT gain_db FROM audio_loudness WHERE asset_id=?1 AND file_size=?2 AND "
                                            "modified_at=?3 AND analyzer_version=?4",
                                            cache_params(key, kLoudnessAnalyzerVersion),
                                            [](const Row& r) { return r.real(0); }));
}

SqlResult<std::optional<AudioAnalysis>> query_audio_analysis_row(SqlConnection& db, std::int64_t asset_id) {
    return absent_when_missing(db.query_row(
        "SELECT asset_id, bpm, tempo_confidence, musical_key, musical_scale, key_strength, danceability, genre_labels, "
        "mood_labels, analyzed_at, basic_analyzed_at, genre_mood_analyzed_at, engine_version, error FROM audio_analysis "
        "WHERE asset_id=?1",
        sql_params(asset_id), [](const Row& r) -> SqlResult<AudioAnalysis> {
            // The indexes follow the SELECT list above; a column added in the middle shifts all
            // those behind it. LK_TRY leaves with the error at the first column that cannot be
            // read, so no half-filled record is returned.
            AudioAnalysis a;
            a.asset_id = LK_TRY(r.integer(0));
            a.bpm = LK_TRY(r.opt_real(1));
            a.tempo_confidence = LK_TRY(r.opt_real(2));
            a.musical_key = LK_TRY(r.opt_text(3));
            a.musical_scale = LK_TRY(r.opt_text(4));
            a.key_strength = LK_TRY(r.opt_real(5));
            a.danceability = LK_TRY(r.opt_real(6));
            a.genre_labels = LK_TRY(r.opt_text(7));
            a.mood_labels = LK_TRY(r.opt_text(8));
            a.analyzed_at = LK_TRY(r.opt_integer(9));
            a.basic_analyzed_at = LK_TRY(r.opt_integer(10));
            a.genre_mood_analyzed_at = LK_TRY(r.opt_integer(11));
            a.engine_version = LK_TRY(r.opt_text(12));
            a.error = LK_TRY(r.opt_text(13));
            return a;
        }));
}

// The table is made on demand, so callers run ensure_audio_edit_state_table first.
SqlResult<std::optional<std::string>> query_audio_markers_json(SqlConnection& db, std::int64_t asset_id) {
    return absent_when_missing(
        db.query_row("SELECT markers_json FROM audio_edit_state WHERE asset_id=?1", sql_params(asset_id), text0));
}

SqlResult<std::optional<std::int64_t>> query_audio_export_number(SqlConnection& db, std::int64_t asset_id) {
    // Read as non-negative because reserve_export_number casts the value to unsigned, where a
    // negative one would turn into a huge number.
    return absent_when_missing(db.query_row("SELECT export_number FROM audio_edit_state WHERE asset_id=?1",
                                            sql_params(asset_id), [](const Row& r) { return r.non_negative(0); }));
}

// For use after the file has been written: the message tells the user that the export exists even
// though the lookup failed. There is no extension filter, as video exports come through here too.
std::expected<std::int64_t, std::string> query_asset_id_for_audio_export(SqlConnection& db, const PathKey& path) {
    auto r = query_asset_id_by_path(db, path);
    if (!r) return std::unexpected("Datei gespeichert, Katalogaufnahme fehlgeschlagen: " + sql_error_text(r.error()));
    return *r;
}

// A missing row stays an error, which the import recognises by is_no_row and counts as skipped.
// The list is written out in the SQL and does not follow is_audio_extension.
SqlResult<std::int64_t> query_audio_asset_id_by_path(SqlConnection& db, const PathKey& path) {
    return db.query_row("SELECT id FROM assets WHERE path=?1 AND lower(extension) IN "
                        "('mp3','m4a','aac','wav','aif','aiff','flac','ogg','opus','wma','alac','sd2')",
                        sql_params(path.text()), int0);
}

SqlResult<std::vector<AudioAnalysisCandidate>> collect_loudness_candidates(SqlConnection& db,
                                                                           const std::vector<std::int64_t>& requested_ids) {
    // A set drops repeated ids and makes the test per row cheap; asking for 7, 3, 7 gives asset 7
    // once.
    std::unordered_set<std::int64_t> wanted(requested_ids.begin(), requested_ids.end());
    // Reads the whole table and filters afterwards, so the number of requested ids is not bound by
    // SQLite's parameter limit.
    auto rows = db.query_rows_lenient("SELECT id, filename, extension FROM assets", {},
                                      [](const Row& r) -> SqlResult<AudioAnalysisCandidate> {
                                          return AudioAnalysisCandidate{LK_TRY(r.integer(0)), LK_TRY(r.text(1)),
                                                                        LK_TRY(r.text(2))};
                                      });
    if (!rows) return rows;
    std::erase_if(*rows, [&](const AudioAnalysisCandidate& c) { return !wanted.count(c.id) || !is_audio_extension(c.extension); });
    return rows;
}

}  // namespace lumarko
