// Lead-in and lead-out silence of audio assets for the fades between tracks: FFmpeg's
// silencedetect over short windows at both ends, cached in `party_silence`, and the batch job.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "audio_edit/catalogue_reads.h"
#include "audio_edit/internal.h"
#include "base/messages.h"
#include "base/progress.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "base/counts.h"

namespace lumarko {

namespace {

using namespace audio_detail;

// Finds how long a track is silent at its beginning and at its end without decoding all of it.
// FFmpeg runs over a short window at each end, and the logged times, counted from the window's
// start, are turned into two lengths. If silence seems to fill the end window, a wider one
// replaces it before the trailing length is worked out. Results are cached per asset, and the
// batch goes through its candidates one after another on the calling thread, reporting progress
// before and after each. A list of times is only meaningful together with the window length it was
// measured with.
constexpr double kStartWindowCap = 12;
// Equal to the shortest silence the filter below reports (d=0.5), so a smaller window could not
// show any.
constexpr double kShortestWindow = 0.5;
constexpr double kWideEndWindowCap = 45;
constexpr double kAtWindowStart = 0.1;
// A silence whose end is logged this close to the window's end counts as reaching it.
constexpr double kAtWindowEndMargin = 0.2;
// A fixed limit is enough here because a run decodes at most 45 seconds of audio, whatever the
// track's length.
constexpr int kRunLimitSeconds = 30;
constexpr std::size_t kKeptErrorOutput = 64 * 1024;
constexpr std::string_view kPartySilenceCancelled = "Audioblenden-Analyse abgebrochen";
constexpr std::string_view kPartySilenceNoCandidates = "Keine Audiodateien zum Analysieren";
constexpr std::string_view kPartySilenceBatchCancelled = "Audioblenden-Analyse abgebrochen – bisherige Werte bleiben gespeichert";

// Relies on the starts being in time order. A silence that begins later than 0.1 seconds into the
// window follows some sound and is not a lead-in.
bool silence_at_start(const WindowSilence& w) { return !w.starts.empty() && w.starts.front() <= kAtWindowStart; }

// Empty lists are a valid result and mean that no silence was found; failures come back as an
// error text.
std::expected<WindowSilence, std::string> detect_silence_in_window(const AnalysisTarget& target, double start,
                                                                   double length, const CancelFlag& cancel) {
    const std::string from = seconds_argument(start, 3), span = seconds_argument(length, 3);
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = {"-hide_banner", "-nostdin", "-threads", "1"};
    // Seeked in the input for every format: silencedetect then counts from the window's start.
    // Cut after decoding (AIFF once was), it would report the file's own times.
    cmd->args.insert(cmd->args.end(), {"-ss", from, "-t", span, "-i", tool_path_argument(target.path)});
    // Only stretches below -45 dB that last at least half a second are reported, so a shorter
    // pause at either end counts as no silence.
    cmd->args.insert(cmd->args.end(),
                     {"-vn", "-sn", "-dn", "-af", "silencedetect=noise=-45dB:d=0.5", "-f", "null", "-"});

    platform::RunControl control;
    control.budget = std::chrono::seconds(kRunLimitSeconds);
    control.cancel = cancel.get();
    control.poll = std::chrono::milliseconds(100);
    SilenceLineKeeper lines;
    TailKeeper tail(kKeptErrorOutput);
    // Two keepers for two uses: the marker lines are caught wherever they appear, even if later
    // output pushes them out of the tail, while the tail only serves the error text.
    auto run = run_analysis_child(std::move(*cmd), control, [&](std::string_view piece) {
        lines.add(piece);
        tail.add(piece);
    });
    if (!run.started)
        return std::unexpected(fmt::format("Stille-Erkennung konnte nicht gestartet werden: {}", run.error));
    switch (run.end) {
        case platform::RunEnd::cancelled: return std::unexpected(std::string(kPartySilenceCancelled));
        case platform::RunEnd::timed_out:
            return std::unexpected(fmt::format("Stille-Erkennung nach {} Sekunden übersprungen", kRunLimitSeconds));
        case platform::RunEnd::failed: return std::unexpected(run.error);
        case platform::RunEnd::exited: break;
    }
    if (run.exit_code != 0)
        return std::unexpected(fmt::format("Stille-Erkennung fehlgeschlagen: {}", ffmpeg_error_text(tail.text())));
    // The numbers are ASCII; a tag in another encoding must not hide them.
    const std::string kept = utf8_lossy(lines.finish());
    return WindowSilence{parse_silence_start_lines(kept), parse_silence_end_lines(kept)};
}

// Replaces the asset's earlier row. Both lengths are written together, so a row never holds the
// result of just one end.
std::expected<void, std::string> store_silence(SqlConnection& db, const AnalysisCacheKey& key, const PartySilence& s) {
    auto done = db.execute(
        "INSERT INTO party_silence(asset_id, leading_seconds, trailing_seconds, file_size, modified_at, "
        "analyzer_version, analyzed_at) VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(asset_id) DO UPDATE SET "
        "leading_seconds=excluded.leading_seconds, trailing_seconds=excluded.trailing_seconds, "
        "file_size=excluded.file_size, modified_at=excluded.modified_at, analyzer_version=excluded.analyzer_version, "
        "analyzed_at=excluded.analyzed_at",
        sql_params(key.asset_id, s.leading_seconds, s.trailing_seconds, key.file_size, key.modified_at,
                   kPartySilenceAnalyzerVersion, now_unix_seconds()));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

}  // namespace

namespace audio_detail {

// With a window of 12, a start at 0 and an end at 2.3 give 2.3; a start at 0 without an end gives
// the full 12; a first start at 4 gives 0. The minimum keeps an end logged slightly late within
// the window.
double leading_silence(const WindowSilence& w, double window) {
    if (!silence_at_start(w)) return 0;
    return w.ends.empty() ? window : std::min(w.ends.front(), window);
}

// Silence touching both edges may have begun before the window. With a window of 12, a start at 0
// and a last end at 11.95 ask for more, since 11.95 is at least 11.8; a last end at 3 does not.
bool needs_wider_end_window(const WindowSilence& w, double window) {
    return silence_at_start(w) && !w.ends.empty() && w.ends.back() >= window - kAtWindowEndMargin;
}

// Measures from the last start to the window's end. With a window of 12, starts 1 and 9.5 and ends
// 2 and 11.9 give 2.5, as 11.9 lies within the margin. With a last start at 4 and a last end at 5,
// sound follows and the result is 0.
double trailing_silence(const WindowSilence& w, double window) {
    if (w.starts.empty()) return 0;
    const double last_start = w.starts.back();
    // A silence that began after the last reported end is still running at the window's end.
    const bool open = w.ends.empty() || last_start > w.ends.back();
    if (!open && w.ends.back() < window - kAtWindowEndMargin) return 0;
    // The clamp keeps the result between 0 and the window length, even if the logged start lies
    // slightly outside the window.
    return std::min(window, std::max(window - last_start, 0.0));
}

}  // namespace audio_detail

std::expected<PartySilence, std::string> analyze_track_silence(std::int64_t asset_id,
                                                               const std::filesystem::path& catalog,
                                                               const CancelFlag& cancel) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto target = load_analysis_target(*db, asset_id);
    if (!target) return std::unexpected(target.error());
    auto cached = query_party_silence_cache(*db, target->key);
    if (!cached) return std::unexpected(sql_error_text(cached.error()));
    if (*cached) return PartySilence{(*cached)->leading_seconds, (*cached)->trailing_seconds};

