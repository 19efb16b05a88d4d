// Loudness of audio assets by FFmpeg's loudnorm: one track (cached in `audio_loudness` while the
// asset's catalogued size and time hold) and the batch job on up to four workers.
#include <sched.h>

#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio_edit/catalogue_reads.h"
#include "audio_edit/internal.h"
#include "base/json/json.h"
#include "base/messages.h"
#include "base/progress.h"
#include "base/text.h"
#include "catalogue/catalogue.h"
#include "media_tools/media_tools.h"
#include "base/counts.h"

namespace lumarko {

namespace {

using namespace audio_detail;

// Measures the loudness of one track or of many, and keeps each result in the catalogue. The
// single-track path opens its own connection, resolves the asset to a path and cache key, and
// answers from the cache if it can. Otherwise it runs FFmpeg, parses the end of its error output
// and stores the numbers under that same key. The batch first collects its candidates, then lets
// several threads draw indexes from one atomic counter and send each track down the single-track
// path. The workers share the progress slot and the cancel flag, and the closing progress update
// has to wait until they are joined.
constexpr std::string_view kCancelled = "Lautheitsanalyse abgebrochen";
constexpr std::string_view kNoValues = "FFmpeg lieferte keine Lautheitswerte";
constexpr std::string_view kIncomplete = "FFmpeg-Lautheitswerte sind unvollständig";
constexpr std::string_view kInvalid = "FFmpeg-Lautheitswerte sind ungültig";
constexpr std::string_view kNoIntegrated = "Integrierte Lautheit fehlt";
constexpr std::string_view kNoTruePeak = "True Peak fehlt";
constexpr std::string_view kNoCandidates = "Keine Audiodateien zum Analysieren";
constexpr std::string_view kBatchCancelled = "Lautheitsanalyse abgebrochen – bisherige Werte bleiben gespeichert";
// loudnorm writes its block after everything else, so the end of the output is enough.
constexpr std::size_t kKeptOutput = 64 * 1024;
// The calling thread counts as a worker, so at most three threads are started besides it.
constexpr unsigned kMostWorkers = 4;

// loudnorm prints its values as JSON strings, so a bare JSON number counts as missing here, just
// like an absent key or a block that is not an object.
std::optional<double> member_number(const nlohmann::json& block, const char* key) {
    if (!block.is_object()) return std::nullopt;
    auto it = block.find(key);
    if (it == block.end() || !it->is_string()) return std::nullopt;
    return parse_f64_text(it->get_ref<const std::string&>());
}

// One row per asset: a repeated analysis overwrites the old row. The size and time written are
// those of the key read before the measurement, so the row describes the catalogue state the
// analysis started from.
std::expected<void, std::string> store_loudness(SqlConnection& db, const AnalysisCacheKey& key, const TrackLoudness& l) {
    auto done = db.execute(
        "INSERT INTO audio_loudness(asset_id, integrated_lufs, true_peak_db, gain_db, file_size, modified_at, "
        "analyzer_version, analyzed_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8) ON CONFLICT(asset_id) DO UPDATE SET "
        "integrated_lufs=excluded.integrated_lufs, true_peak_db=excluded.true_peak_db, gain_db=excluded.gain_db, "
        "file_size=excluded.file_size, modified_at=excluded.modified_at, analyzer_version=excluded.analyzer_version, "
        "analyzed_at=excluded.analyzed_at",
        sql_params(key.asset_id, l.integrated_lufs, l.true_peak_db, l.gain_db, key.file_size, key.modified_at,
                   kLoudnessAnalyzerVersion, now_unix_seconds()));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

// The time FFmpeg gets: by the catalogued duration, else the probed one (loudnorm runs at many
// times real time, so long tracks need more than any fixed limit).
std::chrono::nanoseconds loudness_budget(SqlConnection& db, const AnalysisTarget& target, const CancelFlag& cancel) {
    std::optional<double> seconds = catalogued_duration(db, target.key.asset_id);
    if (!seconds) {
        auto probed = probe_track_duration(target.path, cancel);
        if (probed) seconds = *probed;
    }
    // A failed probe does not end the analysis; NaN is then passed on in place of the unknown
    // duration.
    return media_run_time_budget(seconds.value_or(NAN));
}

// Counts the CPUs this process may run on, not those of the machine, and falls back to 2 if they
// cannot be read. With 16 allowed CPUs the result is 4, with one it is 1.
unsigned worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    const int cpus = CPU_COUNT(&set);
    if (cpus <= 0) return 2;
    return std::min<unsigned>(static_cast<unsigned>(cpus), kMostWorkers);
}

// Lives on the stack of run_loudness_batch and mostly refers to that function's arguments and
// locals, so no worker may outlive the call.
struct LoudnessBatch {
    JobContext& context;
    const std::vector<AudioAnalysisCandidate>& candidates;
    const std::filesystem::path& catalog;
    ProgressSlot& slot;
    CancelFlag cancel;
    std::atomic<std::size_t> next{0};
};

void loudness_worker_loop(LoudnessBatch& batch) {
    for (;;) {
        // Cancelling stops the loop between tracks; a track already being measured sees the same
        // flag through its run control.
        if (batch.cancel->load()) return;
        // Each index goes to exactly one worker. The counter runs past the end: with 3 candidates
        // and 2 workers, 0 to 2 are tracks, while 3 and 4 each end a loop.
        const std::size_t i = batch.next.fetch_add(1);
        if (i >= batch.candidates.size()) return;
        const AudioAnalysisCandidate& c = batch.candidates[i];
        if (!report_loudness_item(batch.context, batch.slot, c.filename, c.id)) return;
        // A failed track's text is not shown anywhere; it only counts.
        bool ok = false;
        // An exception that leaves a thread's function would terminate the whole process, so a
        // throwing analysis is turned into a failed track.
        try {
            ok = analyze_track_loudness(c.id, batch.catalog, batch.cancel).has_value();
        } catch (const std::exception&) {
            // Out of memory or threads for one track: it fails, the others go on.
        }
        // The row can already be read when the event goes out, because the analysis succeeds only
        // from the cache or after storing.
        if (ok) emit_event_text(batch.context, "audio-analysis-updated", std::to_string(c.id));
        if (!count_loudness_result(batch.context, batch.slot, ok)) return;
    }
}

}  // namespace

namespace audio_detail {

// The gain that reaches -14 LUFS, held back so that the peak stays at or below -1 dB. For -20 LUFS
// with a peak of -3 dB the choice is between 6 and 2, so the gain is 2. std::fmin is needed
// because it skips a NaN operand, which std::min does not.
double loudness_gain(double integrated_lufs, double true_peak_db) {
    return std::fmin(-14.0 - integrated_lufs, -1.0 - true_peak_db);
}

std::expected<TrackLoudness, std::string> parse_loudnorm_output(std::string_view text) {
    // The last opening brace is taken, so braces in tags printed earlier do no harm. This works
    // because the loudnorm block is flat; a nested object would move the match inside it.
    const std::size_t open = text.rfind('{');
    if (open == std::string_view::npos) return std::unexpected(std::string(kNoValues));
    const std::size_t close = text.find("\n}", open);
    if (close == std::string_view::npos) return std::unexpected(std::string(kIncomplete));
    // The length includes the line feed and the closing brace: with open at 100 and close at 400
    // it is 302. Whatever FFmpeg prints after the block stays out of the JSON text.
    auto block = jsonio::parse_json_text(text.substr(open, close + 2 - open));
    if (!block) return std::unexpected(std::string(kInvalid));
    auto integrated = member_number(*block, "input_i");
    if (!integrated) return std::unexpected(std::string(kNoIntegrated));
    auto peak = member_number(*block, "input_tp");
    if (!peak) return std::unexpected(std::string(kNoTruePeak));
    return TrackLoudness{*integrated, *peak, loudness_gain(*integrated, *peak)};
}

}  // namespace audio_detail

// Errors come back as display texts and leave no row behind, so a later call measures again.
std::expected<TrackLoudness, std::string> analyze_track_loudness(std::int64_t asset_id,
                                                                 const std::filesystem::path& catalog,
                                                                 const CancelFlag& cancel) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto target = load_analysis_target(*db, asset_id);
    if (!target) return std::unexpected(target.error());
    // Two layers: the outer one is a failed query and ends the analysis, the inner one is a cache
    // miss and leads on to FFmpeg.
    auto cached = query_loudness_cache(*db, target->key);
    if (!cached) return std::unexpected(sql_error_text(cached.error()));
    if (*cached) return TrackLoudness{(*cached)->integrated_lufs, (*cached)->true_peak_db, (*cached)->gain_db};

    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    const auto budget = loudness_budget(*db, *target, cancel);
    // Working out the budget may run a probe whose failure is swallowed, a cancelled one included,
    // so the flag is read again before the long run starts.
    if (cancel && cancel->load()) return std::unexpected(std::string(kCancelled));
    // Video, subtitle and data streams are dropped, so embedded cover art is not decoded, and the
    // null output discards the filtered audio. One thread per child keeps the load in step with
    // the number of workers.
    cmd->args = {"-hide_banner", "-nostdin", "-threads", "1", "-i", tool_path_argument(target->path), "-vn", "-sn",
                 "-dn", "-af", "loudnorm=I=-14:TP=-1:LRA=11:print_format=json", "-f", "null", "-"};
    platform::RunControl control;
    control.budget = budget;
    control.cancel = cancel.get();
    // The runner waits on the child's pidfd for at most this long, so an exit is seen at once.
    control.poll = std::chrono::milliseconds(100);
    TailKeeper output(kKeptOutput);
    auto run = run_analysis_child(std::move(*cmd), control, [&](std::string_view piece) { output.add(piece); });
    // The order matters: first whether the child started, then how the run ended, and the exit
    // code only after a normal exit.
    if (!run.started)
        return std::unexpected(fmt::format("Lautheitsanalyse konnte nicht gestartet werden: {}", run.error));
    switch (run.end) {
        case platform::RunEnd::cancelled: return std::unexpected(std::string(kCancelled));
        case platform::RunEnd::timed_out:
            return std::unexpected(fmt::format("Lautheitsanalyse nach {} Sekunden übersprungen",
                                               std::chrono::duration_cast<std::chrono::seconds>(budget).count()));
        case platform::RunEnd::failed: return std::unexpected(run.error);
        case platform::RunEnd::exited: break;
    }
    // The values are ASCII; a tag in another encoding must not make the whole text unreadable.
    const std::string text = utf8_lossy(output.text());
    if (run.exit_code != 0)
        return std::unexpected(fmt::format("Lautheitsanalyse fehlgeschlagen: {}", ffmpeg_error_text(text)));
    auto measured = parse_loudnorm_output(text);
    if (!measured) return measured;
    // A measurement that cannot be stored is reported as a failure, so success means that the
    // catalogue holds the values.
    if (auto stored = store_loudness(*db, target->key, *measured); !stored) return std::unexpected(stored.error());
    return measured;
}

