// One folder import: the root row, the pruned walk, the direct subfolders, and the new files
// catalogued in batches of 1000 inside "BEGIN IMMEDIATE" transactions.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "catalogue/catalogue.h"
#include "import/catalogue_reads.h"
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

using Step = std::expected<void, std::string>;

// A statement's outcome as the run reports it; the number of changed rows is not needed.
template <class T>
Step sql_step(const SqlResult<T>& r) {
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

// The root row: the folder's own in a first import (updated in place when it exists), the
// enclosing one in a refresh, which also lifts the folder's own exclusion.
std::expected<std::int64_t, std::string> resolve_root(SqlConnection& db, const std::string& folder,
                                                      const std::string& key, bool refresh) {
    if (refresh) {
        if (auto r = sql_step(db.execute("DELETE FROM excluded_folders WHERE path=?1 AND EXISTS "
                                         "(SELECT 1 FROM catalog_folders WHERE catalog_folders.path=?1)",
                                         sql_params(key)));
            !r)
            return std::unexpected(r.error());
        return root_for_folder(db, folder);
    }
    auto name = path_final_name(key);
    std::string display = name && is_valid_utf8(*name) ? std::string(*name) : folder;
    if (auto r = sql_step(db.execute("INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, ?2, ?3) "
                                     "ON CONFLICT(path) DO UPDATE SET display_name=excluded.display_name, "
                                     "last_scan_at=excluded.last_scan_at",
                                     sql_params(key, display, now_unix_seconds())));
        !r)
        return std::unexpected(r.error());
    auto id = db.query_int("SELECT id FROM roots WHERE path=?1", sql_params(key));
    if (!id) return std::unexpected(sql_error_text(id.error()));
    return *id;
}

// The rows already catalogued, by key; only a refresh sets known files aside.
std::expected<std::unordered_map<std::string, KnownFileState>, std::string> known_files(SqlConnection& db, bool refresh) {
    std::unordered_map<std::string, KnownFileState> known;
    if (!refresh) return known;
    auto stored = load_known_asset_files(db);
    if (!stored) return std::unexpected(stored.error());
    for (auto& [p, state] : *stored) known.insert_or_assign(p, state);
    return known;
}

// A known file is read again when its size or modification time left its row behind; one that
// cannot be looked at is read too, so the import reports why.
bool known_file_changed(const std::string& path, const KnownFileState& row) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return true;
    const auto modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return static_cast<std::int64_t>(st.st_size) != row.file_size || modified != row.modified_at;
}

std::expected<std::vector<std::string>, std::string> walk(JobContext& context, ProgressSlot& progress, const std::string& folder,
                                                          const std::vector<std::string>& excluded,
                                                          const std::atomic<bool>& cancel, UnreadableEntries& unreadable) {
    std::optional<std::string> fatal;
    auto found = walk_media_files(
        folder, excluded, cancel,
        [&](std::size_t n) {
            if (n % 100 == 0 && !fatal)
                if (auto r = report_import_scan_count(context, progress, n); !r) fatal = r.error();
        },
        &unreadable);
    if (fatal) return std::unexpected(*fatal);
    if (auto r = report_import_scan_done(context, progress, found.size()); !r) return std::unexpected(r.error());
    // The page shows the walk's total for a moment before the count of new files replaces it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    return found;
}

// Registers the folder's direct subfolders; answers their keys. A folder that cannot be listed
// registers nothing and announces nothing.
std::expected<std::vector<std::string>, std::string> register_subfolders(JobContext& context, SqlConnection& db,
                                                                         const std::string& folder,
                                                                         const std::vector<std::string>& excluded) {
    std::vector<std::string> registered;
    const std::int64_t now = now_unix_seconds();
    auto subfolders = list_direct_subfolders(folder, excluded);
    for (const auto& sub : subfolders.value_or(std::vector<std::string>{})) {
        if (!is_valid_utf8(sub)) continue;  // never stored
        std::string sub_key = sub;  // the walk joins names to the folder's key
        if (auto r = sql_step(db.execute("INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)",
                                         sql_params(sub_key, now)));
            !r)
            return std::unexpected(r.error());
        registered.push_back(std::move(sub_key));
    }
    if (subfolders) emit_catalog_changed(context);
    return registered;
}

