// Command functions of the audio analyses: loudness and party-silence batches, one track's
// silence on demand, and the musical analysis rows with their import from a file.
#include "app/app.h"
#include "app/app_state.h"
#include "app/command_args.h"
#include "app/jobs.h"
#include "audio_edit/audio_edit.h"
#include "base/shell.h"

namespace lumarko {

namespace {

// The views do not own their text. The callers pass string literals, and start_analysis_batch
// copies a text into a std::string wherever it has to last.
struct BatchTexts {
    std::string_view preparing;
    std::string_view unavailable;
    std::string_view running;
};

using BatchTask = void (*)(JobContext&, const std::vector<std::int64_t>&, const std::filesystem::path&, ProgressSlot&,
                           std::atomic<bool>&);

// Shared start of both batches. The kind picks the lane with its status slot and cancel flag, and
// task is the work itself. The reply says that the job was started, not that it has finished;
// progress goes through the lane's status.
CommandOutcome start_analysis_batch(Invocation& inv, JobKind kind, const BatchTexts& texts, BatchTask task) {
    auto ids = LK_TRY(arg<std::vector<std::int64_t>>(inv, "assetIds"));
    AppState* st = LK_TRY(inv.state());
    App& app = inv.app();
    JobLane lane = job_lane(*st, kind);
    JobPlan plan;
    // Captures by reference, so it must be called before this function returns. It resets the
    // progress before filling it, so no figures of an earlier batch remain.
    plan.prepare = [&](JobProgress& p) {
        p = new_job_progress();
        p.discovered = ids.size();  // every id given; the job counts its audio files
        p.message = std::string(texts.preparing);
        return true;
    };
    // Captures ids, lane and the catalogue path by value, so the job does not depend on this
    // function's locals once the command has replied. Just the app is held by reference and has to
    // outlive the job.
    plan.run = [&app, lane, task, ids, catalog = st->catalog_path] {
        task(app, ids, catalog, lane.status, lane.cancel);
    };
    // Three outcomes: an error is replaced by the "unavailable" text, false means that the lane is
    // already busy and gives the "running" text, and true gives a null reply.
    auto started = start_job(app, lane, std::move(plan));
    if (!started) return std::unexpected(std::string(texts.unavailable));
    if (!*started) return std::unexpected(std::string(texts.running));
    return reply_null();
}

}  // namespace

// Loudness and party silence pass different job kinds to job_lane, along with their own texts and
// task.
CommandOutcome cmd_start_loudness_analysis(Invocation& inv) {
    return start_analysis_batch(inv, JobKind::loudness,
                                {"Lautheitsanalyse wird vorbereitet …", "Lautheitsstatus nicht verfügbar",
                                 "Es läuft bereits eine Lautheitsanalyse"},
                                loudness_batch_task);
}

CommandOutcome cmd_start_party_silence_analysis(Invocation& inv) {
    return start_analysis_batch(inv, JobKind::party_silence,
                                {"Audioblenden-Analyse wird vorbereitet …", "Audioblenden-Status nicht verfügbar",
                                 "Es läuft bereits eine Audioblenden-Analyse"},
                                party_silence_batch_task);
}

// Handles one track and waits for its result, while the batch above replies as soon as the job is
// started.
CommandOutcome cmd_party_silence(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* st = LK_TRY(inv.state());
    auto catalog = st->catalog_path;
    return reply_record(
        LK_TRY(inv.app().runtime().run_blocking([catalog, id] { return analyze_track_silence(id, catalog); })));
}

// Reads the analysis rows directly, without run_blocking and without starting an analysis here.
CommandOutcome cmd_audio_analysis(Invocation& inv) {
    auto id = LK_TRY(arg<std::int64_t>(inv, "assetId"));
    AppState* st = LK_TRY(inv.state());
    return reply_record(LK_TRY(load_audio_analysis(st->catalog_path, id)));
}

// Closing the dialog is not an error: the reply is null and the catalogue is not touched.
// Otherwise the first picked file is imported.
CommandOutcome cmd_import_external_audio_analysis(Invocation& inv) {
    AppState* st = LK_TRY(inv.state());
    DialogRequest request;
    request.kind = DialogKind::open_file;
    request.title = "Externe Audioanalyse importieren";
    request.filters = {{"Audioanalyse JSON", {"json"}}};
    auto picked = inv.app().shell().dialog(request);
    if (!picked || picked->empty()) return reply_null();
    return reply_record(LK_TRY(import_external_audio_analysis_file(st->catalog_path, picked->front())));
}

}  // namespace lumarko
