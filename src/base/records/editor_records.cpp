// The editor lookups: marker list rule, video info and cached preview frames.
#include "base/records/editor_records.h"

#include "base/json/json.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <set>

namespace lumarko {

std::optional<VideoEditInfo> parse_video_info(std::string_view bytes) {
    // The size is tested before parsing, so an oversized text costs no parse.
    if (bytes.size() > kVideoInfoFileLimit) return std::nullopt;
    auto info = from_json_text<VideoEditInfo>(bytes);
    if (!info) return std::nullopt;
    return std::move(*info);
}

bool audio_markers_valid(std::span<const AudioMarker> markers) {
    constexpr double kStep = 0.000999999;
    // The set holds views into the markers' own ids, which outlive it; insert reports a repeated
    // id through its second member.
    std::set<std::string_view> ids;
    double previous = 0;
    for (const auto& m : markers) {
        if (m.id.empty() || m.id == "file-start" || !ids.insert(m.id).second) return false;
        // Finiteness must be tested as well: a NaN difference compares false with kStep and would
        // pass.
        if (!std::isfinite(m.time) || m.time - previous < kStep) return false;
        previous = m.time;
    }
    return true;
}

std::string preview_frame_name(double seconds) {
    // NaN is handled apart because std::max(NaN, 0.0) returns NaN.
    double t = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    double ms = std::round(t * 1000.0);  // halves away from zero
    // Casting a double of 2^64 or more is undefined, so such times, infinity included, saturate.
    // An ordinary 2.5 s gives "frame-2500.jpg".
    std::uint64_t whole = ms >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                       : static_cast<std::uint64_t>(ms);
    return "frame-" + std::to_string(whole) + ".jpg";
}

bool preview_frames_cached(const std::filesystem::path& folder, std::span<const double> times) {
    constexpr std::uintmax_t kLimit = 512000;
    for (double t : times) {
        const auto file = folder / preview_frame_name(t);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) return false;
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        char buf[65536];
        std::uintmax_t total = 0;
        // The last, short block makes read fail but still has a count, so gcount keeps it in the
        // total; the following read delivers nothing and ends the loop.
        while (in.read(buf, sizeof buf) || in.gcount() > 0) {
            total += static_cast<std::uintmax_t>(in.gcount());
            if (total > kLimit) return false;
        }
        // The loop also ends on a read error, which only bad() tells apart from the normal end of
        // file.
        if (in.bad()) return false;
    }
    return true;
}

}  // namespace lumarko
