// The older single-server settings form, converted in memory on every load, and the checks
// of the texts that later reach ssh and the server.
#include "base/records/server_settings_records.h"

#include "base/json/json.h"

namespace lumarko::remote {

namespace {

bool utf8_without_nul(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // NUL is well-formed UTF-8, so it needs its own test.
        if (p[i] == 0) return false;
        std::size_t len = jsonio::detail::utf8_sequence(p + i, text.size() - i);
        // A length of 0 marks a malformed sequence; going on with it would also leave i standing
        // still.
        if (!len) return false;
        i += len;
    }
    return true;
}

// A legacy single-server document as version 2 with the one server "legacy".
Settings settings_from_config(const Config& config) {
    Server s;
    s.id = "legacy";
    // The older form has no name, so the host serves as one. Server fields without a counterpart
    // in Config keep their defaults.
    s.name = config.host;
    s.enabled = config.enabled;
    s.host = config.host;
    s.port = config.port;
    s.user = config.user;
    s.ffmpeg = config.ffmpeg;
    s.ffprobe = config.ffprobe;
    s.mappings = {Mapping{config.localRoot, config.remoteRoot}};
    return Settings{2, {std::move(s)}};
}

}  // namespace

bool has_parent_segment(std::string_view text) {
    std::size_t start = 0;
    // With <= the empty part after a final "/" is visited too, and start = size + 1 ends the loop.
    // "/a/.." is cut into "", "a" and "..", so it matches; "a..b" does not.
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool valid_server_path(std::string_view text) {
    // The empty test must come first, since front() on an empty view is undefined.
    return !text.empty() && text.front() == '/' && utf8_without_nul(text) && !has_parent_segment(text);
}

Config connection_for_mapping(const Server& server, const Mapping& mapping) {
    // Values are matched to Config's members by position. Both roots are paths, so swapping them
    // would still compile.
    return Config{server.enabled, server.host, server.port, server.user, mapping.localRoot, mapping.remoteRoot,
                  server.ffmpeg, server.ffprobe};
}

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
    auto document = jsonio::parse_json_text(text);
    if (!document) return std::unexpected(document.error());
    // The presence of "servers" alone decides the form: a Settings document that fails to read
    // returns its error and is not retried as Config.
    if (document->is_object() && document->contains("servers")) return from_json_text<Settings>(text);
    auto config = from_json_text<Config>(text);
    if (!config) return std::unexpected(config.error());
    return settings_from_config(*config);
}

}  // namespace lumarko::remote
