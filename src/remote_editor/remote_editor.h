// The remote file server and the editor packages it exchanges: how local paths map to the
// server's, the worker's records, the content sample of a file and the one check of a package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"

namespace lumarko {

struct VideoEditInfo;

// The mapping whose local root is the longest leading part of the path, compared component by
// component; among equally long ones the later wins. Null when no mapping matches.
const remote::Mapping* find_longest_path_mapping(const std::filesystem::path& path,
                                                const std::vector<remote::Mapping>& mappings);

// ---- The worker's records, read from an already parsed answer ----------------------------------

std::expected<worker::Job, std::string> read_job_from_value(const nlohmann::json& value);
std::expected<worker::Identity, std::string> read_identity_from_value(const nlohmann::json& value);
std::expected<worker::Package, std::string> read_package_from_value(const nlohmann::json& value);

// ---- The same file on both sides ---------------------------------------------------------------

// SHA-256 of the first 64 KiB and of 64 KiB from max(64 KiB, size − 64 KiB): the worker's rule.
std::expected<std::string, std::string> sample_hash(const std::filesystem::path& file);
// Size, whole seconds of the modification time and the sample agree; any error answers no.
bool matches_server_identity(const std::filesystem::path& file, const worker::Identity& identity);

// ---- Editor packages: binary layouts (little-endian) and the content check -------------------

inline constexpr std::string_view kWaveformMagic = "LKWAVE01";
inline constexpr std::string_view kPartialWaveformMagic = "LKWIP001";
inline constexpr std::string_view kCutpointsMagic = "LKCUTS01";
inline constexpr std::size_t kWaveformPeakCount = 51200;
inline constexpr std::size_t kWaveformFileSize = 16 + 4 * kWaveformPeakCount;        // 204,816
inline constexpr std::size_t kPartialWaveformFileSize = 24 + 4 * kWaveformPeakCount;  // 204,824
inline constexpr std::size_t kCutpointsMinFileSize = 24;
inline constexpr std::size_t kCutpointsMaxFileSize = 16000024;
inline constexpr std::size_t kPreviewFrameFileLimit = 512000;
inline constexpr int kEditorFrameCount = 15;

// The 64-bit floats of consecutive 8-byte little-endian groups; a short tail is ignored.
std::vector<double> decode_f64_array(std::string_view bytes);
// The same for 32-bit floats in 4-byte groups.
std::vector<float> decode_f32_array(std::string_view bytes);
// One value at `offset`; the caller has checked the length.
double decode_f64_at(std::string_view bytes, std::size_t offset);
std::uint64_t decode_u64_at(std::string_view bytes, std::size_t offset);
// Each peak finite within 0..1 (−0 counts as 0).
bool waveform_peaks_valid(std::span<const float> peaks);
// A cut-point file: length 24..16,000,024 and a multiple of 8, and the magic.
bool cutpoints_layout_valid(std::string_view bytes);
// Finite values within 0..duration, strictly rising, from exactly 0 to exactly the duration.
bool cutpoint_values_valid(const std::vector<double>& values, double duration);

// Finite positive duration and fps, a size, a finite start and a last frame inside the video.
bool video_edit_info_valid(const VideoEditInfo& info);
// The fifteen preview frame names of a video: t_i = ((i + 0.5) × duration) ÷ 15.
std::vector<std::string> editor_frame_names(double duration);

// The one content check of a complete package (file name -> bytes); the first failing check's
// message. `is_video` is `is_video_path` of the source. Frames are judged by their JPEG headers.
std::expected<void, std::string> validate_editor_package(bool is_video, const std::map<std::string, std::string>& files);

}  // namespace lumarko
