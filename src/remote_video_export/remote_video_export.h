// Work on remote file servers: the ssh runner that sends one shell script to a server, the
// file-server settings ("remote-video-export.json"), the mapping of local files to servers and
// the cut of a video span on the server that holds the video.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/records/remote_worker_records.h"
#include "base/records/server_settings_records.h"
#include "platform/process.h"

namespace lumarko {

// ---- ssh transport ------------------------------------------------------------------------------

// Run parameters of the callers.
inline constexpr std::chrono::seconds kWorkerRequestLimit{45};
inline constexpr std::size_t kWorkerRequestCap = 30'000'000;
inline constexpr std::chrono::seconds kServerCheckLimit{45};
inline constexpr std::size_t kServerCheckCap = 3'000'000;
inline constexpr std::chrono::seconds kRemoteExportLimit{21'600};
inline constexpr std::size_t kRemoteExportCap = 3'000'000;
inline constexpr std::size_t kSshErrorCap = 32'768;

// `ssh` from PATH with its fixed options: batch mode, known host keys only, "--" before the
// host and "/bin/sh -s" as the remote command. An empty program when PATH holds no ssh.
platform::ProcessCommand ssh_command(std::string_view host, std::string_view user, std::uint16_t port);

// Sends `script` to the child's standard input and answers its standard output (at most `cap`
// bytes), or one German text: start failure, time limit, host key, login, the server's own
// error, an oversized answer. Blocks until the child has ended and its pipes are closed.
std::expected<std::string, std::string> run_ssh_script(const platform::ProcessCommand& command, std::string_view script,
                                                       std::chrono::nanoseconds limit, std::size_t cap);

// Reads the pipe to its end and keeps at most cap + 1 bytes: a result longer than `cap` tells
// the caller the output was too large.
std::string read_pipe_capped(platform::Fd pipe, std::size_t cap);

// One single-quoted POSIX shell word.
std::string shell_quote(std::string_view text);

// The path as text when it is valid UTF-8 without NUL, else "Ungültiger Serverpfad".
std::expected<std::string, std::string> server_path_text(const std::filesystem::path& path);

// The shell functions `resolve_tool` (tool name, requested path) and `source_identity` (path)
// that the server scripts define before first use; LF line ends, ends with a line feed.
extern const std::string_view kServerShellFunctions;

// ---- file-server settings -----------------------------------------------------------------------

// $XDG_DATA_HOME/de.tovi.lumarko/remote-video-export.json (not touched here).
std::expected<std::filesystem::path, std::string> get_server_settings_path();
// The stored settings, converted from the older form and checked; no file means no servers.
std::expected<remote::Settings, std::string> load_server_settings(const std::filesystem::path& path);
// Validates and replaces the file in one step; on any failure the old file stays as it was.
std::expected<void, std::string> store_server_settings(const remote::Settings& settings,
                                                       const std::filesystem::path& path);

// The rules in their order; the first broken rule's text.
std::expected<void, std::string> validate_server_settings(const remote::Settings& settings);
std::expected<void, std::string> validate_server_entry(const remote::Server& server);
std::expected<void, std::string> validate_server_connection(const remote::Config& config);

// ---- server selection and path mapping ----------------------------------------------------------

// The texts of the components of a path split at "/": "/" for the root, "." and ".." as
// written, names byte for byte; "Ungültiger relativer Serverpfad" when one is not UTF-8.
std::expected<std::vector<std::string>, std::string> split_server_path_components(const std::filesystem::path& path);

struct ServerMatch {
    remote::Config config;
    std::string server_path;
};

// The enabled server whose mapping holds the file most exactly (most local-root components),
// with the file's server path; nothing when no enabled mapping holds it.
std::expected<std::optional<ServerMatch>, std::string> find_video_server_for_path(
    const std::filesystem::path& settings_path, const std::filesystem::path& file);
// The server path of a local file under the connection's local root.
std::expected<std::string, std::string> resolve_server_path(const remote::Config& config,
                                                            const std::filesystem::path& file);
// The server path through the server's longest matching mapping (enabled or not); nothing when
// no mapping holds the path.
std::optional<std::string> map_to_server_path(const remote::Server& server, const std::filesystem::path& file);
// The local file of a server file: mappings with the longest server root first, the local file
// must have the identity's size and modification second. `requested` is the server path as the
// job was asked for (before the server resolved links); it is tried after `identity.source`.
std::optional<std::filesystem::path> local_path_for_server_source(const remote::Server& server,
                                                                  const worker::Identity& identity,
                                                                  std::string_view requested = {});

// ---- server check -------------------------------------------------------------------------------

// The worker's analysis line of a server ("Python … · Analyseordner …"); it lives with the
// worker requests, above this area.
using ServerAnalysisCheck = std::function<std::expected<std::string, std::string>(const remote::Server&)>;

// The check script's answer: marker, host name, tool paths and one verdict per mapping.
std::expected<remote::ServerCheckResult, std::string> read_server_check_answer(std::string_view output,
                                                                               std::size_t mapping_count);
// Proves in one connection that the server is reachable, which tools it uses and that every
// mapping shows the same folder (a probe file written here must be found and renamed there);
// `analysis` adds the worker's line when analyses or catalogue preparation are on. Leaves no
// probe file behind.
std::expected<remote::ServerCheckResult, std::string> check_server_connection(const remote::Server& server,
                                                                              const ServerAnalysisCheck& analysis);

// ---- video export on the file server -----------------------------------------------------------

// What the server answers for a cut it wrote beside the source.
struct RemoteExportOutput {
    std::string preview_jpeg;  // at most 640 pixels on its longer edge
    std::string probe_json;    // FFprobe's document of the new file, compact
};

// The script's quoted values, before quoting, and the cut's FFmpeg arguments (without the output).
struct RemoteExportValues {
    std::string source, output, parent, ffmpeg, ffprobe, expected, extension;
    std::vector<std::string> cut;
};

// The checks of span, placement, format, server paths and the source's identity, in that order.
// `start` and `end` count from `start_time`, the video stream's own first time stamp.
std::expected<RemoteExportValues, std::string> remote_export_values(const ServerMatch& match,
                                                                    const std::filesystem::path& source,
                                                                    const std::filesystem::path& output, double start,
                                                                    double end, double start_time);
// The whole export script: "set -eu", the seven values, the shell functions and the cut.
std::string remote_export_script(const RemoteExportValues& values);
// The marker line, the probe document and the preview of the script's answer, checked.
std::expected<RemoteExportOutput, std::string> read_remote_export_answer(std::string_view answer);

// Cuts [start, end) of the source by stream copy on the server into `output` (beside the source,
// written through the shared folder), from the key frame at `start` to the last frame before
// `end`, as the local cut does. Blocks for at most six hours.
std::expected<RemoteExportOutput, std::string> export_video_on_server(const ServerMatch& match,
                                                                      const std::filesystem::path& source,
                                                                      const std::filesystem::path& output,
                                                                      double start, double end,
                                                                      double start_time);

}  // namespace lumarko
