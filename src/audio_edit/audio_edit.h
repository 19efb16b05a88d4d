// Audio editing and analysis: what other areas may call.
#pragma once

#include <expected>
#include <string>

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <filesystem>

#include "base/json/record.h"
#include "base/records/collection_export_records.h"
#include "base/request_registry.h"

namespace lumarko {

class SqlConnection;

// Appends one track per member of the tree (a node's members, then its children depth first),
// with the cached silence and gain that still match the member's file; a member outside `root`
// ends the walk with its message (tracks appended before stay).
std::expected<void, std::string> build_playlist_tracks(SqlConnection& db, const ExportedCollectionNode& node,
                                                       const std::filesystem::path& root,
                                                       std::vector<PlaylistTrack>& tracks);

// The audio editor's duration probe (media runner, 180 s): a finite duration above 0 seconds.
std::expected<double, std::string> probe_audio_duration(const std::string& path, const CancelFlag& cancel = nullptr);
// The party-silence and slideshow probe (30 s, the caller's cancel flag): the number FFprobe wrote.
std::expected<double, std::string> probe_track_duration(const std::string& path, const CancelFlag& cancel);

// Unreserved characters and "/" stay; every other UTF-8 byte becomes "%XX" (playlist track addresses).
std::string percent_encode_path(std::string_view text);

// Payload of "audio-waveform-progress": the peaks computed so far.
struct WaveformProgress {
    std::string request_id;
    std::int64_t asset_id = 0;
    double duration = 0;  // not finite: written as null
    std::vector<float> peaks;
    double progress = 0;  // 0 to 1
};
LK_RECORD(WaveformProgress, LK_M(request_id), LK_M(asset_id), LK_M(duration), LK_M(peaks), LK_M(progress))
std::string payload_json(const WaveformProgress& payload);

// Payload of "audio-region-export-progress" (the video export builds the same members as a
// plain object, so its keys come out sorted).
struct RegionExportProgress {
    std::string job_id;
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
};
LK_RECORD(RegionExportProgress, LK_M(job_id), LK_M(completed), LK_M(total))

// Timing of writing one audio region; stored as a plain object in the export diagnostics.
struct ExportTiming {
    std::uint64_t probe_ms = 0;
    std::uint64_t process_ms = 0;
    std::uint64_t publish_ms = 0;
    std::string publish_method;  // "exclusive_rename" or "copy_fallback: <reason>"
};
nlohmann::json export_timing_value(const ExportTiming& timing);
std::string payload_json(const RegionExportProgress& payload);

}  // namespace lumarko
