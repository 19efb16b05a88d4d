// The image analysis pass: visual hashes for every thumbnail that has no current ones.
#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/progress.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

constexpr std::string_view kAnalysisUnavailable = "Analysestatus nicht verfügbar";
constexpr std::string_view kAnalysisCancelled = "Analyse abgebrochen – bisherige Ergebnisse wurden gespeichert";
constexpr std::uint64_t kEventEvery = 50;

}  // namespace

std::expected<void, std::string> run_analysis_pass(App& app, const std::filesystem::path& catalog, ProgressSlot& progress,
                                                   const std::atomic<bool>& cancel) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto rows = collect_similarity_candidates(*db, kVisualHashVersion);
    if (!rows) return std::unexpected(sql_error_text(rows.error()));

    if (rows->empty()) {
        auto r = update_progress(app, progress, true, [](JobProgress& p) {
            p.running = false;
            p.message = "Bildanalysen aktuell";
        });
        if (!r) return std::unexpected(r.error());
        return {};
    }
    const std::uint64_t total = rows->size();
    auto started = update_progress(app, progress, true, [&](JobProgress& p) {
        p.discovered = total;
        p.processed = p.imported = p.skipped = p.failed = 0;
        p.current_file.reset();
        p.message = fmt::format("Berechne Bildähnlichkeiten – 0 von {}", total);
    });
    if (!started) return std::unexpected(started.error());

    for (std::uint64_t n = 1; n <= total; ++n) {
        const SimilarityCandidate& row = (*rows)[n - 1];
        if (cancel.load()) {
            auto r = update_progress(app, progress, true, [](JobProgress& p) {
                p.cancelled = true;
                p.message = kAnalysisCancelled;
            });
            if (!r) return std::unexpected(r.error());
            break;
        }
        auto current = update_progress(app, progress, false, [&](JobProgress& p) {
            p.current_file = row.filename;
            p.current_asset_id = row.id;
            p.message = fmt::format("Berechne Bildähnlichkeiten – {} von {}", n, p.discovered);
        });
        if (!current) return std::unexpected(current.error());
        auto hashes = compute_visual_hashes(row.thumb_path);
        auto saved = save_asset_analysis(*db, row.id, hashes);
        if (!saved) return std::unexpected(saved.error());
        auto done = update_progress(app, progress, n % kEventEvery == 0, [&](JobProgress& p) {
            p.processed = n;
            if (hashes) ++p.imported;
            else ++p.failed;
            p.message = fmt::format("Berechne Bildähnlichkeiten – {} von {}", n, p.discovered);
        });
        if (!done) return std::unexpected(done.error());
    }

    auto ended = update_progress(app, progress, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.current_asset_id.reset();
        p.cancelled = cancel.load();
        p.message = p.cancelled ? std::string(kAnalysisCancelled)
                                : fmt::format("Bildanalyse fertig: {} Hashes, {} Fehler", p.imported, p.failed);
    });
    if (!ended) return std::unexpected(ended.error());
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
    });
    if (!reset) return std::unexpected(std::string(kAnalysisUnavailable));
    if (already) return {};
    state.analysis_cancel.store(false);
    auto copy = snapshot_progress(state.analysis_status);
    if (!copy) return std::unexpected(std::string(kAnalysisUnavailable));
    emit_progress(app, JobKind::analysis, *copy);

    const std::filesystem::path catalog = state.catalog_path;
    auto busy = std::make_shared<App::BackgroundWork>(app);
    (void)app.runtime().blocking([&app, &state, catalog, busy] {
        auto r = run_analysis_pass(app, catalog, state.analysis_status, state.analysis_cancel);
        if (!r) (void)report_analysis_error(app, state.analysis_status, r.error(), true);
    });
    return {};
}

}  // namespace lumarko
