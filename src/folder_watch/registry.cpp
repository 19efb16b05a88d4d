// The process-wide registry of manual folder watches: starting a watch with its checks, the
// thread that carries it, listing, rescoping and stopping every watch before a catalogue switch.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/job_context.h"
#include "platform/folder_argument.h"
#include "base/json/json.h"
#include "base/progress.h"
#include "catalogue/catalogue.h"
#include "folder_watch/internal.h"
#include "import/import.h"
#include "platform/process.h"

namespace lumarko {

using namespace folder_watch_detail;

namespace {

constexpr std::string_view kUnreachableFolderText =
    "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen";
constexpr std::string_view kExcludedFolderText = "Ausgeschlossene Ordner können nicht überwacht werden";
constexpr std::string_view kScopeProbeName = "__watch_scope__.jpg";

// One watch. The two flags are shared with its thread: the registry side writes them, the
// thread reads them at every use and sets `stop` itself when it ends; `ended` is the thread's
// last write.
struct FolderWatchEntry {
    std::string path;
    std::shared_ptr<std::atomic<bool>> recursive;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread thread;

    bool running() const { return !stop->load() && !ended->load(); }
    void end() {
        stop->store(true);
        if (thread.joinable()) thread.join();
    }
};

// The watches of one running program. Held by every command while it waits for watch threads
// to end; the threads never take it. Its owner stops the watches before its events go (App does
// first thing in its destructor); what is left is ended here.
struct FolderWatches {
    PoisonLock<std::vector<FolderWatchEntry>> entries;
    ~FolderWatches() {
        if (auto guard = entries.lock())
            for (FolderWatchEntry& e : **guard) e.end();
    }
};

PoisonLock<std::vector<FolderWatchEntry>>& registry(JobContext& context) {
    return context.area_state<FolderWatches>().entries;
}

std::vector<ManualFolderWatch> collect_active_folder_watches(const std::vector<FolderWatchEntry>& entries) {
    std::vector<ManualFolderWatch> out;
    for (const FolderWatchEntry& e : entries)
        if (e.running()) out.push_back({PathKey(e.path).text(), e.recursive->load()});
    return out;
}

std::string error_text(int err) { return platform::os_error_text(err); }

// The folder exists (links followed) and is not itself a link.
std::expected<void, std::string> check_watch_folder(const std::string& key) {
    if (auto usable = platform::check_outside_folder(key, std::string(kUnreachableFolderText)); !usable) return usable;
    struct stat st;
    if (::lstat(key.c_str(), &st) != 0) return std::unexpected(error_text(errno));
    if (S_ISLNK(st.st_mode)) return std::unexpected(std::string(kUnreachableFolderText));
    return {};
}

void folder_watch_thread(std::unique_ptr<WatchContext> context, std::shared_ptr<std::atomic<bool>> ended) {
    try {
        run_folder_watch(*context);
    } catch (...) {
        // The watch ends like any other; the thread must not take the process with it.
    }
    context->stop->store(true);
    try {
        context->events->emit("folder-watch-state-changed", "null");
    } catch (...) {
    }
    context.reset();
    ended->store(true);
}

std::expected<std::unique_ptr<WatchContext>, std::string> prepare_watch(const std::string& key,
                                                                        const CatalogPaths& catalog) {
    if (auto ok = check_watch_folder(key); !ok) return std::unexpected(ok.error());
    auto db = open_catalog_connection(catalog.catalog_file);
    if (!db) return std::unexpected(db.error());
    if (auto root = root_for_folder(*db, key); !root) return std::unexpected(root.error());
    const std::string probe = key == "/" ? "/" + std::string(kScopeProbeName) : key + "/" + std::string(kScopeProbeName);
    auto allowed = check_watch_exclusions(*db, probe, {});
    if (!allowed) return std::unexpected(allowed.error());
    if (!*allowed) return std::unexpected(std::string(kExcludedFolderText));
    auto cache_id = catalog_cache_id(*db);
    if (!cache_id) return std::unexpected(cache_id.error());

    auto watcher = platform::FolderWatcher::create();
    if (!watcher) return std::unexpected(watcher.error());
    // The kernel watch always covers the whole tree; the loop decides what nested files count.
    if (auto w = watcher->watch(PathKey(key), true); !w) return std::unexpected(w.error());
    auto scanned = scan_watched_folder(key, true);
    if (!scanned) return std::unexpected(scanned.error());

    auto context = std::make_unique<WatchContext>(WatchContext{key, catalog, *cache_id, std::move(*watcher), nullptr,
                                                               nullptr, nullptr, nullptr, {}, {}});
    context->known = collect_watch_path_set(*scanned);
    for (const std::string& p : context->known) {
        if (auto sig = read_file_signature(p)) context->snapshot.emplace(p, *sig);
    }
    return context;
}

}  // namespace

std::string payload_json(const FolderWatchError& payload) { return payload_text(payload); }
std::string payload_json(const FolderWatchUpdate& payload) { return payload_text(payload); }

std::expected<std::vector<ManualFolderWatch>, std::string> start_manual_folder_watch(
    std::string_view path, bool enabled, bool recursive, const CatalogPaths& catalog, ProgressSlot& import_status,
    JobContext& events) {
    const std::string key = PathKey(path).text();
    auto guard = registry(events).lock();
    if (!guard) return std::unexpected(std::string(kFolderWatchUnavailableText));
    std::vector<FolderWatchEntry>& entries = **guard;

    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const FolderWatchEntry& e) { return std::filesystem::path(e.path) == std::filesystem::path(key); });
    if (found != entries.end()) {
        if (enabled && found->running()) {
            found->recursive->store(recursive);
            return collect_active_folder_watches(entries);
        }
        FolderWatchEntry entry = std::move(*found);
        entries.erase(found);
        entry.end();
    }
    if (!enabled) return collect_active_folder_watches(entries);

    auto context = prepare_watch(key, catalog);
    if (!context) return std::unexpected(context.error());

    FolderWatchEntry entry{key, std::make_shared<std::atomic<bool>>(recursive), std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<std::atomic<bool>>(false), {}};
    (*context)->recursive = entry.recursive;
    (*context)->stop = entry.stop;
    (*context)->import_status = &import_status;
    (*context)->events = &events;
    entry.thread = std::thread(folder_watch_thread, std::move(*context), entry.ended);
    entries.push_back(std::move(entry));
    return collect_active_folder_watches(entries);
}

std::expected<std::vector<ManualFolderWatch>, std::string> list_manual_folder_watches(JobContext& context) {
    auto guard = registry(context).lock();
    if (!guard) return std::unexpected(std::string(kFolderWatchUnavailableText));
    return collect_active_folder_watches(**guard);
}

std::expected<std::vector<ManualFolderWatch>, std::string> set_manual_watch_scope(JobContext& context, bool recursive) {
    auto guard = registry(context).lock();
    if (!guard) return std::unexpected(std::string(kFolderWatchUnavailableText));
    for (FolderWatchEntry& e : **guard) e.recursive->store(recursive);
    return collect_active_folder_watches(**guard);
}

std::expected<void, std::string> stop_all_folder_watches(JobContext& context) {
    {
        auto guard = registry(context).lock();
        if (!guard) return std::unexpected(std::string(kFolderWatchUnavailableText));
        std::vector<FolderWatchEntry> taken = std::move(**guard);
        (*guard)->clear();
        for (FolderWatchEntry& e : taken) e.end();
    }
    return stop_all_edit_watches(context);
}

}  // namespace lumarko