    // Unlike in the loudness analysis, a failed probe ends this one, because the end window is
    // placed by the duration.
    auto duration = probe_track_duration(target->path, cancel);
    if (!duration) return std::unexpected(duration.error());
    // FFprobe may write "nan" or "inf"; no window can be placed by such a number.
    if (!std::isfinite(*duration) || *duration < 0) return std::unexpected(track_duration_error());
    const double d = *duration;
    // Used for both ends. A track of 200 seconds gets 12, one of 5 seconds gets 5, and one of 0.2
    // seconds gets the minimum of 0.5.
    const double w1 = std::max(std::min(d, kStartWindowCap), kShortestWindow);

    auto head = detect_silence_in_window(*target, 0, w1, cancel);
    if (!head) return std::unexpected(head.error());
    PartySilence result;
    result.leading_seconds = leading_silence(*head, w1);

    // For 200 seconds this window starts at 188. A track no longer than the window is read from 0,
    // so both runs then cover the same audio.
    auto tail = detect_silence_in_window(*target, std::max(d - w1, 0.0), w1, cancel);
    if (!tail) return std::unexpected(tail.error());
    double window = w1;
    if (needs_wider_end_window(*tail, w1)) {
        // 200 seconds give a window of 45 starting at 155, and 20 seconds give the whole track. At
        // 8 seconds the first window already covered everything, so w2 equals w1 and no third run
        // is made.
        const double w2 = std::max(w1, std::min(d, kWideEndWindowCap));
        if (w2 > w1) {
            auto wide = detect_silence_in_window(*target, std::max(d - w2, 0.0), w2, cancel);
            if (!wide) return std::unexpected(wide.error());
            tail = std::move(wide);
            // Has to change together with the list: measuring the new times against the old length
            // would give a wrong trailing silence.
            window = w2;
        }
    }
    result.trailing_seconds = trailing_silence(*tail, window);
    if (auto stored = store_silence(*db, target->key, result); !stored) return std::unexpected(stored.error());
    return result;
}

// The early error returns leave `running` untouched; the task function below reports them. Finding
// no candidates is a success with its own closing message.
std::expected<void, std::string> run_party_silence_batch(JobContext& context,
                                                         const std::vector<std::int64_t>& asset_ids,
                                                         const std::filesystem::path& catalog, ProgressSlot& slot,
                                                         std::atomic<bool>& cancel) {
    std::vector<AudioAnalysisCandidate> candidates;
    {
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        auto found = collect_party_silence_candidates(*db, asset_ids);
        if (!found) return std::unexpected(sql_error_text(found.error()));
        candidates = std::move(*found);
    }
    if (candidates.empty()) {
        return update_progress(context, slot, true, [](JobProgress& p) {
            p.running = false;
            p.message = std::string(kPartySilenceNoCandidates);
        });
    }
    const std::size_t total = candidates.size();
    if (auto r = update_progress(context, slot, true,
                                 [&](JobProgress& p) {
                                     p.discovered = total;
                                     p.processed = p.imported = p.skipped = p.failed = 0;
                                     p.current_file.reset();
                                     p.current_asset_id.reset();
                                     p.message = fmt::format("Audioblenden werden analysiert – 0 von {}", count_text(total));
                                 });
        !r)
        return r;

    // The flag belongs to the application state, which outlives every job.
    const CancelFlag flag(std::shared_ptr<void>(), &cancel);
    // Counted from 1, so that `i` serves both as the position in the message and as the number of
    // processed tracks.
    for (std::size_t i = 1; i <= total; ++i) {
        // Leaves the loop instead of returning, so the closing update below still runs. A track
        // interrupted by the cancel has been counted as failed by then.
        if (cancel.load()) break;
        const AudioAnalysisCandidate& c = candidates[i - 1];
        if (auto r = update_progress(context, slot, true,
                                     [&](JobProgress& p) {
                                         p.current_file = c.filename;
                                         p.current_asset_id = c.id;
                                         p.message = fmt::format("Audioblenden werden analysiert – {} von {}", count_text(i),
                                                                 count_text(p.discovered));
                                     });
            !r)
            return r;
        // A failed track's text is not shown anywhere; it only counts.
        const bool ok = analyze_track_silence(c.id, catalog, flag).has_value();
        if (ok) emit_event_text(context, "audio-analysis-updated", std::to_string(c.id));
        if (auto r = update_progress(context, slot, true,
                                     [&](JobProgress& p) {
                                         // Set only after the analysis, while the update above
                                         // already names the track; during the third track the
                                         // message says 3 and `processed` is still 2.
                                         p.processed = i;
                                         (ok ? p.imported : p.failed) += 1;
                                         p.message = fmt::format("Audioblenden werden analysiert – {} von {}",
                                                                 count_text(p.processed), count_text(p.discovered));
                                     });
            !r)
            return r;
    }
    return update_progress(context, slot, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.current_asset_id.reset();
        p.cancelled = cancel.load();
        p.message = p.cancelled ? std::string(kPartySilenceBatchCancelled)
                                : fmt::format("Audioblenden fertig: {} Titel geprüft, {} Fehler", count_text(p.imported), count_text(p.failed));
    });
}

void party_silence_batch_task(JobContext& context, const std::vector<std::int64_t>& asset_ids,
                              const std::filesystem::path& catalog, ProgressSlot& slot, std::atomic<bool>& cancel) {
    auto r = run_party_silence_batch(context, asset_ids, catalog, slot, cancel);
    if (!r) (void)report_party_silence_error(context, slot, r.error(), true);
}

}  // namespace lumarko
