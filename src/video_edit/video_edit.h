// Video editing: saving a frame, frame previews and the filmstrip, frame stepping, the video
// facts, key frames and cut points, the cut plan and the frame rate.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/audio_analysis_records.h"
#include "base/services.h"
#include "base/records/editor_records.h"
#include "media_tools/media_tools.h"

namespace lumarko {

class SqlConnection;
struct EditorDataEntry;

// ---- Saving a video frame ----

// The frame a player shows at `time`: its own time stamp, its duration and its number, counted
// from 1 at the first frame.
struct ShownFrame {
    double time = 0;
    double duration = 0;
    std::uint64_t number = 1;
};

// The decoded picture when it is a JPEG for "jpg" or a PNG for "png" of at most 32 MiB.
std::expected<std::string, std::string> check_snapshot_image(std::string_view image_base64,
                                                             std::string_view snapshot_format);
// Writes the bytes beside the video as "<stem>.<frame, six digits>[-n].<extension>", never over a file.
std::expected<std::filesystem::path, std::string> write_snapshot_file(const std::filesystem::path& video,
                                                                      std::string_view bytes,
                                                                      std::string_view extension,
                                                                      std::uint64_t frame_number);

// The shown frame at full size from the file itself, as a JPEG of the given quality (1 to 100)
// for "jpg" or as a PNG for "png": for web views that cannot hand over a video's pixels.
std::expected<std::string, std::string> extract_snapshot_frame(const std::filesystem::path& video,
                                                               const ShownFrame& frame,
                                                               std::string_view snapshot_format,
                                                               int jpeg_quality);

// ---- Frame previews and the filmstrip ----

// The JPEG that FFmpeg writes for the frame at `time` scaled into 192 x 108 (reverse: the last
// frame decoded from 10 s before `time` to the end); empty when FFmpeg found no frame.
std::expected<std::string, std::string> extract_video_frame(const std::filesystem::path& path, double time,
                                                            bool reverse, const CancelFlag& cancel);
// The time of the last real frame: the record's, the cache's, else from a key-frame scan.
std::expected<double, std::string> last_real_frame_time(MediaCaches& caches, const std::filesystem::path& path,
                                                        const VideoEditInfo& info, const CancelFlag& cancel);
// "data:image/jpeg;base64,…" of the frame at `time`, from the frame file of the entry under
// `editor_root`, the media caches or an extraction (which stores both).
std::expected<std::string, std::string> load_video_frame_data_url(MediaCaches& caches,
                                                                  const std::filesystem::path& path, double time,
                                                                  const std::optional<std::filesystem::path>& editor_root,
                                                                  const CancelFlag& cancel);
// The previews of the times (the eight default ones of start..end when none are given).
std::expected<std::vector<std::string>, std::string> video_filmstrip_for_asset(
    MediaCaches& caches, const ServerPackageFetch& fetch, const std::filesystem::path& catalog_file,
    const std::filesystem::path& data_dir,
    const std::filesystem::path& editor_root, std::int64_t asset_id, double start, double end,
    const std::optional<std::vector<double>>& times);

// ---- Video facts, key frames and the cut plan ----

// ---- Frame stepping ----

// The neighbouring frame time (direction 1 or -1) from a listing of frames around `time`, else
// `time` limited to the duration.
std::expected<double, std::string> step_video_frame(MediaCaches& caches, const std::filesystem::path& path, double time,
                                                    int direction);
// Frame times of an FFprobe frame listing relative to the start time, ascending.
std::vector<double> parse_frame_step_listing(std::string_view out, double start_time);
std::expected<ShownFrame, std::string> shown_video_frame(MediaCaches& caches, const std::filesystem::path& path,
                                                         double time);
std::expected<double, std::string> video_step_time_for_asset(MediaCaches& caches,
                                                             const std::filesystem::path& catalog_file,
                                                             std::int64_t asset_id, double time, int direction);

// One FFprobe run over the file (20 s limit); the cache is not touched.
std::expected<VideoEditInfo, std::string> probe_video_edit_info(const std::filesystem::path& path,
                                                                const CancelFlag& cancel);
// The facts in FFprobe's JSON answer to that run.
std::expected<VideoEditInfo, std::string> parse_video_probe_output(std::string_view out);
// "video-info.json" of the entry; facts of an older size rule get the size of a new probe, stored
// with the rule (a failed probe leaves them as they are). Nothing when no readable facts are stored.
std::optional<VideoEditInfo> read_current_video_info(const EditorDataEntry& entry, const CancelFlag& cancel);
// "video-info.json" of the file's editor-data entry under `editor_root`, else a probe that is stored there.
std::expected<VideoEditInfo, std::string> load_or_probe_video_info(const std::filesystem::path& path,
                                                                   const std::filesystem::path& editor_root);
// The command's work: the facts of the asset's video, from the cache, a file server or a probe.
std::expected<VideoEditInfo, std::string> video_edit_info_for_asset(const ServerPackageFetch& fetch,
                                                                    const std::filesystem::path& catalog_file,
                                                                    const std::filesystem::path& data_dir,
                                                                    const std::filesystem::path& editor_root,
                                                                    std::int64_t asset_id);

// The cut points of the first video stream: 0, every key frame before the duration, the
// duration; times from the start time. Answers from the caches' lists of eight videos.
std::expected<std::vector<double>, std::string> scan_keyframes(MediaCaches& caches, const std::filesystem::path& path,
                                                               double duration, double start_time,
                                                               const CancelFlag& cancel);
// The sorted cut-point list of collected key-frame times (0 and the duration added).
std::vector<double> finish_cut_points(std::vector<double> keyframes, double duration);
// "cutpoints.bin" of the file's editor-data entry, else a scan that is stored there.
std::expected<std::vector<double>, std::string> load_or_build_cutpoints(MediaCaches& caches,
                                                                        const std::filesystem::path& path,
                                                                        const VideoEditInfo& info,
                                                                        const std::filesystem::path& editor_root,
                                                                        const CancelFlag& cancel);
std::expected<std::vector<double>, std::string> video_keyframes_for_asset(MediaCaches& caches,
                                                                          const std::filesystem::path& catalog_file,
                                                                          const std::filesystem::path& editor_root,
                                                                          std::int64_t asset_id,
                                                                          const CancelFlag& cancel);

// Start, end and number rules of regions to cut or export, against the media's duration.
std::expected<void, std::string> validate_export_regions(std::span<const AudioRegion> regions, double duration);
// The regions moved onto cut points (or only limited to the end when re-encoding).
std::expected<std::vector<AudioRegion>, std::string> snap_regions_to_keyframes(std::span<const AudioRegion> regions,
                                                                               bool reencode,
                                                                               std::span<const double> cut_points,
                                                                               const VideoEditInfo& info);
std::expected<std::vector<AudioRegion>, std::string> build_cut_plan(MediaCaches& caches,
                                                                    const std::filesystem::path& path,
                                                                    std::span<const AudioRegion> regions,
                                                                    const VideoEditInfo& info, bool reencode);
std::expected<std::vector<AudioRegion>, std::string> video_cut_plan_for_asset(
    MediaCaches& caches, const std::filesystem::path& catalog_file, const std::filesystem::path& editor_root, std::int64_t asset_id,
    std::span<const AudioRegion> regions, bool reencode);

// The frame rate from "video-info.json", else from a short FFprobe run.
std::expected<double, std::string> read_video_frame_rate(const std::filesystem::path& catalog_file,
                                                         const std::filesystem::path& editor_root,
                                                         std::int64_t asset_id);
// FFprobe's "avg_frame_rate" answer as a rate; none unless finite and above 0.
std::optional<double> parse_frame_rate_answer(std::string_view out);

// The stored duration, container and codec of an asset whose codec probe found either.
std::expected<std::optional<VideoTechnicalInfo>, std::string> load_cached_video_technical_info(SqlConnection& db,
                                                                                               std::int64_t asset_id);
}  // namespace lumarko
