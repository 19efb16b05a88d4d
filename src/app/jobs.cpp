// The job starter every background job goes through, and the starts of the catalogue's jobs:
// the import (with its thumbnail phase), the metadata and thumbnail backfills, the analysis pass,
// the address backfill.
#include "app/jobs.h"
#include "base/failure_text.h"

#include <functional>
#include <unordered_set>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_state.h"
#include "base/progress.h"
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "metadata/metadata.h"
#include "thumbnails/thumbnails.h"
#include "platform/asset_scope.h"
#include "platform/folder_argument.h"
#include "base/counts.h"

namespace lumarko {

namespace {

constexpr std::string_view kImportStatusUnavailable = "Importstatus nicht verfügbar";
constexpr std::string_view kImportRunning = "Es läuft bereits ein Import";
constexpr std::string_view kScanning = "Ordner wird durchsucht …";
constexpr std::string_view kPreviewPhase = "Erzeuge Vorschaubilder";
constexpr std::string_view kPreviewsDone = "Vorschaubilder fertig";
constexpr std::string_view kThumbnailStatusUnavailable = "Thumbnailstatus nicht verfügbar";
constexpr std::string_view kCheckingThumbnails = "Suche fehlende Vorschaubilder …";
constexpr std::string_view kAnalysisUnavailable = "Analysestatus nicht verfügbar";
constexpr std::string_view kReadMetadata = "Lese fehlende Metadaten";
constexpr std::string_view kCompleteVideo = "Ergänze fehlende Videodaten";

constexpr std::string_view kJobFailedText = "Interner Fehler im Hintergrundauftrag";

}  // namespace

void run_guarded(JobContext& context, ProgressSlot& slot, const std::function<void()>& work) {
    std::string reason;
    try {
        work();
        return;
    } catch (const std::exception& e) {
        reason = exception_cause_text(e);
    } catch (...) {
    }
    // The job is gone: its record must not stay "running", or no later start is ever accepted.
    (void)update_progress(context, slot, true, [&](JobProgress& p) {
        p.running = false;
        p.message = reason.empty() ? std::string(kJobFailedText) : fmt::format("{}: {}", kJobFailedText, reason);
    });
}

JobLane job_lane(AppState& s, JobKind kind) {
    switch (kind) {
        case JobKind::import: return {kind, s.import_status, s.import_cancel, s.import_active};
        case JobKind::thumbnail: return {kind, s.thumbnail_status, s.thumbnail_cancel, s.thumbnail_active};
        case JobKind::analysis: return {kind, s.analysis_status, s.analysis_cancel, s.analysis_active};
        case JobKind::location: return {kind, s.location_status, s.location_cancel, s.location_active};
        case JobKind::loudness: return {kind, s.loudness_status, s.loudness_cancel, s.loudness_active};
        case JobKind::party_silence:
            return {kind, s.party_silence_status, s.party_silence_cancel, s.party_silence_active};
    }
    return {kind, s.import_status, s.import_cancel, s.import_active};
}

std::expected<Claim, std::string> claim_job(JobLane lane, const std::function<bool(JobProgress&)>& prepare,
                                            const std::function<void()>& when_active) {
    auto claim = lane.status.with([&](JobProgress& p) {
        if (lane.active.load() || p.running) {
            if (when_active) when_active();
            return Claim::active;
        }
        JobProgress next = p;
        if (prepare && !prepare(next)) return Claim::declined;
        next.running = true;
        p = std::move(next);
        // Cleared in the same step that makes the job visible: a cancel sent once the record
        // reads "running" is kept.
        lane.cancel.store(false);
        lane.active.store(true);
        return Claim::claimed;
    });
    if (!claim) return std::unexpected(std::string(progress_lock_poisoned_text(lane.kind)));
    return *claim;
}

std::expected<bool, std::string> end_job_round(JobContext& context, JobLane lane,
                                               const std::function<bool(JobProgress&)>& again) {
    bool more = false;
    auto ended = lane.status.with([&](JobProgress& p) {
        more = again && again(p);
        if (more) p.running = true;
        else lane.active.store(false);
    });
    if (!ended) {
        lane.active.store(false);
        return std::unexpected(std::string(progress_lock_poisoned_text(lane.kind)));
    }
    if (more) {
        if (auto copy = snapshot_progress(lane.status)) emit_progress(context, lane.kind, *copy);
    }
    return more;
}

std::expected<bool, std::string> start_job(App& app, JobLane lane, JobPlan plan) {
    auto claim = claim_job(lane, plan.prepare, plan.when_active);
    if (!claim) return std::unexpected(claim.error());
    if (*claim != Claim::claimed) return false;
    if (auto copy = snapshot_progress(lane.status)) emit_progress(app, lane.kind, *copy);
    // Counted before the task is posted, so that a waiting front end never sees a gap.
    auto busy = std::make_shared<App::BackgroundWork>(app);
    try {
        (void)app.runtime().blocking([&app, lane, plan = std::move(plan), busy] {
            for (;;) {
                run_guarded(app, lane.status, plan.run);
                auto more = end_job_round(app, lane, plan.again);
                if (!more || !*more) break;
            }
        });
    } catch (const std::exception& e) {
        // Nothing runs: the lane is given back with the reason in its record.
        (void)update_progress(app, lane.status, true, [&](JobProgress& p) {
            p.running = false;
            p.message = fmt::format("{}: {}", kJobFailedText, exception_cause_text(e));
            lane.active.store(false);
        });
        return std::unexpected(fmt::format("{}: {}", kJobFailedText, exception_cause_text(e)));
    }
    return true;
}

std::expected<bool, std::string> lane_is_idle(JobLane lane) {
    auto idle = lane.status.with([&](JobProgress& p) { return !p.running && !lane.active.load(); });
    if (!idle) return std::unexpected("Hintergrundstatus nicht verfügbar");
    return *idle;
}

namespace {

// The thumbnail lane's end of a round: a start that came meanwhile gets one more backfill, unless
// the pass was cancelled. Taken under the record's lock, so no start falls between.
bool thumbnail_rescan_due(AppState& state, JobProgress& p) {
    if (state.thumbnail_cancel.load() || !state.thumbnail_rescan.exchange(false)) return false;
    p = new_job_progress();
    p.message = std::string(kThumbnailRestartText);
    return true;
}

void thumbnail_backfill_round(App& app, AppState& state, const CatalogPaths& paths, const ThumbnailPassLimits& limits) {
    auto r = run_thumbnail_backfill(app, paths, state.thumbnail_status, state.thumbnail_cancel, limits);
    if (!r) (void)report_thumbnail_error(app, state.thumbnail_status, r.error(), true);
}

// The import's thumbnail phase. It never resets a pass that runs: such a pass is asked for one
// more scan, which finds the new assets, and keeps its own cancel. A thumbnail cancel the user
// gave during the import skips the phase, as does the import's own cancel (set by the switch
// guard before it cancels the pass under this record's lock).
void import_thumbnail_phase(App& app, AppState& state, const CatalogPaths& paths, const std::vector<ThumbnailJob>& jobs,
                            std::uint64_t cancels_at_start) {
    JobLane lane = job_lane(state, JobKind::thumbnail);
    auto claim = claim_job(
        lane,
        [&](JobProgress& p) {
            if (state.import_cancel.load() || state.thumbnail_cancels.load() != cancels_at_start) return false;
            p = new_job_progress();
            return true;
        },
        [&] {
            if (state.thumbnail_cancels.load() == cancels_at_start) state.thumbnail_rescan.store(true);
        });
    if (claim && *claim == Claim::declined && !state.import_cancel.load()) {
        // Skipped for the user's cancel: the record says so, as after a pass that was stopped.
        (void)update_progress(app, lane.status, true, [&](JobProgress& p) {
            if (p.running || lane.active.load()) return;
            p.cancelled = true;
            p.message = std::string(kThumbnailPassCancelledText);
        });
    }
    if (!claim || *claim != Claim::claimed) return;
    if (auto copy = snapshot_progress(lane.status)) emit_progress(app, lane.kind, *copy);
    run_guarded(app, lane.status, [&] {
        auto db = open_catalog_connection(paths.catalog_file);
        if (!db) {
            (void)report_thumbnail_error(app, lane.status, db.error(), true);
            return;
        }
        if (auto r = generate_thumbnails(app, *db, paths, lane.status, lane.cancel, jobs, kPreviewPhase, kPreviewsDone);
            !r)
            (void)report_thumbnail_error(app, lane.status, r.error(), true);
    });
    for (;;) {
        auto more = end_job_round(app, lane, [&](JobProgress& p) { return thumbnail_rescan_due(state, p); });
        if (!more || !*more) break;
        run_guarded(app, lane.status, [&] { thumbnail_backfill_round(app, state, paths, {}); });
    }
}

// What the import's thumbnail phase does beyond its new files: a refresh sets known files aside,
// so those of the folder still without a thumbnail (a stopped pass left them) come along, and a
// pass the import stopped on its way is taken over whole.
void add_backfill_jobs(const CatalogPaths& paths, const std::optional<std::string>& folder,
                       std::vector<ThumbnailJob>& jobs) {
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) return;
    auto more = thumbnail_backfill_jobs(*db, paths, folder);
    if (!more) return;
    std::unordered_set<std::int64_t> queued;
    for (const auto& j : jobs) queued.insert(j.asset_id);
    for (auto& j : *more)
        if (queued.insert(j.asset_id).second) jobs.push_back(std::move(j));
}

void import_job(App& app, AppState& state, const PathKey& folder, bool refresh, const CatalogPaths& paths,
                std::uint64_t thumbnail_cancels) {
    const auto idle = lane_is_idle(job_lane(state, JobKind::thumbnail));
    const bool pass_interrupted = idle && !*idle && !state.thumbnail_cancel.load();
    if (auto stopped = stop_background_jobs_for_catalog_switch(app, state); !stopped) {
        (void)report_refresh_not_started(app, state.import_status, stopped.error(), true);
        return;
    }
    auto jobs = run_folder_import(folder, refresh, app, paths, state.import_status, state.import_cancel);
    if (!jobs) {
        (void)report_import_error(app, state.import_status, jobs.error(), true);
        return;
    }
    if (state.import_cancel.load()) return;
    if (pass_interrupted) add_backfill_jobs(paths, std::nullopt, *jobs);
    else if (refresh) add_backfill_jobs(paths, folder.text(), *jobs);
    if (jobs->empty()) return;
    // Still a phase of the import job: its lane stays taken, so a catalogue switch waits for it.
    import_thumbnail_phase(app, state, paths, *jobs, thumbnail_cancels);
}

}  // namespace

