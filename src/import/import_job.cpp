// The import command's work and the import job: start under the record's lock, stop the
// thumbnail pass and the image analysis, import the folder, then hand the thumbnail work on.
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/progress.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

constexpr std::string_view kImportStatusUnavailable = "Importstatus nicht verfügbar";
constexpr std::string_view kImportRunning = "Es läuft bereits ein Import";
constexpr std::string_view kScanning = "Ordner wird durchsucht …";
constexpr std::string_view kPreviewPhase = "Erzeuge Raster- und PSD-Viewer-Vorschauen";
constexpr std::string_view kPreviewsDone = "Vorschaubilder fertig";

}  // namespace

void import_job(App& app, AppState& state, std::string path, bool refresh, CatalogPaths paths) {
    App::BackgroundWork busy(app);
    if (auto stopped = stop_background_jobs_for_catalog_switch(app, state); !stopped) {
        (void)report_refresh_not_started(app, state.import_status, stopped.error(), true);
        return;
    }
    auto jobs = run_folder_import(path, refresh, app, paths, state.import_status, state.import_cancel);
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
    if (auto r = generate_thumbnails(app, *db, paths, state.thumbnail_status, state.thumbnail_cancel, *jobs,
                                     kPreviewPhase, kPreviewsDone);
        !r)
        (void)report_thumbnail_error(app, state.thumbnail_status, r.error(), true);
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
    }
    state.import_cancel = false;
    CatalogPaths paths = catalog_paths_of(state);
    // Counted before the task is posted, so that a waiting front end never sees a gap.
    auto busy = std::make_shared<App::BackgroundWork>(app);
    app.runtime().blocking([&app, &state, path, refresh, paths, busy] { import_job(app, state, path, refresh, paths); });
    auto copy = snapshot_progress(state.import_status);
    if (!copy) return std::unexpected(std::string(kImportStatusUnavailable));
    emit_progress(app, JobKind::import, *copy);
    return {};
}

}  // namespace lumarko
