// The silence markers of FFmpeg's silencedetect log: the numbers after "silence_start: " and
// "silence_end: " on each line.
#include <charconv>

#include "audio_edit/internal.h"
#include "base/text.h"

namespace lumarko {

namespace {

// Turns a silencedetect log into seconds by splitting it into lines and reading the number behind
// a marker on each. Lines without the marker or with an unreadable number are skipped, so the
// start and end lists can differ in length. The log's order is kept, and the silence analysis
// depends on it when it takes first and last entries.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The whole trimmed piece must be a number, so "3.2 x" gives none. std::from_chars ignores the
// locale but rejects a leading plus sign, which is therefore removed first.
std::optional<double> parse_double(std::string_view s) {
    s = trim_unicode(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// From "silence_end: 5.2 | silence_duration: 1.7" the cut at the bar leaves 5.2.
std::vector<double> parse_marker_lines(std::string_view log, std::string_view marker, bool cut_at_bar) {
    std::vector<double> out;
    for (std::string_view line : lines_of(log)) {
        std::size_t at = line.find(marker);
        if (at == std::string_view::npos) continue;
        std::string_view piece = line.substr(at + marker.size());
        if (std::size_t next = piece.find(marker); next != std::string_view::npos) piece = piece.substr(0, next);
        if (cut_at_bar)
            if (std::size_t bar = piece.find('|'); bar != std::string_view::npos) piece = piece.substr(0, bar);
        if (auto v = parse_double(piece)) out.push_back(*v);
    }
    return out;
}

}  // namespace

std::vector<double> parse_silence_start_lines(std::string_view log) { return parse_marker_lines(log, "silence_start: ", false); }
std::vector<double> parse_silence_end_lines(std::string_view log) { return parse_marker_lines(log, "silence_end: ", true); }

}  // namespace lumarko
