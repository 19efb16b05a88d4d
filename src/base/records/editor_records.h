// Records of the video and audio editors (edit information, regions, markers, previews,
// waveforms) and the small lookups their back ends share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

// The rule by which a probe reads a video's width and height: 1 is the size the picture shows
// (swapped for a quarter turn). Facts without it (0) carry the stored, unturned size.
inline constexpr std::uint32_t kVideoEditDimensionsVersion = 1;

// The technical facts of one video; also the file "video-info.json" of the editor data.
struct VideoEditInfo {
    double duration = 0;
    double fps = 25;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool has_audio = false;
    bool hdr = false;
    double start_time = 0;
    std::optional<std::string> timecode;
    std::optional<double> last_frame_time;  // known once frames near the end were extracted
    std::uint32_t dimensions_version = 0;   // kVideoEditDimensionsVersion once read by that rule
    bool operator==(const VideoEditInfo&) const = default;
};
LK_RECORD(VideoEditInfo, LK_M(duration), LK_M(fps), LK_M(width), LK_M(height), LK_M(has_audio), LK_M(hdr),
          LK_M(start_time), LK_M(timecode), LK_M(last_frame_time, jsonio::with_default),
          LK_M(dimensions_version, jsonio::with_default))

// One numbered time span of the editors.
struct AudioRegion {
    double start = 0;
    double end = 0;
    std::uint64_t number = 0;
    bool operator==(const AudioRegion&) const = default;
};
LK_RECORD(AudioRegion, LK_M(start), LK_M(end), LK_M(number))

struct AudioMarker {
    std::string id;
    double time = 0;
    bool operator==(const AudioMarker&) const = default;
};
LK_RECORD(AudioMarker, LK_M(id), LK_M(time))

struct AudioMarkerState {
    std::vector<AudioMarker> markers;
    std::string catalog_path;  // the catalogue the markers were read from; saves go back there
};
LK_RECORD(AudioMarkerState, LK_M(markers), LK_M(catalog_path))

// 0.1 s of sound at a position: 16-bit little-endian interleaved PCM in base64.
struct AudioPreviewSamples {
    std::string pcm;
    std::uint32_t sample_rate = 48000;
    std::uint32_t channels = 2;
};
LK_RECORD(AudioPreviewSamples, LK_M(pcm), LK_M(sample_rate), LK_M(channels))

struct WaveformResult {
    double duration = 0;
    std::vector<float> peaks;  // 0 to 1 per time bucket
};
LK_RECORD(WaveformResult, LK_M(duration), LK_M(peaks))

// Readers of "video-info.json" take at most this many bytes; a larger file counts as absent.
inline constexpr std::size_t kVideoInfoFileLimit = 65536;
// The record in a "video-info.json" text; nothing when it is too large or does not read.
std::optional<VideoEditInfo> parse_video_info(std::string_view bytes);

inline constexpr std::string_view kInvalidAudioMarkers = "Ungültige Audio-Marker";

// A stored marker list: ids non-empty, not "file-start" and unique; times finite and each at
// least 0.000999999 s after the previous one (the first after 0).
bool audio_markers_valid(std::span<const AudioMarker> markers);

// "frame-<ms>.jpg" of a time in seconds: ms = round(max(t, 0) × 1000), NaN counting as 0.
std::string preview_frame_name(double seconds);

// True when every frame of the times is cached in the editor-data folder, readable and at
// most 512,000 bytes.
bool preview_frames_cached(const std::filesystem::path& folder, std::span<const double> times);

}  // namespace lumarko
