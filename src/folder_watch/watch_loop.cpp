// The body of one manual folder watch: notifications become pending files, settled files are
// admitted and applied, and each pass is reported with "folder-watch-updated".
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "base/job_context.h"
#include "base/progress.h"
#include "editor_data/editor_data.h"
#include "folder_watch/internal.h"

namespace lumarko::folder_watch_detail {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for a notification, so it also bounds how late a set stop flag or a pending file is
// looked at in a quiet folder.
constexpr auto kWait = std::chrono::milliseconds(250);
constexpr auto kFolderCheckEvery = std::chrono::milliseconds(500);
// Failed attempts allowed per path; a fresh event for that path starts the count again.
constexpr std::uint64_t kMaxFailures = 10;
constexpr std::string_view kFolderGoneText = "Überwachter Ordner ist nicht mehr erreichbar; Überwachung beendet.";

// Falls back to the given spelling when the path can't be resolved, in which case map_onto_folder
// changes nothing. realpath allocates the result, hence the free.
std::string canonical_folder(const std::string& folder) {
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved) return folder;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Lives on the watch thread, which alone touches pending_, the snapshot and the known set, so none
// of them is locked. Events only queue paths in pending_; run_pass later takes the settled ones
// out. Only the flags behind c_.stop and c_.recursive can change from outside at any moment, so
// they are loaded afresh at each use.
class Loop {
public:
    explicit Loop(WatchContext& c) : c_(c), canonical_(canonical_folder(c.folder)) {}

    void run() {
        // Starting one second back makes the first iteration check the folder at once, as 1000 ms
        // already exceeds the 500 ms interval.
        auto last_check = Clock::now() - std::chrono::seconds(1);
        while (!c_.stop->load()) {
            platform::WatchItem item;
            switch (c_.watcher.next(kWait, item)) {
                case platform::FolderWatcher::Next::closed: return;
                // A timeout still goes on to the checks and the pass below, because files settle
                // precisely when no more events arrive.
                case platform::FolderWatcher::Next::timeout: break;
                case platform::FolderWatcher::Next::item:
                    if (auto* error = std::get_if<platform::WatchError>(&item))
                        emit_folder_watch_error(*c_.events, {c_.folder, error->message});
                    else
                        handle_event(std::get<platform::WatchEvent>(item));
                    break;
            }
            const auto now = Clock::now();
            if (now - last_check >= kFolderCheckEvery) {
                last_check = now;
                if (!is_existing_folder(c_.folder)) {
                    emit_folder_watch_error(*c_.events, {c_.folder, std::string(kFolderGoneText)});
                    return;
                }
            }
            if (c_.stop->load()) return;
            // During an import, events are still collected but nothing is applied; the queued
            // files wait for the first pass after it. The wait in next() keeps this from spinning.
            if (import_running()) continue;
            if (!run_pass()) return;
        }
    }

private:
    bool recursive() const { return c_.recursive->load(); }

    bool import_running() {
        auto running = c_.import_status->with([](JobProgress& p) { return p.running; });
        // A slot that can't be read counts as a running import, which postpones the pass rather
        // than risking a clash.
        return !running || *running;
    }

    void handle_event(const platform::WatchEvent& ev) {
        if (ev.kind == platform::WatchKind::access) return;
        const auto now = Clock::now();
        // The rescan comes in addition to the paths the event names, which are still handled one
        // by one.
        if (ev.rescan) rescan_watched_folder(c_.folder, recursive(), pending_, now);
        for (const std::string& raw : ev.paths) handle_path(map_onto_folder(raw), now);
    }

    // Brings event paths back to the spelling used as key in snapshot, known and pending_. With
    // the folder "/a/link/pics" resolving to "/b/pics", "/b/pics/x.jpg" becomes
    // "/a/link/pics/x.jpg". Paths outside the resolved folder pass through unchanged.
    std::string map_onto_folder(const std::string& p) const {
        if (canonical_ == c_.folder) return p;
        auto rest = part_below(p, canonical_);
        if (!rest) return p;
        if (rest->empty()) return c_.folder;
        return c_.folder == "/" ? "/" + std::string(*rest) : c_.folder + "/" + std::string(*rest);
    }

