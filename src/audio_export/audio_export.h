// Trimming and region export of catalogued audio files: the cut files are catalogued as
// assets derived from their source. Other areas include only this header.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/records/editor_records.h"
#include "catalogue/asset_records.h"

namespace lumarko {

class JobContext;
struct CatalogPaths;

// The span of the asset re-encoded into the first free "<stem>_Schnitt_<n>.<ext>" beside it,
// catalogued after its source with the source's metadata.
std::expected<DerivedAsset, std::string> run_trim_audio_job(const CatalogPaths& paths, std::int64_t asset_id,
                                                            double start, double end);

// Every region as "<stem>.<NN>_B<NN>.<ext>" under one reserved export number, each catalogued
// after the one before; "audio-region-export-progress" per written region and the summary
// "audio-export-last.json" in the cache folder. An error before the first region is the
// answer; a failing region stops the export and is named in the result.
std::expected<RegionExportResult, std::string> run_audio_region_export_job(JobContext& context,
                                                                           const CatalogPaths& paths,
                                                                           const std::vector<AudioRegion>& regions,
                                                                           const std::string& job_id,
                                                                           std::int64_t asset_id, bool reencode);

}  // namespace lumarko
