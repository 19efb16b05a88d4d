// Remote file-server settings ("remote-video-export.json" and its older single-server form),
// the server check reply and "media-tools.json".
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"

namespace lumarko::remote {

// A local folder and the server folder that shows the same files.
struct Mapping {
    std::filesystem::path localRoot;
    std::filesystem::path remoteRoot;  // server path, forward slashes
    bool operator==(const Mapping&) const = default;
};
LK_RECORD_STRICT(Mapping, LK_M(localRoot), LK_M(remoteRoot))

struct Server {
    std::string id;
    std::string name;
    bool enabled = false;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    std::vector<Mapping> mappings;
    bool analysisEnabled = false;
    bool catalogueEnabled = false;
    std::string analysisRoot;
    bool analysisAutoImport = true;  // read and kept, never written
    bool operator==(const Server&) const = default;
};
LK_RECORD_STRICT(Server, LK_M(id), LK_M(name), LK_M(enabled), LK_M(host), LK_M(port, jsonio::with_default), LK_M(user),
                 LK_M(ffmpeg), LK_M(ffprobe), LK_M(mappings), LK_M(analysisEnabled, jsonio::with_default),
                 LK_M(catalogueEnabled, jsonio::with_default), LK_M(analysisRoot, jsonio::with_default),
                 LK_M(analysisAutoImport, jsonio::with_default | jsonio::not_written))

// The settings document.
struct Settings {
    std::uint32_t version = 2;
    std::vector<Server> servers;
    bool operator==(const Settings&) const = default;
};
LK_RECORD_STRICT(Settings, LK_M(version), LK_M(servers))

// The older single-server document, and the connection record of one server and one mapping.
struct Config {
    bool enabled = false;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::filesystem::path localRoot;
    std::filesystem::path remoteRoot;
    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    bool operator==(const Config&) const = default;
};
LK_RECORD_STRICT(Config, LK_M(enabled), LK_M(host), LK_M(port, jsonio::with_default), LK_M(user), LK_M(localRoot),
                 LK_M(remoteRoot), LK_M(ffmpeg), LK_M(ffprobe))

struct ServerCheckResult {
    std::string hostname;
    std::string ffmpeg;
    std::string ffprobe;
    std::vector<std::string> mappings;  // one verdict per mapping
    std::optional<std::string> analysis;
};
LK_RECORD(ServerCheckResult, LK_M(hostname), LK_M(ffmpeg), LK_M(ffprobe), LK_M(mappings), LK_M(analysis))

// The stored settings document is never larger than this.
inline constexpr std::size_t kSettingsDocumentLimit = 262144;

// Valid UTF-8 without NUL, beginning with "/", no segment "..". An empty text is not valid.
bool valid_server_path(std::string_view text);
// One of the parts between "/" characters is exactly "..".
bool has_parent_segment(std::string_view text);
// The connection record of one server and one of its mappings.
Config connection_for_mapping(const Server& server, const Mapping& mapping);

// A stored document's text as a Settings: an object with `servers` is one; anything else is read
// as the older Config and becomes version 2 with the single server "legacy". Reading errors carry
// their line and column.
std::expected<Settings, std::string> settings_from_text(std::string_view text);

}  // namespace lumarko::remote

namespace lumarko::media_tools {

// "media-tools.json": the folder that holds FFmpeg and FFprobe.
struct Configuration {
    std::filesystem::path directory;
};
LK_RECORD(Configuration, LK_M(directory))

}  // namespace lumarko::media_tools