// Counters of the file loop, kept on the record under its lock.
enum class Count { imported, skipped, failed, none };

// Progress of the file loop, in the order files finish; serialised so "processed" only grows.
class FileProgress {
public:
    FileProgress(JobContext& context, ProgressSlot& progress, std::size_t total)
        : context_(context), progress_(progress), total_(total), step_(std::max<std::size_t>(1, (total + 199) / 200)) {}

    ProgressResult count(Count c) {
        if (c == Count::none) return {};
        return update_progress(context_, progress_, false, [c](JobProgress& p) {
            if (c == Count::imported) ++p.imported;
            else if (c == Count::skipped) ++p.skipped;
            else ++p.failed;
        });
    }

    ProgressResult file_done(const std::string& path) {
        std::lock_guard g(mutex_);
        std::size_t n = reported_++;
        bool emit = n == 0 || (n + 1) % step_ == 0 || n + 1 == total_;
        return report_import_file_progress(context_, progress_, n, progress_file_name(path), emit);
    }

private:
    JobContext& context_;
    ProgressSlot& progress_;
    const std::size_t total_;
    const std::size_t step_;
    std::mutex mutex_;
    std::size_t reported_ = 0;
};

// The quick file facts of one batch; files whose outcome they already settle are counted here.
struct Gathered {
    std::vector<PreparedImport> ready;
    bool cancelled = false;
};
std::expected<Gathered, std::string> gather_batch(SqlConnection& db, const CatalogPaths& paths,
                                                  std::span<const std::string* const> files,
                                                  const CatalogueFailures& server_failures, FileProgress& fp,
                                                  const std::atomic<bool>& cancel) {
    Gathered g;
    AssetImportStateRead lookup;
    for (const std::string* path : files) {
        if (cancel.load()) {
            g.cancelled = true;
            break;
        }
        // The file server's failure stands for the file: it is not imported.
        if (server_failures.contains(*path)) {
            if (auto r = fp.file_done(*path); !r) return std::unexpected(r.error());
            if (auto r = fp.count(Count::failed); !r) return std::unexpected(r.error());
            continue;
        }
        PrepareResult pr = prepare_file_facts(db, *path, &paths, &lookup);
        if (!pr.outcome) {
            g.ready.push_back(std::move(pr.prepared));
            continue;
        }
        if (auto r = fp.file_done(*path); !r) return std::unexpected(r.error());
        if (auto r = fp.count(pr.outcome->kind == ImportOutcome::Kind::failed ? Count::failed : Count::skipped); !r)
            return std::unexpected(r.error());
    }
    return g;
}

// Runs the metadata readers over the batch, several files at a time; answers which were read.
std::expected<std::vector<char>, std::string> read_batch(std::vector<PreparedImport>& ready, FileProgress& fp,
                                                         const std::atomic<bool>& cancel) {
    const std::size_t readers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxReaders);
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
            if (auto r = fp.file_done(ready[i].path); !r) {
                std::lock_guard g(error_mutex);
                worker_error = r.error();
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < std::min(readers, ready.size()); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (worker_error) return std::unexpected(*worker_error);
    return read;
}

// The place names of the batch's positions, from the cache or one request per new cell of the
// run (its outcome cached at once); no write transaction is open meanwhile, so other writers
// never wait for the service.
void name_places(SqlConnection& db, std::vector<PreparedImport>& ready, const std::vector<char>& read,
                 PlaceNameRun& run, const std::atomic<bool>& cancel) {
    for (std::size_t i = 0; i < ready.size(); ++i)
        if (read[i]) look_up_place_name(db, ready[i], &run, &cancel);
}

