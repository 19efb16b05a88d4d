// The job starters: each start takes its record under the lock, refuses or joins a running job,
// and posts the area's work to the blocking pool with the background counter held.
#include "app/jobs.h"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "app/app.h"
#include "app/app_state.h"
#include "base/progress.h"
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

constexpr std::string_view kImportStatusUnavailable = "Importstatus nicht verfügbar";
constexpr std::string_view kImportRunning = "Es läuft bereits ein Import";
constexpr std::string_view kScanning = "Ordner wird durchsucht …";
constexpr std::string_view kPreviewPhase = "Erzeuge Raster- und PSD-Viewer-Vorschauen";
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
        reason = e.what();
    } catch (...) {
    }
    // The job is gone: its record must not stay "running", or no later start is ever accepted.
    (void)update_progress(context, slot, true, [&](JobProgress& p) {
        p.running = false;
        p.message = reason.empty() ? std::string(kJobFailedText) : fmt::format("{}: {}", kJobFailedText, reason);
    });
}

void import_job(App& app, AppState& state, std::string path, bool refresh, CatalogPaths paths) {
    App::BackgroundWork busy(app);
    if (auto stopped = stop_background_jobs_for_catalog_switch(app, state); !stopped) {
        (void)report_refresh_not_started(app, state.import_status, stopped.error(), true);
        return;
    }
    std::optional<std::expected<std::vector<ThumbnailJob>, std::string>> folder;
    run_guarded(app, state.import_status, [&] {
        folder = run_folder_import(path, refresh, app, paths, state.import_status, state.import_cancel);
    });
    if (!folder) return;
    auto& jobs = *folder;
    if (!jobs) {
        (void)report_import_error(app, state.import_status, jobs.error(), true);
        return;
    }
    if (state.import_cancel.load() || jobs->empty()) return;
    state.thumbnail_cancel = false;
    if (!reset_thumbnail_progress(app, state.thumbnail_status, true)) return;
    auto db = open_catalog_connection(paths.catalog_file);
    if (!db) {
        (void)report_thumbnail_error(app, state.thumbnail_status, db.error(), true);
        return;
    }
    run_guarded(app, state.thumbnail_status, [&] {
        if (auto r = generate_thumbnails(app, *db, paths, state.thumbnail_status, state.thumbnail_cancel, *jobs,
                                         kPreviewPhase, kPreviewsDone);
            !r)
            (void)report_thumbnail_error(app, state.thumbnail_status, r.error(), true);
    });
}

std::expected<void, std::string> start_import(App& app, AppState& state, const std::string& path, bool refresh) {
    {
        auto guard = state.import_status.lock();
        if (!guard) return std::unexpected(std::string(kImportStatusUnavailable));
        if ((*guard)->running) return std::unexpected(std::string(kImportRunning));
        JobProgress& p = **guard;
        p = new_job_progress();
        p.running = true;
        p.root = path;
        p.message = std::string(kScanning);
        // Cleared under the lock: a cancel that arrives once "running" is visible is kept.
        state.import_cancel = false;
    }
    CatalogPaths paths = catalog_paths_of(state);
    // Counted before the task is posted, so that a waiting front end never sees a gap.
    auto busy = std::make_shared<App::BackgroundWork>(app);
    app.runtime().blocking([&app, &state, path, refresh, paths, busy] { import_job(app, state, path, refresh, paths); });
    auto copy = snapshot_progress(state.import_status);
    if (!copy) return std::unexpected(std::string(kImportStatusUnavailable));
    emit_progress(app, JobKind::import, *copy);
    return {};
}

std::expected<void, std::string> begin_thumbnail_backfill(App& app, AppState& state, const ThumbnailPassLimits& limits) {
    bool already = false;
    auto reset = state.thumbnail_status.with([&](JobProgress& p) {
        if (p.running) {
            already = true;
            return;
        }
        p = new_job_progress();
        p.running = true;
        p.message = kCheckingThumbnails;
        state.thumbnail_cancel.store(false);
    });
    if (!reset) return std::unexpected(std::string(kThumbnailStatusUnavailable));
    if (already) {
        state.thumbnail_rescan.store(true);
        return {};
    }
    auto copy = snapshot_progress(state.thumbnail_status);
    if (!copy) return std::unexpected(std::string(kThumbnailStatusUnavailable));
    emit_progress(app, JobKind::thumbnail, *copy);

    const CatalogPaths paths = catalog_paths_of(state);
    auto busy = std::make_shared<App::BackgroundWork>(app);
    (void)app.runtime().blocking([&app, &state, paths, limits, busy] {
        run_guarded(app, state.thumbnail_status, [&] {
            for (;;) {
                auto r = run_thumbnail_backfill(app, paths, state.thumbnail_status, state.thumbnail_cancel, limits);
                if (!r) (void)report_thumbnail_error(app, state.thumbnail_status, r.error(), true);
                if (state.thumbnail_cancel.load() || !state.thumbnail_rescan.exchange(false)) break;
                if (!restart_thumbnail_progress(app, state.thumbnail_status, true)) break;
                state.thumbnail_cancel.store(false);
            }
        });
    });
    return {};
}

std::expected<void, std::string> begin_analysis_backfill(App& app, AppState& state) {
    bool already = false;
    auto reset = state.analysis_status.with([&](JobProgress& p) {
        if (p.running) {
            already = true;
            return;
        }
        p = new_job_progress();
        p.running = true;
        p.message = "Suche fehlende Bildanalyse …";
        state.analysis_cancel.store(false);
    });
    if (!reset) return std::unexpected(std::string(kAnalysisUnavailable));
    if (already) return {};
    auto copy = snapshot_progress(state.analysis_status);
    if (!copy) return std::unexpected(std::string(kAnalysisUnavailable));
    emit_progress(app, JobKind::analysis, *copy);

    const std::filesystem::path catalog = state.catalog_path;
    auto busy = std::make_shared<App::BackgroundWork>(app);
    (void)app.runtime().blocking([&app, &state, catalog, busy] {
        run_guarded(app, state.analysis_status, [&] {
            auto r = run_analysis_pass(app, catalog, state.analysis_status, state.analysis_cancel);
            if (!r) (void)report_analysis_error(app, state.analysis_status, r.error(), true);
        });
    });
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
    {
        auto guard = state.import_status.lock();
        if (!guard) return std::unexpected(std::string(kImportStatusUnavailable));
        if ((*guard)->running) return {};
        JobProgress& p = **guard;
        p = new_job_progress();
        p.running = true;
        p.discovered = candidates->size();
        p.message = fmt::format("{} – 0 von {}", label, candidates->size());
        state.import_cancel = false;
    }
    if (auto copy = snapshot_progress(state.import_status)) emit_progress(app, JobKind::import, *copy);
    auto busy = std::make_shared<App::BackgroundWork>(app);
    app.runtime().blocking([&app, &state, catalog_file, list = std::move(*candidates), label, busy] {
        run_guarded(app, state.import_status, [&] {
            run_metadata_backfill(app, catalog_file, state.import_status, state.import_cancel, list, label);
        });
    });
    return {};
}

CatalogPaths catalog_paths_of(const AppState& state) {
    return {state.catalog_path, state.catalog_caches_dir, state.backups_dir};
}

}  // namespace lumarko
