// Export of marked video regions as new catalogued files beside the source: stream-copied at
// the cut points or re-encoded to MP4, one FFmpeg child per region. Other areas include only
// this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/records/editor_records.h"
#include "catalogue/asset_records.h"
#include "file_ops/file_ops.h"
#include "platform/process.h"

namespace lumarko {

class JobContext;
class SqlConnection;
struct CatalogPaths;
struct RemoteExportOutput;

struct VideoRegionExportRequest {
    std::int64_t asset_id = 0;
    std::vector<AudioRegion> regions;
    std::string job_id;
    bool reencode = false;
    std::string quality;
    std::optional<std::string> encoding_command;
};

inline constexpr std::chrono::seconds kVideoExportLimit{21'600};

// The whole export: plan, export number, every region in plan order (stopping at the first that
// fails), "video-region-export-progress" per finished region and "video-export-last.json" in
// the catalogue caches. An error before the first region is the answer.
std::expected<RegionExportResult, std::string> run_video_region_export(JobContext& context, const CatalogPaths& paths,
                                                                       const std::filesystem::path& server_settings,
                                                                       const VideoRegionExportRequest& request);

// "<stem>.<NN>_B<NN>.<ext>" beside the source: "mp4" when re-encoding, else the source's
// extension in lower case.
std::filesystem::path video_region_output_path(const std::filesystem::path& source, std::uint64_t export_number,
                                               std::uint64_t region_number, bool reencode);

// Cuts one region into a temporary file beside the output and moves it onto the output path;
// nothing is left behind on failure and an existing output is never replaced. The new file is
// journalled in `catalog` until the caller keeps it. The region's times count from
// `start_time`, the video stream's own first time stamp.
std::expected<std::unique_ptr<OutputFile>, std::string> export_region_locally(
    const std::filesystem::path& catalog, std::int64_t source_id, const std::filesystem::path& source,
    const std::filesystem::path& output, const AudioRegion& region, bool reencode, const std::string& quality,
    const std::optional<std::string>& encoding_command, double start_time = 0);

// Runs one export FFmpeg to its end within `limit`; its failure text with the last 32 KiB of
// its error output.
std::expected<void, std::string> run_export_ffmpeg(platform::ProcessCommand command,
                                                   std::chrono::nanoseconds limit = kVideoExportLimit);
// The last 32,768 bytes of the pipe.
std::string read_stderr_tail(platform::Fd pipe);

// Catalogues an exported file after its source, with the server's probe and preview when the
// file server wrote it.
std::expected<DerivedAsset, std::string> catalogue_exported_video(SqlConnection& db, const CatalogPaths& paths,
                                                                  std::int64_t source_id,
                                                                  const std::filesystem::path& output,
                                                                  const RemoteExportOutput* server);

}  // namespace lumarko