std::expected<void, std::string> start_import(App& app, AppState& state, const std::string& path, bool refresh) {
    // The folder's key, made once: the walk, the stored rows, the scope and the backfill use it.
    const PathKey folder(path);
    // A first import makes the folder a root. A refresh only names a folder inside a root, which
    // is in the scope already, and may name one that has gone (the import then reports it).
    if (!refresh) {
        if (auto usable = platform::check_outside_folder(path); !usable) return std::unexpected(usable.error());
        // The page must be able to show the folder's files however the import ends; in the form
        // the import stores as the root, so removing the root takes it out of the scope again.
        platform::allow_scope_folder(folder);
    }
    const CatalogPaths paths = catalog_paths_of(state);
    JobPlan plan;
    plan.prepare = [&](JobProgress& p) {
        p = new_job_progress();
        p.root = path;
        p.message = std::string(kScanning);
        return true;
    };
    const std::uint64_t cancels = state.thumbnail_cancels.load();
    plan.run = [&app, &state, folder, refresh, paths, cancels] { import_job(app, state, folder, refresh, paths, cancels); };
    auto started = start_job(app, job_lane(state, JobKind::import), std::move(plan));
    if (!started) return std::unexpected(std::string(kImportStatusUnavailable));
    if (!*started) return std::unexpected(std::string(kImportRunning));
    return {};
}

