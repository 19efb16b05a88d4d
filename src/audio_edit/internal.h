// Pieces shared by the loudness and silence analyses of the audio area (not for other areas).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_edit/audio_edit.h"
#include "catalogue/catalogue.h"
#include "platform/process.h"

namespace lumarko {

struct SqlError;

namespace audio_detail {

// Runs an analysing FFmpeg child with standard output discarded; its standard error is handed
// to `sink` piece by piece while it runs, so a long tag dump never fills the pipe.
platform::RunResult run_analysis_child(platform::ProcessCommand command, const platform::RunControl& control,
                                       const std::function<void(std::string_view)>& sink);

// Keeps only the last `limit` bytes of what it is given.
class TailKeeper {
public:
    explicit TailKeeper(std::size_t limit) : limit_(limit) {}
    void add(std::string_view piece);
    const std::string& text() const { return kept_; }

private:
    std::size_t limit_;
    std::string kept_;
};

// Keeps every line (ended by a line feed or carriage return) that contains "silence_"; a line
// longer than a few KiB cannot be one.
class SilenceLineKeeper {
public:
    void add(std::string_view piece);
    std::string finish();  // the kept lines, each ending in a line feed

private:
    std::string lines_;
    std::string partial_;
    bool overlong_ = false;
};

// The loudnorm block of FFmpeg's error output, read into a measurement.
std::expected<TrackLoudness, std::string> parse_loudnorm_output(std::string_view text);
// The smaller of the two gains; when one of them is not a number the other one.
double loudness_gain(double integrated_lufs, double true_peak_db);

// Lead-in and lead-out from the windows' silence lists.
struct WindowSilence {
    std::vector<double> starts;
    std::vector<double> ends;
};
double leading_silence(const WindowSilence& start_window, double window);
bool needs_wider_end_window(const WindowSilence& end_window, double window);
double trailing_silence(const WindowSilence& end_window, double window);

// The catalogued duration of an audio asset in seconds ("m:ss"), none when not recorded.
std::optional<double> catalogued_duration(SqlConnection& db, std::int64_t asset_id);

// The audio file of an asset for an analysis, with its cache key; the texts of a missing asset
// or file are the analyses' own.
struct AnalysisTarget {
    std::string path;
    std::string extension;
    AnalysisCacheKey key;
};
std::expected<AnalysisTarget, std::string> load_analysis_target(SqlConnection& db, std::int64_t asset_id);

}  // namespace audio_detail

// The times after "silence_start: " (or "silence_end: ", cut at a "|") on the lines of a
// silencedetect log.
std::vector<double> parse_silence_start_lines(std::string_view log);
std::vector<double> parse_silence_end_lines(std::string_view log);

}  // namespace lumarko
