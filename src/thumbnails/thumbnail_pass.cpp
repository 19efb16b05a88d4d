// The thumbnail pass: one job after another, each rendered in a thread of its own that the pass
// waits for only up to a time limit; results, failures and hashes go into the catalogue.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "thumbnails/internal.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToDoText = "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich";
constexpr std::string_view kPassCancelledText = "Thumbnail-Erzeugung abgebrochen – bisherige Ergebnisse wurden gespeichert";
constexpr std::string_view kPsdGoneText = "PSD-Vorschauerzeugung abgebrochen – Datei entfernt oder Auftrag beendet";

struct RenderOutcome {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::expected<VisualHashes, std::string> hashes = std::unexpected(std::string());
};

// The one-message channel between the pass and a render thread. Whoever comes second cleans up:
// a late render thread finds `abandoned` and deletes its own temporary files.
struct Channel {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::expected<RenderOutcome, std::string>> result;
    bool ended = false;
    bool abandoned = false;
};

void remove_quietly(const fs::path& p) {
    std::error_code ignored;
    if (!p.empty()) fs::remove(p, ignored);
}

fs::path automatic_name(const fs::path& final_path) {
    return final_path.parent_path() / (".automatic-" + new_uuid_v4() + ".jpg");
}

bool is_missing_cover(const std::string& source, std::string_view error) {
    return is_audio_path(source) && error == kNoAlbumCoverText;
}

// Algorithm of remembering: only lasting failures of an unchanged file are written down.
void record_failure(SqlConnection& db, const ThumbnailJob& job, const std::string& error,
                    const std::optional<std::string>& fingerprint_before) {
    if (is_missing_cover(job.source_path, error)) {
        (void)db.execute("DELETE FROM thumbnail_failures WHERE asset_id=?1", sql_params(job.asset_id));
        return;
    }
    for (std::string_view transient : {"abgebrochen", "Sekunden", "nicht installiert"})
        if (error.find(transient) != std::string::npos) return;
    if (!fingerprint_before) return;
    auto after = thumbnail_fingerprint(job.source_path);
    if (!after || *after != *fingerprint_before) return;
    (void)db.execute("INSERT INTO thumbnail_failures(asset_id, fingerprint, error) VALUES(?1, ?2, ?3)\n"
                     "            ON CONFLICT(asset_id) DO UPDATE SET fingerprint=excluded.fingerprint, error=excluded.error",
                     sql_params(job.asset_id, *after, error));
}

}  // namespace

