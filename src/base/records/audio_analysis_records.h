// Musical analysis and technical records of audio and video, and the external analysis
// document that the user imports.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

// The analysers' versions the audio editor stores with its party silence and loudness rows;
// a cached row of another version is measured again.
inline constexpr std::int64_t kPartySilenceAnalyzerVersion = 2;
inline constexpr std::int64_t kLoudnessAnalyzerVersion = 1;

namespace jsonio {
class Source;
class Writer;
}  // namespace jsonio

// One row of the catalogue table `audio_analysis`.
struct AudioAnalysis {
    std::int64_t asset_id = 0;
    std::optional<double> bpm;
    std::optional<double> tempo_confidence;
    std::optional<std::string> musical_key;
    std::optional<std::string> musical_scale;
    std::optional<double> key_strength;
    std::optional<double> danceability;
    std::optional<std::string> genre_labels;
    std::optional<std::string> mood_labels;
    std::optional<std::int64_t> analyzed_at;
    std::optional<std::int64_t> basic_analyzed_at;
    std::optional<std::int64_t> genre_mood_analyzed_at;
    std::optional<std::string> engine_version;
    std::optional<std::string> error;
};
LK_RECORD(AudioAnalysis, LK_M(asset_id), LK_M(bpm), LK_M(tempo_confidence), LK_M(musical_key), LK_M(musical_scale),
          LK_M(key_strength), LK_M(danceability), LK_M(genre_labels), LK_M(mood_labels), LK_M(analyzed_at),
          LK_M(basic_analyzed_at), LK_M(genre_mood_analyzed_at), LK_M(engine_version), LK_M(error))

struct AudioTechnicalInfo {
    std::optional<std::string> format;
    std::optional<std::string> codec;
    std::optional<std::int64_t> sample_rate;
    std::optional<std::int64_t> bit_rate;
};
LK_RECORD(AudioTechnicalInfo, LK_M(format), LK_M(codec), LK_M(sample_rate), LK_M(bit_rate))

struct VideoTechnicalInfo {
    std::optional<double> duration_seconds;
    std::optional<std::string> container;
    std::optional<std::string> codec;
};
LK_RECORD(VideoTechnicalInfo, LK_M(duration_seconds), LK_M(container), LK_M(codec))

// One track of an imported analysis; other tools spell the keys differently.
struct ExternalAudioAnalysisEntry {
    std::string path;
    std::optional<double> bpm;
    std::optional<double> tempo_confidence;
    std::optional<std::string> musical_key;
    std::optional<std::string> musical_scale;
    std::optional<double> key_strength;
    std::optional<double> danceability;
    std::optional<std::string> genre_labels;
    std::optional<std::string> mood_labels;
    std::optional<std::string> engine_version;
    bool operator==(const ExternalAudioAnalysisEntry&) const = default;
};
LK_RECORD(ExternalAudioAnalysisEntry, LK_M(path, jsonio::alias("file", "filepath")), LK_M(bpm),
          LK_M(tempo_confidence, jsonio::alias("tempoConfidence")),
          LK_M(musical_key, jsonio::alias("musicalKey", "key")), LK_M(musical_scale, jsonio::alias("musicalScale", "scale")),
          LK_M(key_strength, jsonio::alias("keyStrength")), LK_M(danceability),
          LK_M(genre_labels, jsonio::alias("genreLabels", "genre")), LK_M(mood_labels, jsonio::alias("moodLabels", "mood")),
          LK_M(engine_version, jsonio::alias("engineVersion")))

// The imported document: a bare array of entries, or {"results": [...]}.
struct ExternalAudioAnalysisDocument {
    std::vector<ExternalAudioAnalysisEntry> entries;
};
bool lk_json_read(jsonio::Source& s, ExternalAudioAnalysisDocument& doc);
void lk_json_write(jsonio::Writer& w, const ExternalAudioAnalysisDocument& doc);

// The counts of an analysis import.
struct AudioAnalysisImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
};
LK_RECORD(AudioAnalysisImportResult, LK_M(imported), LK_M(skipped))

inline constexpr std::string_view kExternalAnalysisNoVariant =
    "data did not match any variant of untagged enum ExternalAudioAnalysisDocument";

}  // namespace lumarko