// Writes the files that were read in one short transaction; answers their thumbnail jobs.
std::expected<std::vector<ThumbnailJob>, std::string> write_batch(SqlConnection& db, const CatalogPaths& paths,
                                                                  std::int64_t root_id,
                                                                  const std::vector<PreparedImport>& ready,
                                                                  const std::vector<char>& read, FileProgress& fp) {
    std::vector<ThumbnailJob> jobs;
    if (std::find(read.begin(), read.end(), 1) == read.end()) return jobs;
    auto tx = Transaction::begin_immediate(db);
    if (!tx) return std::unexpected(sql_error_text(tx.error()));
    ImportBatchWriter writer;
    std::vector<const PreparedImport*> fresh;
    for (std::size_t i = 0; i < ready.size(); ++i)
        if (read[i] && !ready[i].existing) fresh.push_back(&ready[i]);
    insert_new_rows(db, root_id, fresh, writer);
    for (std::size_t i = 0; i < ready.size(); ++i) {
        if (!read[i]) continue;
        ImportOutcome outcome = write_file_import(db, paths, root_id, ready[i], &writer);
        Count c = Count::none;
        switch (outcome.kind) {
        case ImportOutcome::Kind::failed: c = Count::failed; break;
        case ImportOutcome::Kind::unchanged: c = Count::skipped; break;
        case ImportOutcome::Kind::imported:
            c = outcome.job.is_new ? Count::imported : Count::none;
            jobs.push_back(std::move(outcome.job));
            break;
        }
        if (auto r = fp.count(c); !r) return std::unexpected(r.error());
    }
    if (auto c = tx->commit(); !c) return std::unexpected(sql_error_text(c.error()));
    return jobs;
}

// The new files in batches of kBatchSize. Each batch is gathered first (file facts, the
// metadata readers with their child processes, the place names) with no write lock held, and
// then written in one short transaction, so other writers never wait for a probe or a lookup.
std::expected<std::vector<ThumbnailJob>, std::string> catalogue_new_files(
    JobContext& context, SqlConnection& db, const CatalogPaths& paths, ProgressSlot& progress, std::int64_t root_id,
    const std::vector<const std::string*>& new_files, const CatalogueFailures& server_failures,
    const std::atomic<bool>& cancel) {
    std::vector<ThumbnailJob> jobs;
    const std::size_t total = new_files.size();
    FileProgress fp(context, progress, total);
    PlaceNameRun places;
    bool cancelled = false;
    for (std::size_t batch = 0; batch < total && !cancelled; batch += kBatchSize) {
        const std::size_t end = std::min(total, batch + kBatchSize);
        auto gathered =
            gather_batch(db, paths, std::span(new_files).subspan(batch, end - batch), server_failures, fp, cancel);
        if (!gathered) return std::unexpected(gathered.error());
        cancelled = gathered->cancelled;
        auto read = read_batch(gathered->ready, fp, cancel);
        if (!read) return std::unexpected(read.error());
        if (cancel.load() && std::find(read->begin(), read->end(), 0) != read->end()) cancelled = true;
        name_places(db, gathered->ready, *read, places, cancel);
        auto written = write_batch(db, paths, root_id, gathered->ready, *read, fp);
        if (!written) return std::unexpected(written.error());
        for (auto& j : *written) jobs.push_back(std::move(j));
    }
    if (cancelled)
        if (auto r = report_import_cancelled(context, progress); !r) return std::unexpected(r.error());
    return jobs;
}

// A registered folder holding none of the found files leaves again; it holds one when its key
// is a leading part of some found file's key.
Step drop_empty_subfolders(SqlConnection& db, const std::vector<std::string>& registered,
                           const std::vector<std::string>& found) {
    std::unordered_set<std::string> pending(registered.begin(), registered.end());
    for (const auto& f : found) {
        if (pending.empty()) break;
        const std::string& k = f;
        for (auto slash = k.find('/', 1); slash != std::string::npos; slash = k.find('/', slash + 1))
            if (pending.erase(k.substr(0, slash))) break;
    }
    for (const auto& sub : registered) {
        if (!pending.contains(sub)) continue;
        if (auto r = sql_step(db.execute("DELETE FROM catalog_folders WHERE path=?1", sql_params(sub))); !r) return r;
    }
    return {};
}

// Catalogued PSD files whose thumbnail or viewer preview is missing join the pass too.
Step add_psd_follow_ups(SqlConnection& db, const CatalogPaths& paths, const std::vector<std::string>& found,
                        std::vector<ThumbnailJob>& jobs, const std::atomic<bool>& cancel) {
    std::unordered_set<std::int64_t> queued;
    for (const auto& j : jobs) queued.insert(j.asset_id);
    for (const auto& f : found) {
        if (cancel.load()) break;
        if (!is_psd_path(f)) continue;
        auto target = thumbnail_target_for_path(db, paths, f);
        if (!target) return std::unexpected(target.error());
        if (*target && queued.insert((*target)->asset_id).second) jobs.push_back(std::move(**target));
    }
    return {};
}