    // Known files at or below p that can no longer be found become pending, so that a pass
    // reports them missing.
    void mark_vanished(const std::string& p, Clock::time_point now) {
        auto consider = [&](const std::string& k) {
            // An entry that is already pending is left alone, so its settling and failure count
            // don't start over.
            if (!pending_.contains(k) && !metadata_readable(k)) pending_.emplace(k, new_pending_file(k, now));
        };
        if (c_.snapshot.contains(p)) consider(p);
        struct stat st;
        // If lstat fails, p may have been a folder that was removed or renamed, so the search for
        // known files below it goes on.
        if (::lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return;  // nothing known lies below a file
        std::vector<std::string> below;
        for (const auto& [k, sig] : c_.snapshot)
            if (auto rest = part_below(k, p); rest && !rest->empty()) below.push_back(k);
        for (const std::string& k : below) consider(k);
    }

    void handle_path(const std::string& p, Clock::time_point now) {
        // Must come before the snapshot entry is erased further down, since mark_vanished finds
        // the known files through the snapshot.
        if (part_below(p, c_.folder)) mark_vanished(p, now);
        if (p == c_.folder) {
            rescan_watched_folder(c_.folder, recursive(), pending_, now);
            return;
        }
        const bool nested = recursive();
        // An event for a subfolder doesn't name the files inside it, so the whole tree is scanned
        // to find them.
        if (nested && part_below(p, c_.folder) && is_existing_folder(p)) {
            rescan_watched_folder(c_.folder, true, pending_, now);
            return;
        }
        if (!is_relevant_watch_path(p, c_.folder, nested)) return;
        // Without this, the signature comparison in apply_settled would drop a change that leaves
        // size and modification time as they were.
        c_.snapshot.erase(p);
        auto [it, added] = pending_.try_emplace(p);
        if (added) it->second = new_pending_file(p, now);
        // Each further event postpones settling and clears earlier failures, for new and existing
        // entries alike.
        it->second.last_event = now;
        it->second.counter = 0;
    }

    // One pass over the settled files. False when the watch has ended.
    bool run_pass() {
        const auto now = Clock::now();
        // The paths are copied out first because apply_settled erases from pending_, which must
        // not happen while iterating over it.
        std::vector<std::string> settled;
        for (auto& [path, entry] : pending_)
            if (settle_pending_file(entry, path, now)) settled.push_back(path);
        if (settled.empty()) return true;

        FolderWatchUpdate update{c_.folder, {}, false, false};
        for (const std::string& p : settled) {
            if (!apply_settled(p, update)) return false;
        }
        // Nothing is emitted once stop is set, even if ids were collected.
        if ((!update.ids.empty() || update.missing) && !c_.stop->load())
            emit_progress_event(*c_.events, "folder-watch-updated", update);
        return true;
    }

    // False means that the watch must end. True covers both a finished path, which has been erased
    // from pending_, and one left there to be tried again in a later pass.
    bool apply_settled(const std::string& p, FolderWatchUpdate& update) {
        // The recursive flag may have been switched off since the path was queued.
        if (!is_relevant_watch_path(p, c_.folder, recursive())) {
            pending_.erase(p);
            return true;
        }
        if (c_.stop->load()) return false;
        auto sig = read_file_signature(p);
        if (!sig) {
            // A file that exists but has no signature, such as an empty one, stays pending; only
            // one whose metadata can't be read is reported missing.
            if (!metadata_readable(p)) {
                pending_.erase(p);
                c_.snapshot.erase(p);
                update.missing = true;
            }
            return true;
        }
        if (auto known = c_.snapshot.find(p); known != c_.snapshot.end() && known->second == *sig) {
            pending_.erase(p);
            return true;
        }
        {
            // The inner scope ends this connection before the file is applied. If opening or
            // checking fails, the path stays pending and its failure count isn't raised.
            auto db = open_catalog_connection(c_.catalog.catalog_file);
            if (!db) return true;
            auto allowed = check_watch_exclusions(*db, p, c_.known);
            if (!allowed) return true;
            if (!*allowed) {
                pending_.erase(p);
                // Remembering the signature lets a later pass drop the excluded file early if it
                // is queued again unchanged. It isn't added to known.
                c_.snapshot[p] = *sig;
                return true;
            }
        }
        WatchedFileApplied outcome = apply_watched_file_in_transaction(c_.catalog, c_.cache_id, p, *sig, *c_.stop);
        switch (outcome.kind) {
            case WatchedFileApplied::Kind::applied:
                // Stores the signature read before applying, so a write that came later still
                // shows up as a difference.
                c_.snapshot[p] = *sig;
                c_.known.insert(p);
                pending_.erase(p);
                update.ids.push_back(outcome.asset_id);
                if (is_audio_path(p) || is_video_path(p)) update.previews = true;
                return true;
            case WatchedFileApplied::Kind::watch_ended:
                c_.stop->store(true);
                return false;
            case WatchedFileApplied::Kind::failed: break;
        }
        PendingFile& entry = pending_[p];
        entry.last_event = Clock::now();
        // Failures one to nine leave the entry for another try, with last_event moved to now; the
        // tenth drops it and reports the last error.
        if (++entry.counter >= kMaxFailures) {
            pending_.erase(p);
            if (!c_.stop->load()) {
                auto name = path_final_name(p);
                std::string text = utf8_lossy(name ? *name : std::string_view()) + ": " + outcome.error;
                emit_folder_watch_error(*c_.events, {c_.folder, std::move(text)});
            }
        }
        return true;
    }

    WatchContext& c_;
    const std::string canonical_;
    PendingMap pending_;
};

}  // namespace

void run_folder_watch(WatchContext& context) { Loop(context).run(); }

void emit_folder_watch_error(JobContext& events, const FolderWatchError& error) {
    emit_progress_event(events, "folder-watch-error", error);
}

}  // namespace lumarko::folder_watch_detail
