// Editor analyses on file servers: one JSON request to the worker script the program carries,
// handing local packages over, taking finished server packages into the local cache, and the
// two job commands.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/progress.h"
#include "base/records/remote_worker_records.h"
#include "base/services.h"
#include "base/records/server_settings_records.h"

namespace lumarko {

// ---- Worker requests ----------------------------------------------------------------------------

// The worker script exactly as it is sent.
std::string_view remote_worker_script();

// The shell script for "/bin/sh -s" that finds Python 3 on the server and runs the worker on
// the request (compact JSON in Base64). The worker travels in the here-document, not on the
// command line, so its size is not bound by the system's limit for one argument.
std::string worker_request_bootstrap(std::string_view request_base64);

// Sends `request` (its "root" replaced by the entry's analysisRoot) in one ssh connection and
// answers the worker's "ok" value, or one German text ("Dateiserver: " + the worker's error as
// JSON, the transport's text, "Ungültige Analyseantwort: …", "Leere Analyseantwort").
// Blocking, at most 45 s; requests on several threads are independent.
std::expected<nlohmann::json, std::string> file_server_request(const remote::Server& server,
                                                               const nlohmann::json& request);

// "Python <version> · Analyseordner <root>" from the worker's "check".
std::expected<std::string, std::string> check_server_analysis(const remote::Server& server);

// The "expected" member of lookup, publish and submit: size, mtimeSec and sample of the file.
std::expected<nlohmann::json, std::string> local_file_identity(const std::filesystem::path& file);

// ---- Server selection, hand-over, import and fetch --------------------------------------------

struct ServerForPath {
    remote::Server server;
    std::string server_path;
};

// The enabled server with analyses on whose mapping covers the file most deeply (the earlier on
// equal depth), with the file's server path. Reads the settings file at every call.
std::expected<std::optional<ServerForPath>, std::string> find_server_for_path(
    const std::filesystem::path& settings_path, const std::filesystem::path& file);
// The same on settings already read, for a pass over many files.
std::expected<std::optional<ServerForPath>, std::string> find_server_for_path(const remote::Settings& settings,
                                                                              const std::filesystem::path& file);

// "server-sync-<sha256 of id, host, user, analysisRoot:port, server path>.txt"
std::string server_sync_file_name(const remote::Server& server, std::string_view server_path);

// Publishes the complete local package of the file unless the server holds or makes one; yes
// when the server has or makes a package, no when there is no complete local package.
std::expected<bool, std::string> hand_over_to_file_server(const remote::Server& server, std::string_view server_path,
                                                          const std::filesystem::path& file,
                                                          const std::filesystem::path& editor_root);

// Takes a finished server package into the file's local entry, keeping local files and writing
// "server-analysis.txt" last. Writes nothing when the local package is already complete.
std::expected<void, std::string> import_server_analysis(const std::filesystem::path& editor_root,
                                                        const std::filesystem::path& file,
                                                        const worker::Package& package);

// Fetches the package of the server's job `key` and imports it for the local file.
std::expected<void, std::string> fetch_server_analysis(const remote::Server& server, std::string_view key,
                                                       const std::filesystem::path& file,
                                                       const std::filesystem::path& editor_root);

// The throttle of the editors' fetch: the last attempt per file. An attempt holds it from start
// to end; one that ends by an exception breaks it for good.
struct ServerFetchThrottle {
    PoisonLock<std::map<std::filesystem::path, std::chrono::steady_clock::time_point>> attempts;
};
// The editors' fetch of a finished server package of the file; at most one attempt per file in
// 15 s, one attempt at a time per throttle. Success also when there was nothing to fetch.
std::expected<void, std::string> fetch_server_package(ServerFetchThrottle& throttle,
                                                      const std::filesystem::path& settings_path,
                                                      const std::filesystem::path& file,
                                                      const std::filesystem::path& editor_root);
// The above as the editors call it (editor_data's fetch_server_editor_package), with the
// program's server settings and a throttle of its own.
ServerPackageFetch make_server_package_fetch();

// ---- Job commands -------------------------------------------------------------------------------

std::expected<void, std::string> import_remote_editor_job(const std::filesystem::path& settings_path,
                                                          const std::filesystem::path& editor_root,
                                                          std::string_view server_id, std::string_view key);
std::expected<void, std::string> cancel_remote_editor_job(const std::filesystem::path& settings_path,
                                                          std::string_view server_id, std::string_view key);

}  // namespace lumarko
