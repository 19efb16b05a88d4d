// Reads of the catalogue's analysis caches: party silence and loudness, each valid only for
// the file state and analyser version it was measured with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sql/sqlite.h"
#include "base/records/audio_analysis_records.h"

namespace lumarko {

// Analysis caches: a row counts only while size, modification time and analyser version match.
struct AnalysisCacheKey {
    std::int64_t asset_id = 0;
    std::int64_t file_size = 0;
    std::int64_t modified_at = 0;
};
struct CachedPartySilence {
    double leading_seconds = 0;
    double trailing_seconds = 0;
};
struct CachedLoudness {
    double integrated_lufs = 0;
    double true_peak_db = 0;
    double gain_db = 0;
};
SqlResult<std::optional<CachedPartySilence>> query_party_silence_cache(SqlConnection& db, const AnalysisCacheKey& key);
SqlResult<std::optional<CachedLoudness>> query_loudness_cache(SqlConnection& db, const AnalysisCacheKey& key);

}  // namespace lumarko