std::expected<void, std::string> begin_thumbnail_backfill(App& app, AppState& state, const ThumbnailPassLimits& limits) {
    const CatalogPaths paths = catalog_paths_of(state);
    JobPlan plan;
    plan.prepare = [](JobProgress& p) {
        p = new_job_progress();
        p.message = std::string(kCheckingThumbnails);
        return true;
    };
    plan.when_active = [&state] { state.thumbnail_rescan.store(true); };
    plan.run = [&app, &state, paths, limits] { thumbnail_backfill_round(app, state, paths, limits); };
    plan.again = [&state](JobProgress& p) { return thumbnail_rescan_due(state, p); };
    auto started = start_job(app, job_lane(state, JobKind::thumbnail), std::move(plan));
    if (!started) return std::unexpected(std::string(kThumbnailStatusUnavailable));
    return {};
}

std::expected<void, std::string> begin_analysis_backfill(App& app, AppState& state) {
    const std::filesystem::path catalog = state.catalog_path;
    JobPlan plan;
    plan.prepare = [](JobProgress& p) {
        p = new_job_progress();
        p.message = "Suche fehlende Bildanalyse …";
        return true;
    };
    plan.run = [&app, &state, catalog] {
        auto r = run_analysis_pass(app, catalog, state.analysis_status, state.analysis_cancel);
        if (!r) (void)report_analysis_error(app, state.analysis_status, r.error(), true);
    };
    auto started = start_job(app, job_lane(state, JobKind::analysis), std::move(plan));
    if (!started) return std::unexpected(std::string(kAnalysisUnavailable));
    return {};
}

