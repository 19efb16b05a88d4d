// The byte layouts of the editor package files and the content check every package passes
// before it is used, handed over or imported.
#include "base/image_library.h"
#include "editor_data/editor_data.h"

#include <bit>
#include <cmath>
#include <mutex>

#include <vips/vips.h>

#include "base/json/json.h"
#include "base/records/editor_records.h"
#include "base/text.h"

namespace lumarko {

namespace {

// Decodes the little-endian bytes of package files and decides whether a set of named files forms
// a usable package. validate_editor_package checks the video info first, because its duration is
// the yardstick for the waveform length, the cut points and the names of the preview frames. Each
// file is judged by size or layout before its values are decoded, and the first failure ends the
// check with its text. Nothing is kept between calls. The decoders check no bounds, so size checks
// have to come before them.
constexpr std::string_view kVideoInfoMissing = "Videoangaben fehlen";
constexpr std::string_view kVideoInfoTooLarge = "Videoangaben zu groß";
constexpr std::string_view kVideoInfoInvalid = "Ungültige Videoangaben";
constexpr std::string_view kWaveformMissing = "Wellenform fehlt";
constexpr std::string_view kWaveformInvalid = "Ungültige Wellenform";
constexpr std::string_view kWaveformValuesInvalid = "Ungültige Wellenformwerte";
constexpr std::string_view kCutpointsMissing = "Schnittpunkte fehlen";
constexpr std::string_view kCutpointsInvalid = "Ungültige Schnittpunkte";
constexpr std::string_view kCutpointValuesInvalid = "Ungültige Schnittpunktwerte";
constexpr std::string_view kFilmstripIncomplete = "Filmstreifen unvollständig";
constexpr std::string_view kFrameTooLarge = "Vorschaubild zu groß";
constexpr std::string_view kFrameSizeInvalid = "Ungültige Vorschaumaße";
constexpr int kFrameMaxWidth = 192;
constexpr int kFrameMaxHeight = 108;
constexpr double kWaveformDurationTolerance = 0.001;

// Builds the value from the highest byte down, so the result does not depend on the byte order or
// alignment of the host: the bytes 01 02 followed by six zeros give 513. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the upper bits. Eight readable bytes
// at `p` are required.
std::uint64_t load_u64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}


struct JpegSize {
    int width = 0;
    int height = 0;
};

// Taking the copy also clears the libvips error buffer, so the text of one failure does not turn
// up in the next. The copy belongs to the caller and is released with g_free, which accepts null.
std::string vips_error_text() {
    char* text = vips_error_buffer_copy();
    std::string message(trim_ascii(text ? text : ""));
    g_free(text);
    return message.empty() ? std::string("VipsJpeg: kein lesbares JPEG") : message;
}

// The pixel size from the JPEG headers alone; the pixels are never decoded. Built outside the
// operation cache, which would otherwise keep the loader and its borrowed buffer alive.
std::expected<JpegSize, std::string> jpeg_header_size(std::string_view bytes) {
    ensure_image_library();
    VipsOperation* op = vips_operation_new("jpegload_buffer");
    if (!op) return std::unexpected(vips_error_text());
    // Without a free function the blob only borrows the bytes, so they must stay alive until the
    // operation is released at the end.
    VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
    g_object_set(op, "buffer", blob, nullptr);
    // The operation took its own reference when the property was set; this one is no longer needed
    // on any path.
    vips_area_unref(VIPS_AREA(blob));
    if (vips_object_build(VIPS_OBJECT(op)) != 0) {
        std::string message = vips_error_text();
        // A failed build may already have created outputs, which hold references of their own and
        // must be dropped before the operation.
        vips_object_unref_outputs(VIPS_OBJECT(op));
        g_object_unref(op);
        return std::unexpected(message);
    }
    VipsImage* image = nullptr;
    // Reading the property hands out a new reference to the image, which is why it is released
    // separately from the operation's outputs.
    g_object_get(op, "out", &image, nullptr);
    JpegSize size{vips_image_get_width(image), vips_image_get_height(image)};
    g_object_unref(image);
    vips_object_unref_outputs(VIPS_OBJECT(op));
    g_object_unref(op);
    return size;
}

std::expected<void, std::string> check_waveform(const std::map<std::string, std::string>& files,
                                                std::optional<double> video_duration) {
    auto it = files.find("waveform.bin");
    if (it == files.end()) return std::unexpected(std::string(kWaveformMissing));
    const std::string& w = it->second;
    if (w.size() != kWaveformFileSize || !w.starts_with(kWaveformMagic))
        return std::unexpected(std::string(kWaveformInvalid));
    // The duration is the double at byte 8 and the peaks fill the file from byte 16 on; the exact
    // size test above has to stay in front of both reads.
    const double duration = decode_f64_at(w, 8);
    bool ok = std::isfinite(duration) && duration > 0;
    if (ok && video_duration) ok = std::fabs(duration - *video_duration) <= kWaveformDurationTolerance;
    if (!ok || !waveform_peaks_valid(decode_f32_array(std::string_view(w).substr(16))))
        return std::unexpected(std::string(kWaveformValuesInvalid));
    return {};
}

}  // namespace

