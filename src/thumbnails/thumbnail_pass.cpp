// The thumbnail pass: one job after another, each rendered in a thread of its own that the pass
// waits for only up to a time limit; results, failures and hashes go into the catalogue.
#include <condition_variable>
#include <sys/statvfs.h>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "catalogue_data/catalogue_data.h"
#include "thumbnails/internal.h"
#include "base/counts.h"

namespace lumarko {

using namespace thumbnails_detail;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNothingToDoText = "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich";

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
    std::optional<Previewed<RenderOutcome>> result;
    bool ended = false;
    bool abandoned = false;
};

void thumbnail_pass_remove_quietly(const fs::path& p) {
    std::error_code ignored;
    if (!p.empty()) fs::remove(p, ignored);
}

fs::path automatic_name(const fs::path& final_path) {
    return final_path.parent_path() / (".automatic-" + new_uuid_v4() + ".jpg");
}

// Whether a folder's disk is read-only or all but full; a helper tool that could not write its
// picture there fails without saying why.
bool disk_is_short(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return false;
    constexpr unsigned long long kRoom = 1ull << 20;
    return (st.f_flag & ST_RDONLY) != 0 || static_cast<unsigned long long>(st.f_bavail) * st.f_frsize < kRoom;
}

// Only lasting failures of an unchanged file are written down; a full or read-only disk is no
// fault of the file, and the thumbnail is tried again once there is room. An audio file without
// a cover is written down too, so it is looked at again only when it changes.
void record_failure(SqlConnection& db, const ThumbnailJob& job, const PreviewError& error,
                    const std::optional<std::string>& fingerprint_before) {
    // A stop or a missing tool says nothing about the file itself.
    switch (error.kind) {
    case PreviewFailure::cancelled:
    case PreviewFailure::timed_out:
    case PreviewFailure::tool_missing:
    case PreviewFailure::storage: return;
    case PreviewFailure::lasting:
    case PreviewFailure::no_album_cover: break;
    }
    std::error_code ec;
    if (disk_is_short(fs::path(job.thumb_path).parent_path()) || disk_is_short(fs::temp_directory_path(ec))) return;
    if (!fingerprint_before) return;
    auto after = thumbnail_fingerprint(job.source_path);
    if (!after || *after != *fingerprint_before) return;
    (void)db.execute("INSERT INTO thumbnail_failures(asset_id, fingerprint, error, kind) VALUES(?1, ?2, ?3, ?4)\n"
                     "            ON CONFLICT(asset_id) DO UPDATE SET fingerprint=excluded.fingerprint, error=excluded.error,\n"
                     "            kind=excluded.kind",
                     sql_params(job.asset_id, *after, error.text, thumbnails_detail::stored_failure_kind(error.kind)));
}

ProgressResult report_nothing_to_do(JobContext& context, ProgressSlot& progress) {
    return update_progress(context, progress, true, [](JobProgress& p) {
        p.running = false;
        p.message = kNothingToDoText;
    });
}

ProgressResult report_started(JobContext& context, ProgressSlot& progress, std::string_view phase_message, std::uint64_t n) {
    return update_progress(context, progress, true, [&](JobProgress& p) {
        p.discovered = n;
        p.processed = p.imported = p.skipped = p.failed = 0;
        p.current_file.reset();
        p.current_asset_id.reset();
        p.message = fmt::format("{} – 0 von {}", phase_message, count_text(n));
    });
}

enum class JobEnd { made, skipped, failed };

ProgressResult report_job(JobContext& context, ProgressSlot& progress, std::string_view phase_message, std::uint64_t k,
                          std::uint64_t n, const ThumbnailJob& job, JobEnd end) {
    return update_progress(context, progress, true, [&](JobProgress& p) {
        if (end == JobEnd::made) ++p.imported;
        else if (end == JobEnd::skipped) ++p.skipped;
        else ++p.failed;
        p.processed = k;
        p.current_file = path_file_name(job.source_path);
        if (p.current_file) p.current_file = utf8_lossy(*p.current_file);
        p.message = fmt::format("{} – {} von {}", phase_message, count_text(k), count_text(n));
    });
}