std::expected<void, std::string> start_metadata_backfill(App& app, AppState& state) {
    const auto catalog_file = state.catalog_path;
    auto candidates = app.runtime().run_blocking([&]() -> std::expected<std::vector<MetadataBackfillCandidate>, std::string> {
        auto db = open_catalog_connection(catalog_file);
        if (!db) return std::unexpected(db.error());
        return metadata_backfill_candidates(*db);
    });
    if (!candidates) return std::unexpected(candidates.error());
    if (candidates->empty()) return {};
    bool outdated = false;
    for (const auto& c : *candidates) outdated = outdated || c.metadata_outdated;
    std::string label(outdated ? kReadMetadata : kCompleteVideo);
    const std::uint64_t count = candidates->size();
    JobPlan plan;
    plan.prepare = [&](JobProgress& p) {
        p = new_job_progress();
        p.discovered = count;
        p.message = fmt::format("{} – 0 von {}", label, count_text(count));
        return true;
    };
    plan.run = [&app, &state, catalog_file, list = std::move(*candidates), label] {
        run_metadata_backfill(app, catalog_file, state.import_status, state.import_cancel, list, label);
    };
    // A running import or backfill is left alone.
    auto started = start_job(app, job_lane(state, JobKind::import), std::move(plan));
    if (!started) return std::unexpected(std::string(kImportStatusUnavailable));
    return {};
}

std::expected<void, std::string> start_location_address_backfill(App& app, AppState& state) {
    const std::filesystem::path catalog = state.catalog_path;
    JobPlan plan;
    plan.prepare = [](JobProgress& p) {
        p = new_job_progress();
        p.message = "Adressabgleich wird vorbereitet …";
        return true;
    };
    plan.run = [&app, &state, catalog] {
        if (auto r = backfill_location_addresses(app, catalog, state.location_status, state.location_cancel); !r)
            (void)report_location_error(app, state.location_status, r.error(), true);
    };
    auto started = start_job(app, job_lane(state, JobKind::location), std::move(plan));
    if (!started) return std::unexpected("Adressstatus nicht verfügbar");
    if (!*started) return std::unexpected("Der Adressabgleich läuft bereits");
    return {};
}

CatalogPaths catalog_paths_of(const AppState& state) {
    return {state.catalog_path, state.catalog_caches_dir, state.backups_dir};
}

}  // namespace lumarko
