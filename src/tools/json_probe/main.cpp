// lumarko-json: reads a JSON text from stdin as one declared record (or list, or scalar) and
// prints its compact or pretty form, or the reader's failure text, so the record forms can be
// checked from a shell; "typescript" prints the written form of the records as TypeScript types.
#include <clocale>
#include <cstdio>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <typeindex>

#include "affinity/affinity_records.h"
#include "ai/ai.h"
#include "ai/ai_records.h"
#include "analysis_cleanup/analysis_cleanup.h"
#include "app/reply_records.h"
#include "audio_edit/audio_edit.h"
#include "base/json/json.h"
#include "base/progress.h"
#include "base/records/audio_analysis_records.h"
#include "base/records/collection_export_records.h"
#include "base/records/editor_records.h"
#include "base/records/file_move_records.h"
#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"
#include "base/records/slideshow_records.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "catalogue/navigation_records.h"
#include "catalogue/snapshot_records.h"
#include "conversion/conversion.h"
#include "editor_prep/editor_prep.h"
#include "folder_watch/folder_watch.h"
#include "panorama/panorama_records.h"
#include "relink/relink.h"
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

// ---- the TypeScript form: what the writer puts out, as the page reads it ----

struct TypeScriptForm {
    std::type_index type;
    std::function<std::string()> declare;  // declares the type and those it refers to; gives its name
};

// The declarations of one run, by name, and the C++ type each name stands for.
struct TypeScriptOut {
    std::map<std::type_index, std::string> names;  // the probe's names win over the records' own
    std::map<std::string, std::string> declarations;
    std::map<std::string, std::type_index> owners;
    std::string error;
};

TypeScriptOut* ts_out = nullptr;

template <class T>
std::string ts_type();

std::string ts_list_element(const std::string& t) {
    return t.find(' ') == std::string::npos ? t : "(" + t + ")";
}

template <class T>
struct TypeScriptMembers {
    std::string& body;
    template <class C, class M>
    void operator()(std::string_view key, M C::*, jsonio::MemberOptions o = {}) {
        if (o.not_written) return;
        bool omitted = false;
        if constexpr (jsonio::detail::is_optional<M>::value) omitted = o.omit_when_absent;
        body += "  " + std::string(key) + (omitted ? "?: " : ": ") + ts_type<M>() + ";\n";
    }
};

template <class T>
std::string ts_record() {
    const std::type_index id(typeid(T));
    auto known = ts_out->names.find(id);
    std::string name = known != ts_out->names.end()
                           ? known->second
                           : std::string(lk_record_info(static_cast<const T*>(nullptr)).name);
    auto owner = ts_out->owners.find(name);
    if (owner != ts_out->owners.end()) {
        if (owner->second != id) ts_out->error = "two records are named " + name + "; give one a probe name";
        return name;
    }
    ts_out->owners.emplace(name, id);
    ts_out->declarations[name];
    std::string body;
    TypeScriptMembers<T> visit{body};
    lk_record_members(visit, static_cast<const T*>(nullptr));
    // An object type, not an interface: it also fits the page's `Record<string, unknown>` parameters.
    ts_out->declarations[name] = "export type " + name + " = {\n" + body + "};\n";
    return name;
}

template <class T>
std::string ts_type() {
    using namespace jsonio;
    if constexpr (CustomWrite<T>) {
        return "JsonValue";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "boolean";
    } else if constexpr (std::is_arithmetic_v<T>) {
        return "number";
    } else if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, JsonValue>) {
        return "JsonValue";
    } else if constexpr (std::is_same_v<T, std::filesystem::path> || std::is_convertible_v<const T&, std::string_view>) {
        return "string";
    } else if constexpr (detail::is_optional<T>::value) {
        return ts_type<typename T::value_type>() + " | null";
    } else if constexpr (detail::is_vector<T>::value) {
        return ts_list_element(ts_type<typename T::value_type>()) + "[]";
    } else if constexpr (detail::is_map<T>::value) {
        return "Record<string, " + ts_type<typename T::mapped_type>() + ">";
    } else if constexpr (detail::is_pair<T>::value) {
        return "[" + ts_type<typename T::first_type>() + ", " + ts_type<typename T::second_type>() + "]";
    } else if constexpr (NamedEnum<T>) {
        std::string out;
        for (auto n : lk_enum_names(static_cast<const T*>(nullptr))) out += (out.empty() ? "\"" : " | \"") + std::string(n) + "\"";
        return out;
    } else if constexpr (Record<T>) {
        return ts_record<T>();
    } else {
        static_assert(sizeof(T) == 0, "no JSON form for this type");
    }
}