std::expected<void, std::string> generate_thumbnails_with(JobContext& context, SqlConnection& db, const CatalogPaths& paths,
                                                          ProgressSlot& progress, const std::atomic<bool>& cancel,
                                                          const std::vector<ThumbnailJob>& all_jobs,
                                                          std::string_view phase_message, std::string_view done_message,
                                                          const ThumbnailPassLimits& limits) {
    std::vector<ThumbnailJob> jobs;
    for (const auto& job : all_jobs)
        if (thumbnail_attempt_due(db, job.asset_id, job.source_path)) jobs.push_back(job);

    if (jobs.empty()) {
        auto r = update_progress(context, progress, true, [](JobProgress& p) {
            p.running = false;
            p.message = kNothingToDoText;
        });
        if (!r) return std::unexpected(r.error());
        return {};
    }
    const std::uint64_t n = jobs.size();
    auto started = update_progress(context, progress, true, [&](JobProgress& p) {
        p.discovered = n;
        p.processed = p.imported = p.skipped = p.failed = 0;
        p.current_file.reset();
        p.current_asset_id.reset();
        p.message = fmt::format("{} – 0 von {}", phase_message, n);
    });
    if (!started) return std::unexpected(started.error());

    for (std::uint64_t k = 1; k <= n; ++k) {
        if (cancel.load()) break;
        const ThumbnailJob& job = jobs[k - 1];
        const bool psd = is_psd_path(job.source_path);
        const auto fingerprint_before = thumbnail_fingerprint(job.source_path);
        const fs::path temp_thumb = automatic_name(job.thumb_path);
        fs::path preview, temp_preview;
        if (psd) {
            auto p = viewer_preview_path(db, paths, job.asset_id);
            if (!p) return std::unexpected(p.error());
            preview = *p;
            temp_preview = automatic_name(preview);
        }

        // The render thread gets a flag of its own: the pass's cancel reaches it through the wait
        // below, and an abandoned render is told to stop instead of working on unseen.
        auto job_cancel = std::make_shared<std::atomic<bool>>(false);
        auto channel = std::make_shared<Channel>();
        std::thread([channel, job_cancel, source = fs::path(job.source_path), temp_thumb, temp_preview, psd] {
            std::expected<RenderOutcome, std::string> outcome = std::unexpected(std::string());
            auto size = psd ? render_psd_previews(source, temp_thumb, temp_preview, job_cancel)
                            : render_preview_jpeg(source, temp_thumb, kThumbnailEdge, kThumbnailQuality, job_cancel);
            if (size) outcome = RenderOutcome{size->first, size->second, compute_visual_hashes(temp_thumb)};
            else outcome = std::unexpected(size.error());
            std::lock_guard g(channel->m);
            if (channel->abandoned) {
                remove_quietly(temp_thumb);
                remove_quietly(temp_preview);
            } else {
                channel->result = std::move(outcome);
            }
            channel->ended = true;
            channel->cv.notify_all();
        }).detach();

        const auto limit = psd ? limits.psd : limits.other;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::optional<std::expected<RenderOutcome, std::string>> result;
        {
            std::unique_lock g(channel->m);
            while (!channel->ended && std::chrono::steady_clock::now() < deadline) {
                if (cancel.load()) job_cancel->store(true);
                channel->cv.wait_for(g, std::chrono::milliseconds(20));
            }
            if (channel->result) result = std::move(channel->result);
            else {
                channel->abandoned = true;
                job_cancel->store(true);
            }
        }
        if (!result)
            result = std::unexpected(fmt::format("Vorschau nach {} Sekunden übersprungen",
                                                 std::chrono::duration_cast<std::chrono::seconds>(limit).count()));

        std::optional<Transaction> tx;
        if (psd) {
            auto begun = Transaction::begin_immediate(db);
            if (!begun) return std::unexpected(sql_error_text(begun.error()));
            tx.emplace(std::move(*begun));
        }
        std::optional<std::string> error;
        if (!*result) error = result->error();
        if (!error && psd) {
            auto live = db.query_int(
                "SELECT EXISTS(SELECT 1 FROM assets WHERE id=?1 AND path=?2 AND trash_original_path IS NULL)",
                sql_params(job.asset_id, normalize_path_slashes(job.source_path)));
            if (!live) error = sql_error_text(live.error());
            else if (*live == 0 || cancel.load()) error = std::string(kPsdGoneText);
            else {
                std::error_code ec;
                if (fs::exists(preview, ec)) fs::remove(temp_preview, ec);
                else fs::rename(temp_preview, preview, ec);
                if (ec) error = system_error_text(ec.value());
            }
        }
        bool made = false;
        if (!error) {
            std::error_code ec;
            fs::rename(temp_thumb, job.thumb_path, ec);
            if (ec) error = system_error_text(ec.value());
            else {
                auto row = db.execute(
                    "UPDATE assets SET width=?1, height=?2, thumb_path=?3, thumbnail_version=?4 WHERE id=?5",
                    sql_params(static_cast<std::int64_t>((*result)->width), static_cast<std::int64_t>((*result)->height),
                               job.thumb_path, static_cast<std::int64_t>(thumbnail_version_for_path(job.source_path)),
                               job.asset_id));
                if (!row) error = sql_error_text(row.error());
                else {
                    (void)db.execute("DELETE FROM thumbnail_failures WHERE asset_id=?1", sql_params(job.asset_id));
                    (void)save_asset_analysis(db, job.asset_id, (*result)->hashes);
                    made = true;
                }
            }
        }
        if (!made) {
            remove_quietly(temp_thumb);
            remove_quietly(temp_preview);
            if (!*result) record_failure(db, job, result->error(), fingerprint_before);
        }
        if (tx) {
            auto committed = tx->commit();
            if (!committed) return std::unexpected(sql_error_text(committed.error()));
        }
        const bool skipped = !made && error && is_missing_cover(job.source_path, *error);
        auto stepped = update_progress(context, progress, true, [&](JobProgress& p) {
            if (made) ++p.imported;
            else if (skipped) ++p.skipped;
            else ++p.failed;
            p.processed = k;
            p.current_file = path_file_name(job.source_path);
            if (p.current_file) p.current_file = utf8_lossy(*p.current_file);
            p.message = fmt::format("{} – {} von {}", phase_message, k, n);
        });
        if (!stepped) return std::unexpected(stepped.error());
    }

    auto ended = update_progress(context, progress, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.cancelled = cancel.load();
        p.message = p.cancelled ? std::string(kPassCancelledText)
                                : fmt::format("{}: {} erzeugt, {} Fehler", done_message, p.imported, p.failed);
    });
    if (!ended) return std::unexpected(ended.error());
    context.emit("catalog-changed", "null");
    return {};
}

std::expected<void, std::string> generate_thumbnails(JobContext& context, SqlConnection& db, const CatalogPaths& paths,
                                                     ProgressSlot& progress, const std::atomic<bool>& cancel,
                                                     const std::vector<ThumbnailJob>& jobs,
                                                     std::string_view phase_message, std::string_view done_message) {
    return generate_thumbnails_with(context, db, paths, progress, cancel, jobs, phase_message, done_message,
                                    ThumbnailPassLimits{});
}

}  // namespace lumarko
