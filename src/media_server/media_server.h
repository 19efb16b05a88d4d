// The local media server: HTTP/1.1 on 127.0.0.1 through which the web view streams video and
// audio (GET and HEAD, one byte range), the per-process token in the path and the file scope.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumarko {

// The file to open for a requested path when the scope allows it (already resolved), else none.
using FileScope = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

struct MediaServerOptions {
    FileScope scope;
    // Page origins that may read responses from script (CORS).
    std::vector<std::string> allowed_origins;
    // Requests served at once (one worker each); a connection beyond them is closed at once.
    int max_connections = 32;
    // The deadline for the whole request head, for each send of an answer's head, and the longest
    // an answer waits for its client to take more before the connection is closed.
    std::chrono::milliseconds io_timeout{5000};
};

// Binds 127.0.0.1 at a port the system picks and starts the accept thread; the base address
// "http://127.0.0.1:<port>/<token>/" or the start error's text. The server runs until the
// process ends.
std::expected<std::string, std::string> start_media_server(MediaServerOptions options);

// The once-only start of the program's own server; every call answers the same outcome.
std::expected<std::string, std::string> media_server_base();

// One more page origin the program's own server lets read its answers (the UI test bridge's
// page); takes effect only before the first media_server_base().
void allow_media_origin(std::string origin);

// The program's file scope: $HOME, the mount roots and the source folders added at run time;
// only absolute paths.
FileScope default_media_scope();

struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
// The span a Range header asks for; none when it is not satisfiable.
std::optional<ByteSpan> parse_range_header(std::optional<std::string_view> value, std::uint64_t size);
// "+" becomes a blank and %XX its byte; invalid UTF-8 is replaced.
std::string form_decode(std::string_view text);
std::string media_content_type(std::string_view first_bytes, const std::filesystem::path& path);

// The playable copy of a video that the web view cannot play as it is (QuickTime-branded MP4
// with H.264/AAC, MPEG transport streams, and files of a kind the web view failed on), made once
// per file version in "<catalogue caches>/video-playback"; none when the file plays from its own
// path. `not_playable`: the web view just failed on this file, so its kind gets copies from now on.
// The first file of a listed kind in a process still plays from its own path: one try, in case
// the listing came from a passing fault.
std::expected<std::optional<std::string>, std::string> prepare_playable_video(const std::filesystem::path& source,
                                                                              std::int64_t asset_id,
                                                                              const std::filesystem::path& cache_root,
                                                                              bool not_playable = false);

// Removes the temporary files that copies being made when a process was killed left in
// "<catalogue caches>/video-playback" (".<copy name>-<uuid>.mp4"); nothing else there. At start-up,
// and only while no other process of the program runs, which may be making one.
void remove_playback_leftovers(const std::filesystem::path& cache_root);

// The web view played this file from its own path: its kind leaves the list of kinds that get
// copies. Nothing is probed while the list is empty.
std::expected<void, std::string> forget_played_kind(const std::filesystem::path& source,
                                                    const std::filesystem::path& cache_root);

// What the page tells with its request: nothing, that the web view just failed on the file, or
// that it played the file from its own path.
enum class PlaybackReport { none, not_playable, played_directly };

// The same for a catalogued asset, found by its id in the catalogue; a played-directly report
// forgets the file's kind and answers none. A not-playable report counts for the kind only when
// the file's own address answers with its bytes: a browser names a 404, a 403 or a dropped
// connection a format error too. `address` is the one the web view failed on (this server's
// address of the file); without one the file itself must be readable.
std::expected<std::optional<std::string>, std::string> find_playable_video(const std::filesystem::path& catalog_path,
                                                                           const std::filesystem::path& cache_root,
                                                                           std::int64_t asset_id,
                                                                           PlaybackReport report = PlaybackReport::none,
                                                                           const std::optional<std::string>& address = {});

// A video's kind as far as the web view's playing depends on it: the container's format name,
// the first picture's codec and the sounds' codecs ("matroska,webm|h264|vorbis", "-" for none).
std::string video_file_kind(const nlohmann::json& probe);

}  // namespace lumarko
