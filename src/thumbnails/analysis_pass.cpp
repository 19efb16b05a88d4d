// The image analysis pass: visual hashes for every thumbnail that has no current ones.
#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "thumbnails/catalogue_reads.h"
#include "thumbnails/thumbnails.h"
#include "base/counts.h"

namespace lumarko {

namespace {

constexpr std::string_view kAnalysisCancelled = "Analyse abgebrochen – bisherige Ergebnisse wurden gespeichert";
// With 120 rows the update after each saved row passes true at n = 50 and 100 only; the last 20
// are covered by the closing update, which passes true as well.
constexpr std::uint64_t kEventEvery = 50;

}  // namespace

// Works through the candidates in one loop and saves each result before taking the next, so a
// cancel or an error loses none of the rows already done. A thumbnail that yields no hashes is
// counted as failed and the loop goes on; a failed save or progress update ends the pass with its
// error.
std::expected<void, std::string> run_analysis_pass(JobContext& context, const std::filesystem::path& catalog, ProgressSlot& progress,
                                                   const std::atomic<bool>& cancel) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto rows = collect_similarity_candidates(*db, kVisualHashVersion);
    if (!rows) return std::unexpected(sql_error_text(rows.error()));

    if (rows->empty()) {
        auto r = update_progress(context, progress, true, [](JobProgress& p) {
            p.running = false;
            p.message = "Bildanalysen aktuell";
        });
        if (!r) return std::unexpected(r.error());
        return {};
    }
    const std::uint64_t total = rows->size();
    // The loop adds to imported and failed instead of setting them, so both must start from zero
    // here.
    auto started = update_progress(context, progress, true, [&](JobProgress& p) {
        p.discovered = total;
        p.processed = p.imported = p.skipped = p.failed = 0;
        p.current_file.reset();
        p.message = fmt::format("Berechne Bildähnlichkeiten – 0 von {}", count_text(total));
    });
    if (!started) return std::unexpected(started.error());

    // n counts from 1 so that the message names the row in work; the row itself is at n - 1.
    for (std::uint64_t n = 1; n <= total; ++n) {
        const SimilarityCandidate& row = (*rows)[n - 1];
        // Read once for each row before its work starts: a row under way is still finished and
        // saved. The break leads to the closing update, which clears running.
        if (cancel.load()) {
            auto r = update_progress(context, progress, true, [](JobProgress& p) {
                p.cancelled = true;
                p.message = kAnalysisCancelled;
            });
            if (!r) return std::unexpected(r.error());
            break;
        }
        auto current = update_progress(context, progress, false, [&](JobProgress& p) {
            p.current_file = row.filename;
            p.current_asset_id = row.id;
            p.message = fmt::format("Berechne Bildähnlichkeiten – {} von {}", count_text(n), count_text(p.discovered));
        });
        if (!current) return std::unexpected(current.error());
        auto hashes = compute_visual_hashes(row.thumb_path);
        auto saved = save_asset_analysis(*db, row.id, hashes);
        if (!saved) return std::unexpected(saved.error());
        auto done = update_progress(context, progress, n % kEventEvery == 0, [&](JobProgress& p) {
            p.processed = n;
            if (hashes) ++p.imported;
            else ++p.failed;
            p.message = fmt::format("Berechne Bildähnlichkeiten – {} von {}", count_text(n), count_text(p.discovered));
        });
        if (!done) return std::unexpected(done.error());
    }

    // Reached after the last row and after a cancel. The flag is read again, so a cancel that
    // arrives during the last row is reported as one, though every row was done.
    auto ended = update_progress(context, progress, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.current_asset_id.reset();
        p.cancelled = cancel.load();
        p.message = p.cancelled ? std::string(kAnalysisCancelled)
                                : fmt::format("Bildanalyse fertig: {}, {} Fehler", count_of(p.imported, "Hash", "Hashes"), count_text(p.failed));
    });
    if (!ended) return std::unexpected(ended.error());
    return {};
}

}  // namespace lumarko
