// The services a running program lends its areas for work that lies above them (the desktop
// trash of the file operations, the file servers): held by its job context, filled in by App at
// start-up. An empty service asks nobody; tests fill in fakes.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumarko {

class JobContext;
class ProgressSlot;
class SqlConnection;

// Trash marks of an incoming catalogue made to agree with the disks.
using TrashReconciler =
    std::function<std::expected<void, std::string>(SqlConnection&, const std::filesystem::path& catalog_caches_dir)>;

// Fetches a package prepared by a file server that covers the source into its entry under the
// root.
using ServerPackageFetch = std::function<std::expected<void, std::string>(
    const std::filesystem::path& data_dir, const std::filesystem::path& source, const std::filesystem::path& root)>;

// The file servers' step of a folder import: lets the servers with catalogue preparation prepare
// the new files and answers those they could not prepare (file -> failure text).
using FolderServerPreparation = std::function<std::expected<std::map<std::string, std::string>, std::string>(
    JobContext& context, const std::filesystem::path& catalog_caches_dir, const std::vector<std::string>& new_files,
    ProgressSlot& progress, const std::atomic<bool>& cancel)>;

// Set before any work starts and not changed afterwards, so they are read without a lock.
struct Services {
    TrashReconciler reconcile_trashed_assets;
    ServerPackageFetch fetch_server_package;
    FolderServerPreparation prepare_folder_on_servers;
};

}  // namespace lumarko
