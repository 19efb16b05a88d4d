// One folder import: the root row, the pruned walk, the direct subfolders, and the new files
// catalogued in batches of 1000 inside "BEGIN IMMEDIATE" transactions.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "import/import.h"
#include "import/import_steps.h"
#include "import/walk.h"
#include "base/job_context.h"
#include "base/progress.h"
#include "thumbnails/thumbnails.h"

namespace lumarko {

namespace {

constexpr std::size_t kBatchSize = 1000;
// Metadata readers working at once; most of their time is spent waiting for FFprobe.
constexpr std::size_t kMaxReaders = 4;
constexpr std::string_view kRootReady = "Ordner angelegt – Dateien werden ermittelt …";
constexpr std::string_view kUnnamed = "Unbenannt";

void emit_catalog_changed(JobContext& context) { context.emit("catalog-changed", "null"); }

std::expected<std::vector<std::string>, std::string> read_texts(SqlConnection& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return std::unexpected(sql_error_text(st.error()));
    std::vector<std::string> out;
    while (true) {
        auto more = st->step();
        if (!more) return std::unexpected(sql_error_text(more.error()));
        if (!*more) break;
        auto t = st->text(0);
        if (!t) return std::unexpected(sql_error_text(t.error()));
        out.push_back(std::move(*t));
    }
    return out;
}

std::string progress_file_name(const std::string& path) {
    auto name = path_final_name(path);
    if (name && is_valid_utf8(*name)) return std::string(*name);
    return std::string(kUnnamed);
}

// Counters of the file loop, kept on the record under its lock.
enum class Count { imported, skipped, failed, none };

}  // namespace

std::expected<std::vector<ThumbnailJob>, std::string> run_folder_import(
    const std::string& folder_as_sent, bool refresh, JobContext& context, const CatalogPaths& paths, ProgressSlot& progress,
    const std::atomic<bool>& cancel) {
    // A poisoned record ends the job; the caller cannot report on it any more.
    auto check = [](ProgressResult r) -> std::expected<void, std::string> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
#define LK_PROGRESS(expr) \
    do { if (auto lk_r_ = check(expr); !lk_r_) return std::unexpected(lk_r_.error()); } while (0)

    if (!is_valid_utf8(folder_as_sent))
        return std::unexpected(fmt::format("Ordnerpfad ist kein gültiger UTF-8-Text: {}", utf8_lossy(folder_as_sent)));
    // ".." is resolved first, so the walk, the stored paths and every containment test agree.
    const std::string folder = resolve_dot_dot(folder_as_sent);
    std::string key = normalize_path_slashes(folder);
    auto opened = open_catalog_connection(paths.catalog_file);
    if (!opened) return std::unexpected(opened.error());
    CatalogConnection& db = *opened;

    std::int64_t root_id = 0;
    if (refresh) {
        if (auto r = db.execute("DELETE FROM excluded_folders WHERE path=?1 AND EXISTS "
                                "(SELECT 1 FROM catalog_folders WHERE catalog_folders.path=?1)",
                                sql_params(key));
            !r)
            return std::unexpected(sql_error_text(r.error()));
        auto root = root_for_folder(db, folder);
        if (!root) return std::unexpected(root.error());
        root_id = *root;
    } else {
        auto name = path_final_name(key);
        std::string display = name && is_valid_utf8(*name) ? std::string(*name) : folder;
        if (auto r = db.execute("INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, ?2, ?3) "
                                "ON CONFLICT(path) DO UPDATE SET display_name=excluded.display_name, "
                                "last_scan_at=excluded.last_scan_at",
                                sql_params(key, display, now_unix_seconds()));
            !r)
            return std::unexpected(sql_error_text(r.error()));
        auto id = db.query_int("SELECT id FROM roots WHERE path=?1", sql_params(key));
        if (!id) return std::unexpected(sql_error_text(id.error()));
        root_id = *id;
    }
    LK_PROGRESS(update_progress(context, progress, true, [](JobProgress& p) { p.message = std::string(kRootReady); }));
    emit_catalog_changed(context);

    auto excluded = read_texts(db, "SELECT path FROM excluded_folders");
    if (!excluded) return std::unexpected(excluded.error());
    std::unordered_set<std::string> known;
    if (refresh) {
        auto stored = load_known_asset_paths(db);
        if (!stored) return std::unexpected(stored.error());
        for (const auto& p : *stored) known.insert(normalize_path_slashes(p));
    }

    std::optional<std::string> fatal;
    auto found = walk_media_files(folder, *excluded, cancel, [&](std::size_t n) {
        if (n % 100 == 0 && !fatal)
            if (auto r = report_import_scan_count(context, progress, n); !r) fatal = r.error();
    });
    if (fatal) return std::unexpected(*fatal);
    LK_PROGRESS(report_import_scan_done(context, progress, found.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));

    std::vector<std::string> registered;
    {
        std::int64_t now = now_unix_seconds();
        // A folder that cannot be listed registers nothing and announces nothing.
        auto subfolders = list_direct_subfolders(folder, *excluded);
        for (const auto& sub : subfolders.value_or(std::vector<std::string>{})) {
            if (!is_valid_utf8(sub)) continue;  // never stored
            std::string sub_key = normalize_path_slashes(sub);
            if (auto r = db.execute("INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)",
                                    sql_params(sub_key, now));
                !r)
                return std::unexpected(sql_error_text(r.error()));
            registered.push_back(std::move(sub_key));
        }
        if (subfolders) emit_catalog_changed(context);
    }

    std::vector<const std::string*> new_files;
    new_files.reserve(found.size());
    for (const auto& f : found)
        if (!refresh || !known.contains(normalize_path_slashes(f))) new_files.push_back(&f);
    LK_PROGRESS(report_import_new_files(context, progress, found.size(), new_files.size()));

    // The file server prepares catalogue data with subsystem 14; until then it has nothing to do.
    std::vector<std::pair<std::string, std::string>> server_failures;

    std::vector<ThumbnailJob> jobs;
    const std::size_t total = new_files.size();
    const std::size_t step = std::max<std::size_t>(1, (total + 199) / 200);
    auto count = [&](Count c) -> ProgressResult {
        if (c == Count::none) return {};
        return update_progress(context, progress, false, [c](JobProgress& p) {
            if (c == Count::imported) ++p.imported;
            else if (c == Count::skipped) ++p.skipped;
            else ++p.failed;
        });
    };

    // Progress of the file loop, in the order files finish; serialised so "processed" only grows.
    std::mutex report_mutex;
    std::size_t reported = 0;
    auto report_file = [&](const std::string& path) -> ProgressResult {
        std::lock_guard g(report_mutex);
        std::size_t n = reported++;
        bool emit = n == 0 || (n + 1) % step == 0 || n + 1 == total;
        return report_import_file_progress(context, progress, n, progress_file_name(path), emit);
    };

    // Each batch is gathered first (file facts, then the metadata readers with their child
    // processes, several files at a time) with no write lock held, and then written in one short
    // transaction, so other writers never wait for a probe.
    bool cancelled = false;
    const std::size_t readers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxReaders);
    for (std::size_t batch = 0; batch < total && !cancelled; batch += kBatchSize) {
        const std::size_t end = std::min(total, batch + kBatchSize);
        std::vector<PreparedImport> ready;
        for (std::size_t n = batch; n < end; ++n) {
            if (cancel.load()) {
                cancelled = true;
                break;
            }
            const std::string& path = *new_files[n];
            PrepareResult pr = prepare_file_facts(db, path);
            if (pr.outcome) {
                LK_PROGRESS(report_file(path));
                LK_PROGRESS(count(pr.outcome->kind == ImportOutcome::Kind::failed ? Count::failed : Count::skipped));
                continue;
            }
            ready.push_back(std::move(pr.prepared));
        }

        std::vector<char> read(ready.size(), 0);
        std::atomic<std::size_t> next{0};
        std::mutex error_mutex;
        std::optional<std::string> worker_error;
        auto work = [&] {
            while (true) {
                std::size_t i = next++;
                if (i >= ready.size() || cancel.load()) return;
                {
                    std::lock_guard g(error_mutex);
                    if (worker_error) return;
                }
                read_file_metadata(ready[i], nullptr);
                read[i] = 1;
                if (auto r = report_file(ready[i].path); !r) {
                    std::lock_guard g(error_mutex);
                    worker_error = r.error();
                    return;
                }
            }
        };
        {
            std::vector<std::thread> pool;
            for (std::size_t t = 1; t < std::min(readers, ready.size()); ++t) pool.emplace_back(work);
            work();
            for (auto& t : pool) t.join();
        }
        if (worker_error) return std::unexpected(*worker_error);
        if (cancel.load() && std::find(read.begin(), read.end(), 0) != read.end()) cancelled = true;

        std::vector<ThumbnailJob> batch_jobs;
        if (std::find(read.begin(), read.end(), 1) != read.end()) {
            auto tx = Transaction::begin_immediate(db);
            if (!tx) return std::unexpected(sql_error_text(tx.error()));
            for (std::size_t i = 0; i < ready.size(); ++i) {
                if (!read[i]) continue;
                ImportOutcome outcome = write_file_import(db, paths, root_id, ready[i]);
                switch (outcome.kind) {
                case ImportOutcome::Kind::failed: LK_PROGRESS(count(Count::failed)); break;
                case ImportOutcome::Kind::unchanged: LK_PROGRESS(count(Count::skipped)); break;
                case ImportOutcome::Kind::imported:
                    LK_PROGRESS(count(outcome.job.is_new ? Count::imported : Count::none));
                    batch_jobs.push_back(std::move(outcome.job));
                    break;
                }
            }
            if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
        }
        for (auto& j : batch_jobs) jobs.push_back(std::move(j));
    }
    if (cancelled) LK_PROGRESS(report_import_cancelled(context, progress));

