// Musical analysis rows: merging an external tool's analysis file into `audio_analysis` and
// reading one asset's row.
#include <fcntl.h>

#include <fmt/format.h>

#include "audio_edit/audio_edit.h"
#include "audio_edit/catalogue_reads.h"
#include "base/json/json.h"
#include "catalogue/catalogue.h"
#include "platform/user_document.h"

namespace lumarko {

namespace {

// Reads an external tool's JSON and merges its entries into the analysis table, inside one
// transaction, so an import takes effect completely or not at all. Each entry's path is looked up
// among the audio assets; a match is merged by the prepared statement, a path without one is
// counted as skipped. The two group tests decide which of the row's times move. A separate read
// gives back one asset's merged row.
bool any_basic(const ExternalAudioAnalysisEntry& e) {
    return e.bpm || e.tempo_confidence || e.musical_key || e.musical_scale || e.key_strength;
}
bool any_genre_mood(const ExternalAudioAnalysisEntry& e) { return e.danceability || e.genre_labels || e.mood_labels; }

// A value given replaces the stored one, an absent one keeps it; each group's time changes only
// when the entry has a value of that group.
constexpr std::string_view kMergeRow =
    "INSERT INTO audio_analysis(asset_id,bpm,tempo_confidence,musical_key,musical_scale,key_strength,danceability,"
    "genre_labels,mood_labels,analyzed_at,basic_analyzed_at,genre_mood_analyzed_at,engine_version,error) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,CASE WHEN ?11 THEN ?10 ELSE NULL END,CASE WHEN ?12 THEN ?10 ELSE NULL END,"
    "COALESCE(?13,'extern'),NULL) ON CONFLICT(asset_id) DO UPDATE SET bpm=COALESCE(excluded.bpm,audio_analysis.bpm),"
    "tempo_confidence=COALESCE(excluded.tempo_confidence,audio_analysis.tempo_confidence),"
    "musical_key=COALESCE(excluded.musical_key,audio_analysis.musical_key),"
    "musical_scale=COALESCE(excluded.musical_scale,audio_analysis.musical_scale),"
    "key_strength=COALESCE(excluded.key_strength,audio_analysis.key_strength),"
    "danceability=COALESCE(excluded.danceability,audio_analysis.danceability),"
    "genre_labels=COALESCE(excluded.genre_labels,audio_analysis.genre_labels),"
    "mood_labels=COALESCE(excluded.mood_labels,audio_analysis.mood_labels),analyzed_at=excluded.analyzed_at,"
    "basic_analyzed_at=COALESCE(excluded.basic_analyzed_at,audio_analysis.basic_analyzed_at),"
    "genre_mood_analyzed_at=COALESCE(excluded.genre_mood_analyzed_at,audio_analysis.genre_mood_analyzed_at),"
    "engine_version=COALESCE(excluded.engine_version,audio_analysis.engine_version),error=NULL";

}  // namespace

std::expected<ExternalAudioAnalysisImportResult, std::string> import_external_audio_analysis_file(
    const std::filesystem::path& catalog, const std::filesystem::path& file) {
    // The file is read and parsed before the catalogue is opened, so an unreadable or malformed
    // one never takes the write lock.
    auto bytes = platform::read_user_document(file, platform::kListDocumentLimit);
    if (!bytes) return std::unexpected(fmt::format("Analyse-Datei konnte nicht gelesen werden: {}", bytes.error()));
    auto doc = from_json_text<ExternalAudioAnalysisDocument>(*bytes);
    if (!doc) return std::unexpected(fmt::format("Analyse-Datei ist kein gültiges JSON: {}", doc.error()));

    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    // Taken for writing at once: a deferred transaction that reads first can fail on its first
    // write when another writer came between, without the busy timeout helping.
    auto tx = Transaction::begin_immediate(*db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    // Prepared once and bound anew for each entry, which saves parsing the long statement every
    // time.
    auto merge = db->prepare(kMergeRow);
    if (!merge) return std::unexpected(sql_error_text(merge.error()));
    // One time for the whole import, so all rows it touches carry the same stamp.
    const std::int64_t now = now_unix_seconds();
    ExternalAudioAnalysisImportResult result;
    for (const ExternalAudioAnalysisEntry& e : doc->entries) {
        auto id = query_audio_asset_id_by_path(*db, PathKey(e.path));
        // Only a missing row is harmless; any other lookup error ends the import.
        if (!id && id.error().is_no_row()) {
            ++result.skipped;
            continue;
        }
        if (!id) return std::unexpected(sql_error_text(id.error()));  // the transaction rolls back
        // The order must match ?1 to ?13 in the statement. The two group tests are ?11 and ?12: an
        // entry with just a bpm sets basic_analyzed_at to the current time and passes NULL for the
        // genre and mood time, so a stored one stays.
        auto bound = merge->bind(sql_params(*id, e.bpm, e.tempo_confidence, e.musical_key, e.musical_scale,
                                            e.key_strength, e.danceability, e.genre_labels, e.mood_labels, now,
                                            any_basic(e), any_genre_mood(e), e.engine_version));
        if (!bound) return std::unexpected(sql_error_text(bound.error()));
        auto stepped = merge->step();
        // Reset comes before the result is checked, since SQLite refuses new bindings on a
        // statement that was stepped and not reset.
        merge->reset();
        if (!stepped) return std::unexpected(sql_error_text(stepped.error()));
        // Counts entries, not assets: a path listed twice counts twice, and the later entry's
        // values win where both give one.
        ++result.imported;
    }
    // Until this succeeds nothing is kept, so the counts are returned only after it.
    if (auto done = tx->commit(); !done) return std::unexpected(sql_error_text(done.error()));
    return result;
}

// An asset that was never analysed gives an empty optional; an error means the catalogue could not
// be opened or read.
std::expected<std::optional<AudioAnalysis>, std::string> load_audio_analysis(const std::filesystem::path& catalog,
                                                                             std::int64_t asset_id) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto row = query_audio_analysis_row(*db, asset_id);
    if (!row) return std::unexpected(sql_error_text(row.error()));
    return std::move(*row);
}

}  // namespace lumarko
