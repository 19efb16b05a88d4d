// lumarko-json: reads a JSON text from stdin as one declared record (or list, or scalar) and
// prints its compact or pretty form, or the reader's failure text, so the record forms can be
// checked from a shell.
#include <clocale>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "affinity/affinity_records.h"
#include "ai/ai_records.h"
#include "base/json/json.h"
#include "base/records/audio_analysis_records.h"
#include "base/records/collection_export_records.h"
#include "base/records/editor_records.h"
#include "base/records/file_move_records.h"
#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"
#include "base/records/slideshow_records.h"
#include "panorama/panorama_records.h"
#include "relink/relocation_records.h"
#include "uninstall/uninstall_records.h"

namespace {

using namespace lumarko;

enum class Mode { read_value, read_text, write, pretty };

using Probe = std::function<std::expected<std::string, std::string>(Mode, const std::string&)>;

template <class T>
std::expected<std::string, std::string> probe(Mode mode, const std::string& input) {
    std::expected<T, std::string> value;
    if (mode == Mode::read_text) {
        value = from_json_text<T>(input);
    } else {
        auto tree = jsonio::parse_json_text(input);
        if (!tree) return std::unexpected(tree.error());
        value = from_json_value<T>(*tree);
    }
    if (!value) return std::unexpected(value.error());
    return mode == Mode::pretty ? to_pretty_json(*value) : to_compact_json(*value);
}

// Every name also comes as "Name[]" (a list) and "Name?" (optional).
template <class T>
void add(std::map<std::string, Probe>& m, const std::string& name) {
    m[name] = probe<T>;
    m[name + "[]"] = probe<std::vector<T>>;
    m[name + "?"] = probe<std::optional<T>>;
}

std::map<std::string, Probe> probes() {
    std::map<std::string, Probe> m;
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
    add<ExportedCollectionAsset>(m, "ExportedCollectionAsset");
    add<ExportedCollectionNode>(m, "ExportedCollectionNode");
    add<ExportedCollectionManifest>(m, "ExportedCollectionManifest");
    add<CollectionTransferResult>(m, "CollectionTransferResult");
    add<SlideshowSettings>(m, "SlideshowSettings");
    add<SlideshowAudioSummary>(m, "SlideshowAudioSummary");
    add<SonolinkSyncConfig>(m, "SonolinkSyncConfig");
    add<SonolinkSyncStatus>(m, "SonolinkSyncStatus");
    add<PlaylistPullResult>(m, "PlaylistPullResult");
    add<PublishedPlaylist>(m, "PublishedPlaylist");
    add<OpenAiModelsResponse>(m, "OpenAiModelsResponse");
    add<OpenAiModel>(m, "OpenAiModel");
    add<OpenAiImageResponse>(m, "OpenAiImageResponse");
    add<OpenAiImageData>(m, "OpenAiImageData");
    add<TopazProcessResponse>(m, "TopazProcessResponse");
    add<TopazStatusResponse>(m, "TopazStatusResponse");
    add<TopazDownloadResponse>(m, "TopazDownloadResponse");
    add<AiOutputOptions>(m, "AiOutputOptions");
    add<remote::Settings>(m, "Settings");
    add<remote::Server>(m, "Server");
    add<remote::Mapping>(m, "Mapping");
    add<remote::Config>(m, "Config");
    add<remote::ServerCheckResult>(m, "ServerCheckResult");
    add<media_tools::Configuration>(m, "Configuration");
    add<worker::Identity>(m, "Identity");
    add<worker::Job>(m, "Job");
    add<worker::Package>(m, "Package");
    add<worker::Prepared>(m, "Prepared");
    add<relink::Plan>(m, "RelocationPlan");
    add<relink::Match>(m, "Match");
    add<AffinityJob>(m, "AffinityJob");
    add<AffinityQuality>(m, "AffinityQuality");
    add<AffinitySessionStatus>(m, "AffinitySessionStatus");
    add<AffinityAssetLink>(m, "AffinityAssetLink");
    add<DocumentStatus>(m, "DocumentStatus");
    add<uninstall::Plan>(m, "UninstallPlan");
    add<panorama::Source>(m, "Source");
    return m;
}

int usage(const std::map<std::string, Probe>& m) {
    std::fprintf(stderr, "usage: lumarko-json <read-value|read-text|write|pretty> <Record>\nrecords:");
    for (const auto& [name, _] : m)
        if (name.back() != ']' && name.back() != '?') std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, " (each also as Name[] and Name?)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Like the desktop program (GTK sets it): the number forms must not follow the locale.
    std::setlocale(LC_ALL, "");
    auto m = probes();
    if (argc != 3) return usage(m);
    const std::map<std::string, Mode> modes = {
        {"read-value", Mode::read_value}, {"read-text", Mode::read_text}, {"write", Mode::write}, {"pretty", Mode::pretty}};
    auto mode = modes.find(argv[1]);
    auto p = m.find(argv[2]);
    if (mode == modes.end() || p == m.end()) return usage(m);

    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto out = p->second(mode->second, input);
    const std::string& text = out ? *out : out.error();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return out ? 0 : 1;
}