// The end of every run, cancelled or not: the page reloads, the root's scan time, the final
// message and a note of the file server's failures.
Step finish(JobContext& context, SqlConnection& db, ProgressSlot& progress, std::int64_t root_id, const std::atomic<bool>& cancel,
            std::size_t job_count, const CatalogueFailures& server_failures, const UnreadableEntries& unreadable) {
    emit_catalog_changed(context);
    if (auto r = sql_step(db.execute("UPDATE roots SET last_scan_at=?1 WHERE id=?2",
                                     sql_params(now_unix_seconds(), root_id)));
        !r)
        return r;
    if (auto r = report_import_finished(context, progress, cancel, job_count, unreadable.folders, unreadable.files); !r)
        return r;
    if (!server_failures.empty()) return append_import_server_note(context, progress, server_failures.begin()->second);
    return {};
}

}  // namespace

std::expected<std::vector<ThumbnailJob>, std::string> run_folder_import(
    const PathKey& folder_key, bool refresh, JobContext& context, const CatalogPaths& paths, ProgressSlot& progress,
    const std::atomic<bool>& cancel) {
    if (!is_valid_utf8(folder_key.text()))
        return std::unexpected(fmt::format("Ordnerpfad ist kein gültiger UTF-8-Text: {}", utf8_lossy(folder_key.text())));
    // The walk starts at the key, so what it finds, the stored paths and every containment test agree.
    const std::string& folder = folder_key.text();
    const std::string& key = folder_key.text();
    auto opened = open_catalog_connection(paths.catalog_file);
    if (!opened) return std::unexpected(opened.error());
    CatalogConnection& db = *opened;

    // Every phase ends the run on a failed progress update: a poisoned record can report nothing.
    auto root_id = resolve_root(db, folder, key, refresh);
    if (!root_id) return std::unexpected(root_id.error());
    if (auto r = update_progress(context, progress, true, [](JobProgress& p) { p.message = std::string(kRootReady); }); !r)
        return std::unexpected(r.error());
    emit_catalog_changed(context);

    auto excluded = read_texts(db, "SELECT path FROM excluded_folders");
    if (!excluded) return std::unexpected(excluded.error());
    auto known = known_files(db, refresh);
    if (!known) return std::unexpected(known.error());

    UnreadableEntries unreadable;
    auto found = walk(context, progress, folder, *excluded, cancel, unreadable);
    if (!found) return std::unexpected(found.error());
    auto registered = register_subfolders(context, db, folder, *excluded);
    if (!registered) return std::unexpected(registered.error());

    std::vector<const std::string*> new_files;
    new_files.reserve(found->size());
    for (const auto& f : *found) {
        auto row = known->find(f);
        if (row == known->end() || known_file_changed(f, row->second)) new_files.push_back(&f);
    }
    if (auto r = report_import_new_files(context, progress, found->size(), new_files.size()); !r)
        return std::unexpected(r.error());

    std::vector<std::string> new_list;
    new_list.reserve(new_files.size());
    for (const std::string* f : new_files) new_list.push_back(*f);
    // Without the program's file-server step (a bare context) no server is asked.
    const FolderServerPreparation& prepare = context.services().prepare_folder_on_servers;
    auto prepared = prepare ? prepare(context, paths.cache_root, new_list, progress, cancel) : CatalogueFailures{};
    if (!prepared) return std::unexpected(prepared.error());
    const CatalogueFailures& server_failures = *prepared;

    auto jobs = catalogue_new_files(context, db, paths, progress, *root_id, new_files, server_failures, cancel);
    if (!jobs) return std::unexpected(jobs.error());
    if (!cancel.load())
        if (auto r = drop_empty_subfolders(db, *registered, *found); !r) return std::unexpected(r.error());
    if (!cancel.load())
        if (auto r = add_psd_follow_ups(db, paths, *found, *jobs, cancel); !r) return std::unexpected(r.error());
    if (auto r = finish(context, db, progress, *root_id, cancel, jobs->size(), server_failures, unreadable); !r)
        return std::unexpected(r.error());
    return jobs;
}

}  // namespace lumarko