std::expected<void, std::string> run_loudness_batch(JobContext& context, const std::vector<std::int64_t>& asset_ids,
                                                    const std::filesystem::path& catalog, ProgressSlot& slot,
                                                    std::atomic<bool>& cancel) {
    std::vector<AudioAnalysisCandidate> candidates;
    {
        // The block closes this connection before the workers start; each analysis opens its own.
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        auto found = collect_loudness_candidates(*db, asset_ids);
        if (!found) return std::unexpected(sql_error_text(found.error()));
        candidates = std::move(*found);
    }
    if (candidates.empty()) {
        return update_progress(context, slot, true, [](JobProgress& p) {
            p.running = false;
            p.discovered = 0;
            p.message = std::string(kNoCandidates);
        });
    }
    if (auto r = update_progress(context, slot, true,
                                 [&](JobProgress& p) {
                                     p.discovered = candidates.size();
                                     // `imported` counts the analysed tracks here and `failed` the
                                     // others; the closing message reads both.
                                     p.processed = p.imported = p.failed = 0;
                                     p.current_file.reset();
                                     p.current_asset_id.reset();
                                     p.message = fmt::format("Lautheit wird analysiert – 0 von {}", count_text(candidates.size()));
                                 });
        !r)
        return r;

    // The flag belongs to the application state, which outlives every job.
    LoudnessBatch batch{context, candidates, catalog, slot, CancelFlag(std::shared_ptr<void>(), &cancel)};
    // At least 1, since the list is not empty here and worker_count never gives 0. The loop below
    // starts at 1 because this thread takes a share itself: 4 wanted means three new threads.
    const unsigned wanted = std::min<std::size_t>(worker_count(), candidates.size());
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < wanted; ++i) {
        try {
            workers.emplace_back([&batch] { loudness_worker_loop(batch); });
        } catch (const std::system_error&) {
            break;  // fewer workers; this thread is one of them in any case
        }
    }
    loudness_worker_loop(batch);
    // The threads hold a reference to `batch`, so they must end before it goes out of scope; after
    // this the counts are final too.
    for (auto& w : workers) w.join();

    return update_progress(context, slot, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.current_asset_id.reset();
        // Read from the flag and not from the counts, so a cancel that arrives after the last
        // track still reports the job as cancelled.
        p.cancelled = cancel.load();
        p.message = p.cancelled ? std::string(kBatchCancelled)
                                : fmt::format("Lautheitsanalyse fertig: {} Titel geprüft, {} Fehler", count_text(p.imported), count_text(p.failed));
    });
}

// The batch's error returns leave `running` as it was; this wrapper clears it and shows the error
// text. A failure of that last update has nowhere to go and is dropped.
void loudness_batch_task(JobContext& context, const std::vector<std::int64_t>& asset_ids,
                         const std::filesystem::path& catalog, ProgressSlot& slot, std::atomic<bool>& cancel) {
    auto r = run_loudness_batch(context, asset_ids, catalog, slot, cancel);
    if (r) return;
    (void)update_progress(context, slot, true, [&](JobProgress& p) {
        p.running = false;
        p.message = fmt::format("Lautheitsanalyse fehlgeschlagen: {}", r.error());
    });
}

}  // namespace lumarko
