// Folder watching: manual watches of catalogue folders (registry, start, list, scope, stop),
// the watch loop with its filters and settling, applying a settled file, and the edit watch
// decision of the open commands. Other areas include only this header.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json/record.h"

namespace lumarko {

class JobContext;
class ProgressSlot;
class SqlConnection;
struct CatalogPaths;

inline constexpr std::string_view kFolderWatchUnavailableText = "Ordnerüberwachung nicht verfügbar";
inline constexpr std::string_view kEditWatchUnavailableText = "Bearbeitungsüberwachung nicht verfügbar";
inline constexpr std::string_view kStillWritingText = "Datei wird noch geschrieben";

// ---- Records of the commands and events ----------------------------------------------------

struct ManualFolderWatch {
    std::string path;
    bool recursive = false;
    bool operator==(const ManualFolderWatch&) const = default;
};
LK_RECORD(ManualFolderWatch, LK_M(path), LK_M(recursive))

struct FolderWatchError {
    std::string folder;
    std::string message;
};
LK_RECORD(FolderWatchError, LK_M(folder), LK_M(message))

struct FolderWatchUpdate {
    std::string folder;
    std::vector<std::int64_t> ids;
    bool missing = false;
    bool previews = false;
};
LK_RECORD(FolderWatchUpdate, LK_M(folder), LK_M(ids), LK_M(missing), LK_M(previews))

std::string payload_json(const FolderWatchError& payload);
std::string payload_json(const FolderWatchUpdate& payload);

// ---- Manual folder watches -----------------------------------------------------------------

// Starts, rescopes or (enabled false) stops the watch of one folder and answers the running
// watches. A disabled watch has ended before this returns.
std::expected<std::vector<ManualFolderWatch>, std::string> start_manual_folder_watch(
    std::string_view path, bool enabled, bool recursive, const CatalogPaths& catalog, ProgressSlot& import_status,
    JobContext& events);
std::expected<std::vector<ManualFolderWatch>, std::string> list_manual_folder_watches(JobContext& context);
// Sets the recursive flag of every watch, running or ended.
std::expected<std::vector<ManualFolderWatch>, std::string> set_manual_watch_scope(JobContext& context, bool recursive);
// Stops every manual watch and every edit watch of the context and waits for their threads.
std::expected<void, std::string> stop_all_folder_watches(JobContext& context);

// ---- The watch loop's filters, scans and settling ------------------------------------------

struct FileSignature {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // last write, nanoseconds since 1970
    bool operator==(const FileSignature&) const = default;
};

// The settle record and rule are editor data's; the watch keeps one record per pending path.
struct PendingFile;
using PendingMap = std::unordered_map<std::string, PendingFile>;

// The file's own entry (links not followed): observed when it is a regular file that holds at
// least one byte, as the settle rule observes it.
std::optional<FileSignature> read_file_signature(const std::string& path);
PendingFile new_pending_file(const std::string& path, std::chrono::steady_clock::time_point now);

bool is_direct_child_media(std::string_view path, std::string_view folder);
bool is_relevant_watch_path(std::string_view path, std::string_view folder, bool recursive);
std::expected<std::vector<std::string>, std::string> scan_watched_folder(const std::string& folder, bool recursive);
void rescan_watched_folder(const std::string& folder, bool recursive, PendingMap& pending,
                           std::chrono::steady_clock::time_point now);
std::unordered_set<std::string> collect_watch_path_set(const std::vector<std::string>& paths);
// Not allowed within an excluded folder, nor for a known file the catalogue no longer holds.
std::expected<bool, std::string> check_watch_exclusions(SqlConnection& db, const std::string& path,
                                                        const std::unordered_set<std::string>& known);

// ---- Applying a settled file ---------------------------------------------------------------

struct WatchedFileApplied {
    enum class Kind { applied, watch_ended, failed };
    Kind kind = Kind::failed;
    std::int64_t asset_id = 0;
    std::string error;
};

// Imports or refreshes the file with its thumbnail in one savepoint of the catalogue the watch
// started on; every change is taken back when the file changed meanwhile.
WatchedFileApplied apply_watched_file_in_transaction(const CatalogPaths& catalog, const std::string& cache_id,
                                                     const std::string& path, const FileSignature& signature,
                                                     const std::atomic<bool>& stop);

// ---- Edit watch ----------------------------------------------------------------------------

// Programs' outputs are never taken back on this platform: a request for it is refused.
std::expected<void, std::string> edit_watch_mode_for_app(std::string_view app_path, std::optional<bool> watch_outputs);
// Stops the edit watches of one program and answers how many there were.
std::expected<std::uint64_t, std::string> stop_edit_watches_for_path(JobContext& context, std::string_view app_path);

}  // namespace lumarko