// Bytes after the last whole group of eight are ignored: 20 bytes give two values.
std::vector<double> decode_f64_array(std::string_view bytes) {
    std::vector<double> out(bytes.size() / 8);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::bit_cast<double>(load_u64(bytes.data() + 8 * i));
    return out;
}

// The caller guarantees that `offset` + 8 does not exceed the size.
double decode_f64_at(std::string_view bytes, std::size_t offset) {
    return std::bit_cast<double>(load_u64(bytes.data() + offset));
}

std::uint64_t decode_u64_at(std::string_view bytes, std::size_t offset) { return load_u64(bytes.data() + offset); }

std::vector<float> decode_f32_array(std::string_view bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t v = 0;
        for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(bytes[4 * i + b]);
        out[i] = std::bit_cast<float>(v);
    }
    return out;
}

// The test is phrased as "not inside the range", and NaN fails it too. An empty span passes, so
// the number of peaks has to be checked elsewhere.
bool waveform_peaks_valid(std::span<const float> peaks) {
    for (float p : peaks)
        if (!(std::isfinite(p) && p >= 0.0f && p <= 1.0f)) return false;
    return true;
}

// The values start at byte 8, so a total size divisible by 8 leaves only whole doubles behind the
// header.
bool cutpoints_layout_valid(std::string_view bytes) {
    return bytes.size() >= kCutpointsMinFileSize && bytes.size() <= kCutpointsMaxFileSize && bytes.size() % 8 == 0 &&
           bytes.starts_with(kCutpointsMagic);
}

// The list must start at exactly 0, rise strictly and end at exactly the duration, with no
// tolerance. For a duration of 10, the values 0, 3.2, 10 pass, while 0, 3.2, 3.2, 10 fail because
// of the repeated value.
bool cutpoint_values_valid(const std::vector<double>& values, double duration) {
    if (values.size() < 2) return false;
    for (double v : values)
        if (!(std::isfinite(v) && v >= 0 && v <= duration)) return false;
    for (std::size_t i = 1; i < values.size(); ++i)
        if (!(values[i - 1] < values[i])) return false;
    return values.front() == 0 && values.back() == duration;
}

// A negative start time is accepted as long as it is finite. The time of the last frame may be
// absent, but when present it must lie strictly before the end.
bool video_edit_info_valid(const VideoEditInfo& info) {
    if (!(std::isfinite(info.duration) && info.duration > 0)) return false;
    if (!(std::isfinite(info.fps) && info.fps > 0)) return false;
    if (!std::isfinite(info.start_time)) return false;
    if (info.width == 0 || info.height == 0) return false;
    if (info.last_frame_time) {
        const double t = *info.last_frame_time;
        if (!(std::isfinite(t) && t >= 0 && t < info.duration)) return false;
    }
    return true;
}

std::vector<std::string> editor_frame_names(double duration) {
    std::vector<std::string> names;
    names.reserve(kEditorFrameCount);
    // Each time is the middle of a fifteenth of the duration; 30 seconds give 1, 3, 5 and so on.
    // Packages are looked up by these names, so even a reordering of this arithmetic could round
    // differently and miss existing frames.
    for (int i = 0; i < kEditorFrameCount; ++i) names.push_back(preview_frame_name(((i + 0.5) * duration) / 15));
    return names;
}

// Only the names that are needed are looked up, so additional files in the map do not make a
// package fail.
std::expected<void, std::string> validate_editor_package(bool is_video, const std::map<std::string, std::string>& files) {
    if (!is_video) return check_waveform(files, std::nullopt);

    auto info_file = files.find("video-info.json");
    if (info_file == files.end()) return std::unexpected(std::string(kVideoInfoMissing));
    if (info_file->second.size() > kVideoInfoFileLimit) return std::unexpected(std::string(kVideoInfoTooLarge));
    auto info = from_json_text<VideoEditInfo>(info_file->second);
    if (!info) return std::unexpected(info.error());
    if (!video_edit_info_valid(*info)) return std::unexpected(std::string(kVideoInfoInvalid));

    // A video without sound needs no waveform, and one that is present anyway is not looked at.
    if (info->has_audio)
        if (auto w = check_waveform(files, info->duration); !w) return w;

    auto cuts = files.find("cutpoints.bin");
    if (cuts == files.end()) return std::unexpected(std::string(kCutpointsMissing));
    if (!cutpoints_layout_valid(cuts->second)) return std::unexpected(std::string(kCutpointsInvalid));
    if (!cutpoint_values_valid(decode_f64_array(std::string_view(cuts->second).substr(8)), info->duration))
        return std::unexpected(std::string(kCutpointValuesInvalid));

    for (const std::string& name : editor_frame_names(info->duration)) {
        auto frame = files.find(name);
        if (frame == files.end()) return std::unexpected(std::string(kFilmstripIncomplete));
        if (frame->second.size() > kPreviewFrameFileLimit) return std::unexpected(std::string(kFrameTooLarge));
        auto size = jpeg_header_size(frame->second);
        if (!size) return std::unexpected(size.error());
        if (size->width < 1 || size->width > kFrameMaxWidth || size->height < 1 || size->height > kFrameMaxHeight)
            return std::unexpected(std::string(kFrameSizeInvalid));
    }
    return {};
}

}  // namespace lumarko
