// Editor analyses kept here and on the file servers: obsolete packages of moved files found and
// removed on request, and the synchronisation pass of the "Serveranalysen" panel (hand-over,
// relocation clean-up, listing and import of ready analyses).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.h"
#include "base/records/cleanup_records.h"
#include "remote_catalogue/remote_catalogue.h"

namespace lumarko {

struct CleanupResult {
    std::vector<CleanupItem> items;
    std::vector<CleanupItem> deleted;
    std::vector<std::string> errors;
};
LK_RECORD(CleanupResult, LK_M(items), LK_M(deleted), LK_M(errors))

inline constexpr std::string_view kCleanupWhilePreparingText =
    "Bitte die laufende Editorvorbereitung vor der Bereinigung beenden.";

// Yes while the volume that held the path is there: below /media/$USER, /run/media/$USER and
// /mnt the first folder must be a mount point that can be listed; elsewhere the nearest mounted
// ancestor must be listable.
bool source_volume_reachable(const std::filesystem::path& path);

// Lists the obsolete packages, locally and on every analysis server, and deletes those whose
// "<location>:<key>" is among the keys and that still qualify. No keys: nothing is deleted.
// Refused while the context's editor preparation runs.
std::expected<CleanupResult, std::string> run_analysis_cleanup(JobContext& context,
                                                               const std::filesystem::path& settings_path,
                                                               const std::filesystem::path& editor_root,
                                                               const std::vector<std::string>& keys);
std::expected<CleanupResult, std::string> run_analysis_cleanup(JobContext& context,
                                                               const std::filesystem::path& settings_path,
                                                               const std::filesystem::path& editor_root,
                                                               const std::vector<std::string>& keys,
                                                               const FileServerRequest& request);

// One job of an analysis server, or the entry of an unreachable server or of a failed pass.
struct RemoteEditorJob {
    std::string serverId;
    std::string serverName;
    std::string key;
    std::string filename;
    std::optional<std::string> sourcePath;
    std::string serverPath;
    std::string state;
    std::string stage;
    std::uint8_t percent = 0;
    bool imported = false;
    std::optional<double> createdAt;  // none when not finite
    std::optional<std::string> error;
};
LK_RECORD(RemoteEditorJob, LK_M(serverId), LK_M(serverName), LK_M(key), LK_M(filename), LK_M(sourcePath),
          LK_M(serverPath), LK_M(state), LK_M(stage), LK_M(percent), LK_M(imported), LK_M(createdAt), LK_M(error))

// One synchronisation pass: hand-over, at most once a minute the relocation clean-up, then the
// job lists, newest first. Blocks. The minute is the context's; no relocation while its editor
// preparation runs.
std::expected<std::vector<RemoteEditorJob>, std::string> sync_server_analyses(JobContext& context,
                                                                              const std::filesystem::path& settings_path,
                                                                              const std::filesystem::path& editor_root);
std::expected<std::vector<RemoteEditorJob>, std::string> sync_server_analyses(JobContext& context,
                                                                              const std::filesystem::path& settings_path,
                                                                              const std::filesystem::path& editor_root,
                                                                              const FileServerRequest& request);

// The server paths of the texts of the array through the entry's mappings; others left out.
std::vector<std::string> collect_mapped_server_paths(const nlohmann::json* sources, const remote::Server& server);

}  // namespace lumarko
