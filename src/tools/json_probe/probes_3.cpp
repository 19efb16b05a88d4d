// Registrations of the record probe (see probe.h).
#include "probe.h"

namespace lumarko::json_probe {

// Adds a third group of probes, ending with the records of the page's replies. The template
// argument picks the readers and writers, while the string is only the key: changing it alters the
// name the shell takes and the exported type name, not the JSON.
void add_probes_3(std::map<std::string, Probe>& m) {
    add<worker::Package>(m, "Package");
    add<worker::Prepared>(m, "Prepared");
    // This type and uninstall::Plan below are both called Plan in C++. Under one shared key the
    // later add would replace the earlier probe, so each has its own.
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
}

}  // namespace lumarko::json_probe