ProgressResult report_finished(JobContext& context, ProgressSlot& progress, const std::atomic<bool>& cancel,
                               std::string_view done_message) {
    return update_progress(context, progress, true, [&](JobProgress& p) {
        p.running = false;
        p.current_file.reset();
        p.cancelled = cancel.load();
        p.message = p.cancelled ? std::string(kThumbnailPassCancelledText)
                                : fmt::format("{}: {} erzeugt, {} Fehler", done_message, count_text(p.imported), count_text(p.failed));
    });
}

// Where one job's render writes first, and for a PSD where its viewer preview goes.
struct JobFiles {
    bool psd = false;
    fs::path temp_thumb;
    fs::path preview;
    fs::path temp_preview;
};

std::expected<JobFiles, std::string> job_files(SqlConnection& db, const CatalogPaths& paths, const ThumbnailJob& job) {
    JobFiles files;
    files.psd = is_psd_path(job.source_path);
    files.temp_thumb = automatic_name(job.thumb_path);
    if (files.psd) {
        auto p = viewer_preview_path(db, paths, job.asset_id);
        if (!p) return std::unexpected(p.error());
        files.preview = *p;
        files.temp_preview = automatic_name(files.preview);
    }
    return files;
}

// Renders given up on that still run. Each is told to stop at once, but a decode or tool run
// may take a moment to notice; the pass waits before it leaves more than a few behind.
constexpr int kMaxLateRenders = 3;
std::mutex late_mutex;
std::condition_variable late_changed;
int late_renders = 0;  // guarded by late_mutex

// Waits until fewer than kMaxLateRenders late renders exist; false when the pass was cancelled.
bool wait_for_late_renders(const std::atomic<bool>& cancel) {
    std::unique_lock g(late_mutex);
    while (late_renders >= kMaxLateRenders) {
        if (cancel.load()) return false;
        late_changed.wait_for(g, std::chrono::milliseconds(20));
    }
    return true;
}