std::map<std::string, TypeScriptForm>& ts_forms() {
    static std::map<std::string, TypeScriptForm> forms;
    return forms;
}

// Every name also comes as "Name[]" (a list) and "Name?" (optional).
template <class T>
void add(std::map<std::string, Probe>& m, const std::string& name) {
    m[name] = probe<T>;
    m[name + "[]"] = probe<std::vector<T>>;
    m[name + "?"] = probe<std::optional<T>>;
    if constexpr (jsonio::Record<T>) {
        ts_forms().insert_or_assign(name, TypeScriptForm{std::type_index(typeid(T)), [] { return ts_type<T>(); }});
    }
}

// The TypeScript declarations of one record (with those it refers to) or of all of them.
int print_typescript(const std::string& which) {
    TypeScriptOut out;
    ts_out = &out;
    // The probe's names are known before any record refers to another.
    for (auto& [name, form] : ts_forms()) out.names.emplace(form.type, name);
    for (auto& [name, form] : ts_forms())
        if (which == "all" || which == name) form.declare();
    ts_out = nullptr;
    if (!out.error.empty()) {
        std::fprintf(stderr, "%s\n", out.error.c_str());
        return 1;
    }
    if (out.declarations.empty()) return 2;
    std::string text;
    for (auto& [name, decl] : out.declarations) text += (text.empty() ? "" : "\n") + decl;
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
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
    // The records of the page's replies.
    add<AssetListItem>(m, "AssetListItem");
    add<SimilarAsset>(m, "SimilarAsset");
    add<DerivedAsset>(m, "DerivedAsset");
    add<RegionExportResult>(m, "RegionExportResult");
    add<ThumbnailCacheTransfer>(m, "ThumbnailCacheTransfer");
    add<CatalogFileResult>(m, "CatalogFileResult");
    add<CatalogBackupStatus>(m, "CatalogBackupStatus");
    add<CatalogBackupDifference>(m, "CatalogBackupDifference");
    add<CatalogBackupComparison>(m, "CatalogBackupComparison");
    add<CatalogCleanupResult>(m, "CatalogCleanupResult");
    add<CollectionNode>(m, "CollectionNode");
    add<FolderEntry>(m, "FolderEntry");
    add<CatalogNavigation>(m, "CatalogNavigation");
    add<ExcludedFolderEntry>(m, "ExcludedFolderEntry");
    add<TimeBucket>(m, "TimeBucket");
    add<LocationBucket>(m, "LocationBucket");
    add<ResolvedPlace>(m, "ResolvedPlace");
    add<ManualLocation>(m, "ManualLocation");
    add<AudioAnalysisImportResult>(m, "AudioAnalysisImportResult");
    add<AssetCollectionLink>(m, "AssetCollectionLink");
    add<AssetCatalogSnapshot>(m, "AssetCatalogSnapshot");
    add<JobProgress>(m, "JobProgress");
    add<ManualFolderWatch>(m, "ManualFolderWatch");
    add<FolderWatchError>(m, "FolderWatchError");
    add<FolderWatchUpdate>(m, "FolderWatchUpdate");
    add<CleanupItem>(m, "CleanupItem");
    add<CleanupResult>(m, "CleanupResult");
    add<RemoteEditorJob>(m, "RemoteEditorJob");
    add<MissingSearchProgress>(m, "MissingSearchProgress");
    add<EditorPreparationStatus>(m, "EditorPreparationStatus");
    add<WaveformProgress>(m, "WaveformProgress");
    add<MediaConversionProgress>(m, "MediaConversionProgress");
    add<OpenWithApp>(m, "OpenWithApp");
    add<RegionExportProgress>(m, "RegionExportProgress");
    add<PartySilence>(m, "PartySilence");
    add<ExternalAudioAnalysisImportResult>(m, "ExternalAudioAnalysisImportResult");
    add<TopazJobStatus>(m, "TopazJobStatus");
    add<CatalogInfo>(m, "CatalogInfo");
    add<AssetStatsReply>(m, "AssetStats");
    return m;
}

int usage(const std::map<std::string, Probe>& m) {
    std::fprintf(stderr, "usage: lumarko-json <read-value|read-text|write|pretty> <Record>\n"
                         "       lumarko-json typescript <Record|all>\nrecords:");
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
    if (std::string(argv[1]) == "typescript") {
        int r = print_typescript(argv[2]);
        return r == 2 ? usage(m) : r;
    }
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
