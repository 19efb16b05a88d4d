// The finished and the resumable waveform and the cut points of an entry: their byte layouts,
// validity rules, readers and writers.
#include "editor_data/editor_data.h"

#include <bit>
#include <cmath>
#include <unistd.h>

namespace lumarko {

namespace {

// Encodes waveforms and cut points as an eight-byte magic followed by little-endian numbers, and
// decodes them again. The writers build the whole file in memory and hand it to
// write_editor_data_file. The readers check length and magic, then decode and test the values, and
// answer nothing at the first failing step. Both waveform writers share one mutex, so a resumable
// state gives way to a finished waveform.
constexpr std::string_view kWaveformName = "waveform.bin";
constexpr std::string_view kPartialWaveformName = "waveform-partial.bin";
constexpr std::string_view kCutpointsName = "cutpoints.bin";
constexpr double kSamplesPerSecond = 8000;

void put_u64(std::string& out, std::uint64_t v) {
    // Shifting puts the lowest byte first on any host: 0x0102 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_f64(std::string& out, double v) { put_u64(out, std::bit_cast<std::uint64_t>(v)); }

void put_f32(std::string& out, float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

std::mutex& waveform_file_lock() {
    static std::mutex lock;
    return lock;
}

std::optional<WaveformResult> read_waveform(const EditorDataEntry& entry) {
    auto bytes = read_capped_file(entry.folder, kWaveformName, kWaveformReadCap);
    // The exact length must hold before decoding, because the duration is taken from offset 8 and
    // the peaks from 16.
    if (!bytes || bytes->size() != kWaveformFileSize || !bytes->starts_with(kWaveformMagic)) return std::nullopt;
    const double duration = decode_f64_at(*bytes, 8);
    if (!positive_finite(duration)) return std::nullopt;
    auto peaks = decode_f32_array(std::string_view(*bytes).substr(16));
    if (!waveform_peaks_valid(peaks)) return std::nullopt;
    return WaveformResult{duration, std::move(peaks)};
}

std::expected<void, std::string> write_waveform(const EditorDataEntry& entry, const WaveformResult& waveform) {
    if (waveform.peaks.size() != kWaveformPeakCount) return std::unexpected(std::string(kInvalidWaveformText));
    std::string bytes(kWaveformMagic);
    bytes.reserve(kWaveformFileSize);
    put_f64(bytes, waveform.duration);
    for (float p : waveform.peaks) put_f32(bytes, p);
    std::lock_guard hold(waveform_file_lock());
    // The finished file is stored before the partial one is removed, so a failed write leaves the
    // resumable state in place.
    if (auto r = write_editor_data_file(entry, kWaveformName, bytes); !r) return r;
    ::unlink((entry.folder / kPartialWaveformName).c_str());  // a missing partial state is fine
    return {};
}

std::optional<PartialWaveform> read_partial_waveform(const EditorDataEntry& entry, double duration) {
    auto bytes = read_capped_file(entry.folder, kPartialWaveformName, kPartialWaveformReadCap);
    if (!bytes || bytes->size() != kPartialWaveformFileSize || !bytes->starts_with(kPartialWaveformMagic))
        return std::nullopt;
    // The duration is stored bit for bit, so exact equality works; a state made for another
    // duration is not resumed.
    if (!positive_finite(duration) || decode_f64_at(*bytes, 8) != duration) return std::nullopt;
    const std::uint64_t samples = decode_u64_at(*bytes, 16);
    // The state must end before the file does: at 10 seconds the bound is 80,000 samples, so
    // 79,999 passes and 80,000 is refused.
    if (samples == 0 || !(duration * kSamplesPerSecond > static_cast<double>(samples))) return std::nullopt;
    auto peaks = decode_f32_array(std::string_view(*bytes).substr(24));
    if (!waveform_peaks_valid(peaks)) return std::nullopt;
    return PartialWaveform{samples, std::move(peaks)};
}

bool partial_waveform_exists(const EditorDataEntry& entry) {
    std::error_code ec;
    // An error while looking counts as present.
    return std::filesystem::exists(entry.folder / kPartialWaveformName, ec) || ec;
}

std::expected<void, std::string> write_partial_waveform(const EditorDataEntry& entry, double duration,
                                                        std::uint64_t samples_done, std::span<const float> peaks) {
    if (samples_done == 0 || !positive_finite(duration) || peaks.size() != kWaveformPeakCount ||
        !(duration * kSamplesPerSecond > static_cast<double>(samples_done)) || !waveform_peaks_valid(peaks))
        return std::unexpected(std::string(kInvalidPartialWaveformText));
    // Taken before the two reads below, so the other waveform writer cannot store a file between
    // check and write. The mutex is not recursive; the readers must stay free of it.
    std::lock_guard hold(waveform_file_lock());
    if (read_waveform(entry)) return {};
    // With 40,000 samples stored, a state of 24,000 or 40,000 is dropped and one of 48,000
    // replaces it. A stored state of another duration reads as absent and is replaced too.
    if (auto stored = read_partial_waveform(entry, duration); stored && stored->samples_done >= samples_done) return {};
    std::string bytes(kPartialWaveformMagic);
    bytes.reserve(kPartialWaveformFileSize);
    put_f64(bytes, duration);
    put_u64(bytes, samples_done);
    for (float p : peaks) put_f32(bytes, p);
    return write_editor_data_file(entry, kPartialWaveformName, bytes);
}

std::optional<std::vector<double>> read_cutpoints(const EditorDataEntry& entry, double duration) {
    auto bytes = read_capped_file(entry.folder, kCutpointsName, kCutpointsReadCap);
    // The minimum of 24 bytes is the magic plus two values, the start 0 and the duration.
    if (!bytes || !cutpoints_layout_valid(*bytes)) return std::nullopt;
    auto values = decode_f64_array(std::string_view(*bytes).substr(8));
    if (!cutpoint_values_valid(values, duration)) return std::nullopt;
    return values;
}

std::expected<void, std::string> write_cutpoints(const EditorDataEntry& entry, std::span<const double> cut_points) {
    std::string bytes(kCutpointsMagic);
    // Three cut points take 8 + 24 = 32 bytes.
    bytes.reserve(8 + 8 * cut_points.size());
    for (double v : cut_points) put_f64(bytes, v);
    return write_editor_data_file(entry, kCutpointsName, bytes);
}

}  // namespace lumarko
