// The older single-server settings form, converted in memory on every load, and the checks
// of the texts that later reach ssh and the server.
#include "base/records/server_settings_records.h"

#include "base/json/json.h"

namespace lumarko::remote {

namespace {

bool utf8_without_nul(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (p[i] == 0) return false;
        std::size_t len = jsonio::detail::utf8_sequence(p + i, text.size() - i);
        if (!len) return false;
        i += len;
    }
    return true;
}

bool has_dotdot_segment(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool only_chars(std::string_view text, std::string_view extra) {
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

bool valid_server_path(std::string_view text) {
    return !text.empty() && text.front() == '/' && utf8_without_nul(text) && !has_dotdot_segment(text);
}

bool valid_connection(const Config& c) {
    const std::string& local = c.localRoot.native();
    return !c.host.empty() && c.host.front() != '-' && only_chars(c.host, "-.:_") && !c.user.empty() &&
           c.user.front() != '-' && only_chars(c.user, "-._") && c.port != 0 && c.localRoot.is_absolute() &&
           utf8_without_nul(local) && !has_dotdot_segment(local) && valid_server_path(c.remoteRoot.native()) &&
           (c.ffmpeg.empty() || valid_server_path(c.ffmpeg.native())) &&
           (c.ffprobe.empty() || valid_server_path(c.ffprobe.native()));
}

Config connection_for_mapping(const Server& server, const Mapping& mapping) {
    return Config{server.enabled, server.host, server.port, server.user, mapping.localRoot, mapping.remoteRoot,
                  server.ffmpeg, server.ffprobe};
}

std::expected<Settings, std::string> settings_from_document(const nlohmann::json& document) {
    if (document.is_object() && document.contains("servers")) return from_json_value<Settings>(document);
    auto config = from_json_value<Config>(document);
    if (!config) return std::unexpected(config.error());
    Server s;
    s.id = "legacy";
    s.name = config->host;
    s.enabled = config->enabled;
    s.host = config->host;
    s.port = config->port;
    s.user = config->user;
    s.ffmpeg = config->ffmpeg;
    s.ffprobe = config->ffprobe;
    s.mappings = {Mapping{config->localRoot, config->remoteRoot}};
    return Settings{2, {std::move(s)}};
}

}  // namespace lumarko::remote
