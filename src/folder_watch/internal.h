// Helpers and the watch context shared by the files of the folder watch area.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/catalogue.h"
#include "folder_watch/folder_watch.h"
#include "platform/watch.h"

namespace lumarko::folder_watch_detail {

// The rest of `path` below `folder` ("" for the folder itself), compared component-wise on keys.
std::optional<std::string_view> part_below(std::string_view path, std::string_view folder);
// "" for a path without a parent folder.
std::string parent_of(std::string_view path);
bool is_existing_folder(const std::string& path);  // links followed
bool metadata_readable(const std::string& path);   // links followed

// What one watch thread owns, apart from the two flags it shares with its registry entry and
// the import record and event sink that outlive every watch.
struct WatchContext {
    std::string folder;
    CatalogPaths catalog;
    std::string cache_id;
    platform::FolderWatcher watcher;
    std::shared_ptr<std::atomic<bool>> recursive;
    std::shared_ptr<std::atomic<bool>> stop;
    ProgressSlot* import_status = nullptr;
    JobContext* events = nullptr;
    std::unordered_map<std::string, FileSignature> snapshot;
    std::unordered_set<std::string> known;
};

void run_folder_watch(WatchContext& context);
// Empties the edit-watch registry, stopping each watch.
std::expected<void, std::string> stop_all_edit_watches(JobContext& context);
void emit_folder_watch_error(JobContext& events, const FolderWatchError& error);

}  // namespace lumarko::folder_watch_detail
