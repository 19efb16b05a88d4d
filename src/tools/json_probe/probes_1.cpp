// Registrations of the record probe (see probe.h).
#include "probe.h"

namespace lumarko::json_probe {

// Fills the map with the scalar probes and the first record probes; each add gives three keys, so
// "u8" also gives "u8[]" and "u8?". A key must be used once over the four parts, as add assigns
// through m[name] and a repeated one would silently replace the earlier probe.
void add_probes_1(std::map<std::string, Probe>& m) {
    // The scalars have no TypeScript declaration of their own: "typescript i64" collects none, so
    // print_typescript returns 2 and main prints the usage.
    add<std::int64_t>(m, "i64");
    add<std::uint64_t>(m, "u64");
    add<std::uint32_t>(m, "u32");
    add<std::uint16_t>(m, "u16");
    add<std::uint8_t>(m, "u8");
    add<double>(m, "f64");
    add<float>(m, "f32");
    add<bool>(m, "bool");
    add<std::string>(m, "string");
    add<std::filesystem::path>(m, "path");
    add<JsonValue>(m, "JsonValue");
    add<AssetKeywordSnapshot>(m, "AssetKeywordSnapshot");
    add<AssetFileMove>(m, "AssetFileMove");
    add<ResolvedFolderMove>(m, "ResolvedFolderMove");
    add<IPhoneFile>(m, "IPhoneFile");
    add<VideoEditInfo>(m, "VideoEditInfo");
    add<AudioRegion>(m, "AudioRegion");
    add<AudioMarker>(m, "AudioMarker");
    add<AudioMarkerState>(m, "AudioMarkerState");
    add<AudioPreviewSamples>(m, "AudioPreviewSamples");
    add<WaveformResult>(m, "WaveformResult");
    add<AudioAnalysis>(m, "AudioAnalysis");
    add<AudioTechnicalInfo>(m, "AudioTechnicalInfo");
    add<VideoTechnicalInfo>(m, "VideoTechnicalInfo");
    add<ExternalAudioAnalysisEntry>(m, "ExternalAudioAnalysisEntry");
    add<ExternalAudioAnalysisDocument>(m, "ExternalAudioAnalysisDocument");
}

}  // namespace lumarko::json_probe
