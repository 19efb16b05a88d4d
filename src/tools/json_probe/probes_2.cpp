// Registrations of the record probe (see probe.h).
#include "probe.h"

namespace lumarko::json_probe {

// Adds a second group of probes to the map that add_probes_1 has begun. While the keys differ, the
// order of the lines has no effect: the map sorts by name, and print_typescript collects the names
// of all registered types before it declares any record.
void add_probes_2(std::map<std::string, Probe>& m) {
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
    // The keys drop the namespace, so "Settings", "Config" or "Job" is what the shell takes, and
    // for a record also its TypeScript name. If one run also reaches an unregistered record whose
    // own name is "Config", ts_record reports two records of that name and the run exits with 1.
    add<remote::Settings>(m, "Settings");
    add<remote::Server>(m, "Server");
    add<remote::Mapping>(m, "Mapping");
    add<remote::Config>(m, "Config");
    add<remote::ServerCheckResult>(m, "ServerCheckResult");
    add<media_tools::Configuration>(m, "Configuration");
    add<worker::Identity>(m, "Identity");
    add<worker::Job>(m, "Job");
}

}  // namespace lumarko::json_probe