// Renders in a thread of its own and waits for it up to the limit. The thread gets a flag of its
// own: the pass's cancel reaches it through the wait, and an abandoned render is told to stop
// instead of working on unseen. It holds the background counter until it has ended, so a front
// end waiting for idle also waits for a late render, and the context joins it at its end.
Previewed<RenderOutcome> render_within(JobContext& context, const ThumbnailJob& job, const JobFiles& files,
                                       std::optional<worker::Prepared> prepared, std::chrono::milliseconds limit,
                                       const std::atomic<bool>& cancel) {
    if (!wait_for_late_renders(cancel)) return preview_cancelled();
    auto job_cancel = std::make_shared<std::atomic<bool>>(false);
    auto channel = std::make_shared<Channel>();
    auto busy = std::make_shared<JobContext::BackgroundWork>(context);
    context.threads().start([channel, job_cancel, busy, source = fs::path(job.source_path), files,
                             prepared = std::move(prepared)] {
        Previewed<RenderOutcome> outcome = preview_failure(PreviewFailure::lasting, std::string());
        Previewed<MediaSize> size = preview_failure(PreviewFailure::lasting, std::string());
        if (prepared) {
            // The file server's preview stands in for reading the file over the network.
            auto written = write_package_thumbnail(*prepared, files.temp_thumb);
            if (written) size = *written;
            else size = preview_failure(prepared->no_cover ? PreviewFailure::no_album_cover : PreviewFailure::lasting,
                                        written.error());
        } else {
            size = files.psd ? render_psd_previews_within(source, files.temp_thumb, files.temp_preview, job_cancel,
                                                          std::chrono::seconds(60))
                             : render_preview_jpeg_checked(source, files.temp_thumb, kThumbnailEdge, kThumbnailQuality,
                                                           job_cancel);
        }
        if (size) outcome = RenderOutcome{size->first, size->second, compute_visual_hashes(files.temp_thumb)};
        else outcome = std::unexpected(size.error());
        bool late = false;
        {
            std::lock_guard g(channel->m);
            late = channel->abandoned;
            if (late) {
                thumbnail_pass_remove_quietly(files.temp_thumb);
                thumbnail_pass_remove_quietly(files.temp_preview);
            } else {
                channel->result = std::move(outcome);
            }
            channel->ended = true;
            channel->cv.notify_all();
        }
        if (late) {
            std::lock_guard g(late_mutex);
            --late_renders;
            late_changed.notify_all();
        }
    });

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock g(channel->m);
    while (!channel->ended && std::chrono::steady_clock::now() < deadline) {
        if (cancel.load()) job_cancel->store(true);
        channel->cv.wait_for(g, std::chrono::milliseconds(20));
    }
    if (channel->result) return std::move(*channel->result);
    channel->abandoned = true;
    job_cancel->store(true);
    {
        std::lock_guard late_guard(late_mutex);
        ++late_renders;
    }
    return preview_failure(PreviewFailure::timed_out,
                           fmt::format("Vorschau nach {} Sekunden übersprungen",
                                       std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

// Puts a rendered thumbnail (and a PSD's viewer preview) in place and updates the row, or
// cleans up and remembers a render failure. A PSD's files and row change inside one write
// transaction, so a file deleted meanwhile gets no preview. Answers whether the thumbnail was
// made; only a failed transaction statement ends the pass.
std::expected<bool, std::string> store_outcome(SqlConnection& db, const ThumbnailJob& job, const JobFiles& files,
                                               const Previewed<RenderOutcome>& result, const std::atomic<bool>& cancel,
                                               const std::optional<std::string>& fingerprint_before) {
    std::optional<Transaction> tx;
    if (files.psd) {
        auto begun = Transaction::begin_immediate(db);
        if (!begun) return std::unexpected(sql_error_text(begun.error()));
        tx.emplace(std::move(*begun));
    }
    bool failed = !result;
    if (!failed && files.psd) {
        auto live = db.query_int(
            "SELECT EXISTS(SELECT 1 FROM assets WHERE id=?1 AND path=?2 AND trash_original_path IS NULL)",
            sql_params(job.asset_id, PathKey(job.source_path).text()));
        if (!live || *live == 0 || cancel.load()) failed = true;
        else {
            std::error_code ec;
            if (fs::exists(files.preview, ec)) fs::remove(files.temp_preview, ec);
            else fs::rename(files.temp_preview, files.preview, ec);
            if (ec) failed = true;
        }
    }
    bool made = false;
    if (!failed) {
        std::error_code ec;
        fs::rename(files.temp_thumb, job.thumb_path, ec);
        if (!ec) {
            auto row = install_thumbnail(db, job.asset_id, result->width, result->height, job.thumb_path,
                                         job.source_path);
            if (row) {
                (void)save_asset_analysis(db, job.asset_id, result->hashes);
                made = true;
            }
        }
    }
    if (!made) {
        thumbnail_pass_remove_quietly(files.temp_thumb);
        thumbnail_pass_remove_quietly(files.temp_preview);
        if (!result) record_failure(db, job, result.error(), fingerprint_before);
    }
    if (tx) {
        auto committed = tx->commit();
        if (!committed) return std::unexpected(sql_error_text(committed.error()));
    }
    return made;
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
    if (jobs.empty()) return report_nothing_to_do(context, progress);

    const std::uint64_t n = jobs.size();
    if (auto r = report_started(context, progress, phase_message, n); !r) return r;
    for (std::uint64_t k = 1; k <= n; ++k) {
        if (cancel.load()) break;
        const ThumbnailJob& job = jobs[k - 1];
        const auto fingerprint_before = thumbnail_fingerprint(job.source_path);
        auto files = job_files(db, paths, job);
        if (!files) return std::unexpected(files.error());
        auto prepared = read_remote_catalogue_entry(paths.cache_root, job.source_path);
        auto result = render_within(context, job, *files, std::move(prepared), files->psd ? limits.psd : limits.other,
                                    cancel);
        auto made = store_outcome(db, job, *files, result, cancel, fingerprint_before);
        if (!made) return std::unexpected(made.error());
        JobEnd end = *made ? JobEnd::made
                     : !result && is_missing_cover_error(job.source_path, result.error().kind) ? JobEnd::skipped
                                                                                                : JobEnd::failed;
        if (auto r = report_job(context, progress, phase_message, k, n, job, end); !r) return r;
    }
    if (auto r = report_finished(context, progress, cancel, done_message); !r) return r;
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