    if (!cancel.load()) {
        // A registered folder holds media when it is a leading part of some found file's key.
        std::unordered_set<std::string> pending(registered.begin(), registered.end());
        for (const auto& f : found) {
            if (pending.empty()) break;
            std::string k = normalize_path_slashes(f);
            for (auto slash = k.find('/', 1); slash != std::string::npos; slash = k.find('/', slash + 1))
                if (pending.erase(k.substr(0, slash))) break;
        }
        for (const auto& sub : registered) {
            if (!pending.contains(sub)) continue;
            if (auto r = db.execute("DELETE FROM catalog_folders WHERE path=?1", sql_params(sub)); !r)
                return std::unexpected(sql_error_text(r.error()));
        }
    }
    // Catalogued PSD files whose thumbnail or viewer preview is missing join the pass too.
    if (!cancel.load()) {
        std::unordered_set<std::int64_t> queued;
        for (const auto& j : jobs) queued.insert(j.asset_id);
        for (const auto& f : found) {
            if (cancel.load()) break;
            if (!is_psd_path(f)) continue;
            auto target = thumbnail_target_for_path(db, paths, f);
            if (!target) return std::unexpected(target.error());
            if (*target && queued.insert((*target)->asset_id).second) jobs.push_back(std::move(**target));
        }
    }
    emit_catalog_changed(context);
    if (auto r = db.execute("UPDATE roots SET last_scan_at=?1 WHERE id=?2", sql_params(now_unix_seconds(), root_id));
        !r)
        return std::unexpected(sql_error_text(r.error()));

    LK_PROGRESS(report_import_finished(context, progress, cancel, jobs.size()));
    if (!server_failures.empty()) LK_PROGRESS(append_import_server_note(context, progress, server_failures.front().second));
#undef LK_PROGRESS
    return jobs;
}

}  // namespace lumarko
