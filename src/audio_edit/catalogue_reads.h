// The audio editor's reads of the catalogue: analyses, markers, export numbers, audio files by
// path and the audio files among requested assets.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/path_key.h"
#include "base/records/audio_analysis_records.h"
#include "catalogue/cache_reads.h"
#include "sql/sqlite.h"

namespace lumarko {

SqlResult<std::optional<double>> query_cached_loudness_gain(SqlConnection& db, const AnalysisCacheKey& key);
SqlResult<std::optional<AudioAnalysis>> query_audio_analysis_row(SqlConnection& db, std::int64_t asset_id);
SqlResult<std::optional<std::string>> query_audio_markers_json(SqlConnection& db, std::int64_t asset_id);
SqlResult<std::optional<std::int64_t>> query_audio_export_number(SqlConnection& db, std::int64_t asset_id);

// Any failure: "Datei gespeichert, Katalogaufnahme fehlgeschlagen: <text>".
std::expected<std::int64_t, std::string> query_asset_id_for_audio_export(SqlConnection& db, const PathKey& path);

// Audio files only (extension compared in lower case).
SqlResult<std::int64_t> query_audio_asset_id_by_path(SqlConnection& db, const PathKey& path);

struct AudioAnalysisCandidate {
    std::int64_t id = 0;
    std::string filename;
    std::string extension;
};

// The requested assets that are audio files, in table order, each once.
SqlResult<std::vector<AudioAnalysisCandidate>> collect_loudness_candidates(SqlConnection& db,
                                                                           const std::vector<std::int64_t>& requested_ids);
inline auto collect_party_silence_candidates(SqlConnection& db, const std::vector<std::int64_t>& requested_ids) {
    return collect_loudness_candidates(db, requested_ids);
}

}  // namespace lumarko
