// Registrations of the record probe (see probe.h).
#include "probe.h"

#include "base/records/audio_analysis_records.h"

namespace lumarko::json_probe {

// Completes the map, as probes() calls this part last; a key repeated here would win over one from
// the parts before. Each type must be default constructible, because probe<T> starts from an empty
// std::expected<T, std::string>, and readable both from text and from a parsed tree.
void add_probes_4(std::map<std::string, Probe>& m) {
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
    // Here the key differs from the C++ name: the shell takes "AssetStats", not "AssetStatsReply".
    // For a record, ts_record looks in names before lk_record_info, so members of this type are
    // written as AssetStats too.
    add<AssetStatsReply>(m, "AssetStats");
}

}  // namespace lumarko::json_probe
