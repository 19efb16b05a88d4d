// Which server holds a local file, the file's path on that server, and the way back from a
// server file to the local file it belongs to.
#include <algorithm>
#include <sys/stat.h>

#include "base/text.h"
#include "editor_data/editor_data.h"
#include "remote_video_export/internal.h"
#include "remote_video_export/remote_video_export.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Translates paths between a local folder and the server folder mapped to it. Local paths are
// split into components that remember their offsets, so roots are compared name by name while the
// remainder can still be cut from the original text. On the way out, the longest matching local
// root decides in find_video_server_for_path. On the way back, longer remote roots are tried
// first, and a candidate counts only if it exists with the job's size and modification second.
constexpr std::string_view kOutsideText = "Datei liegt außerhalb des eingerichteten Serverlaufwerks";
constexpr std::string_view kBadRelativeText = "Ungültiger relativer Serverpfad";

// The number of root components when `root` leads `path`; a path lies under itself.
std::optional<std::size_t> leading_length(const std::vector<LocalComponent>& root,
                                          const std::vector<LocalComponent>& path) {
    // Without the size test std::equal would run past a shorter path. "/a/b" leads "/a/b/c" with
    // length 3, the root "/" included, but does not lead "/a/bc".
    if (root.size() > path.size() || !std::equal(root.begin(), root.end(), path.begin())) return std::nullopt;
    return root.size();
}

// The part of `text` that the components from `first` on were read from, as written.
std::string_view rest_as_written(std::string_view text, const std::vector<LocalComponent>& comps, std::size_t first) {
    // Reached when the file is the root itself; there is no component to take an offset from.
    if (first >= comps.size()) return {};
    // For "/a//b/c/" and first = 2 this runs from offset 4 to 7 and gives "b/c": trailing slashes
    // go, repeated ones between the components stay.
    return text.substr(comps[first].begin, comps.back().end - comps[first].begin);
}

// "/" becomes empty, so a caller that adds its own "/" gets one slash and not two.
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// The local file for `source` under one mapping when it has the identity's size and second.
std::optional<fs::path> local_candidate(const remote::Mapping& mapping, std::string_view source,
                                        const worker::Identity& identity) {
    // The closing slash makes the match end at a name: "/srv/v" does not take "/srv/videos/x". The
    // remote root itself does not match either.
    const std::string prefix = std::string(without_trailing_slashes(mapping.remoteRoot.native())) + "/";
    if (!source.starts_with(prefix)) return std::nullopt;
    std::string_view rest = source.substr(prefix.size());
    fs::path local = mapping.localRoot;
    // Odd parts are refused and not cleaned up. ".." could leave the local root, and an empty part
    // comes from a doubled or trailing slash.
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // A NUL would end the name at the system call and name another file.
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        // A part holds no "/", so this appends; an absolute path on the right would replace
        // everything before it.
        local /= fs::path(std::string(part));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    struct stat st {};
    if (::stat(local.c_str(), &st) != 0) return std::nullopt;
    // The sign is tested before the cast, which would turn a time before 1970 into a huge number.
    if (static_cast<std::uint64_t>(st.st_size) != identity.size || st.st_mtim.tv_sec < 0 ||
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) != identity.mtimeSec)
        return std::nullopt;
    return local;
}

}  // namespace

std::vector<LocalComponent> local_components(std::string_view path) {
    std::vector<LocalComponent> out;
    std::size_t i = 0;
    if (!path.empty() && path.front() == '/') {
        // The offsets cover one slash although the whole run is skipped, so "//a" and "/a" give
        // equal components.
        out.push_back({LocalComponent::Kind::root, "/", 0, 1});
        while (i < path.size() && path[i] == '/') ++i;
    }
    const bool relative = out.empty();
    while (i < path.size()) {
        const std::size_t begin = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view name = path.substr(begin, i - begin);
        if (name == ".") {
            // "./a" keeps its leading "." and "a/./b" becomes "a", "b"; after a root the "." is
            // dropped as well.
            if (relative && begin == 0) out.push_back({LocalComponent::Kind::current, ".", begin, i});
        } else if (name == "..") {
            out.push_back({LocalComponent::Kind::parent, "..", begin, i});
        } else if (!name.empty()) {
            out.push_back({LocalComponent::Kind::name, std::string(name), begin, i});
        }
        while (i < path.size() && path[i] == '/') ++i;
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> split_server_path_components(const fs::path& path) {
    std::vector<std::string> texts;
    for (LocalComponent& c : local_components(path.native())) {
        // The server path is sent as JSON text, which has to be UTF-8, so a name in another
        // encoding is refused here.
        if (!check_utf8(c.text).valid) return std::unexpected(std::string(kBadRelativeText));
        texts.push_back(std::move(c.text));
    }
    return texts;
}

std::expected<std::string, std::string> resolve_server_path(const remote::Config& config, const fs::path& file) {
    const auto root = local_components(config.localRoot.native());
    const auto comps = local_components(file.native());
    auto length = leading_length(root, comps);
    if (!length) return std::unexpected(std::string(kOutsideText));
    // Below the root only plain names may follow. With the root "/m/films", the path
    // "/m/films/../x" matches by its components, yet it would leave the mapped folder.
    for (std::size_t i = *length; i < comps.size(); ++i)
        if (comps[i].kind != LocalComponent::Kind::name) return std::unexpected(std::string(kBadRelativeText));
    // Splitting the remainder again removes repeated slashes, so "b//c.mkv" yields "b" and
    // "c.mkv".
    auto names = split_server_path_components(fs::path(std::string(rest_as_written(file.native(), comps, *length))));
    if (!names) return std::unexpected(names.error());
    auto remote_root = server_path_text(config.remoteRoot);
    if (!remote_root) return std::unexpected(remote_root.error());
    // "/srv/v/" with "b" and "c.mkv" gives "/srv/v/b/c.mkv", and the root "/" gives "/b/c.mkv".
    // The file equal to the local root yields no names, and the result ends in "/".
    std::string out(without_trailing_slashes(*remote_root));
    out.push_back('/');
    for (std::size_t i = 0; i < names->size(); ++i) {
        if (i) out.push_back('/');
        out += (*names)[i];
    }
    return out;
}

std::expected<std::optional<ServerMatch>, std::string> find_video_server_for_path(const fs::path& settings_path,
                                                                                 const fs::path& file) {
    auto settings = load_server_settings(settings_path);
    if (!settings) return std::unexpected(settings.error());
    const auto comps = local_components(file.native());
    std::optional<remote::Config> best;
    std::size_t best_length = 0;
    for (const remote::Server& server : settings->servers) {
        // Being enabled is enough here; the editors' search also asks for analysisEnabled.
        if (!server.enabled) continue;
        for (const remote::Mapping& mapping : server.mappings) {
            auto length = leading_length(local_components(mapping.localRoot.native()), comps);
            if (!length) continue;
            remote::Config config = remote::connection_for_mapping(server, mapping);
            // Each mapping that covers the file is checked, even one that would lose to a longer
            // root, and the first invalid one ends the search.
            if (auto ok = validate_server_connection(config); !ok) return std::unexpected(ok.error());
            // Strictly longer, so the earlier mapping stays on equal length.
            if (!best || *length > best_length) {
                best = std::move(config);
                best_length = *length;
            }
        }
    }
    // No covering mapping is a success with an empty result, not an error.
    if (!best) return std::optional<ServerMatch>{};
    auto server_path = resolve_server_path(*best, file);
    if (!server_path) return std::unexpected(server_path.error());
    return std::optional<ServerMatch>(ServerMatch{std::move(*best), std::move(*server_path)});
}

std::optional<std::string> map_to_server_path(const remote::Server& server, const fs::path& file) {
    const remote::Mapping* mapping = find_longest_path_mapping(file, server.mappings);
    if (!mapping) return std::nullopt;
    const auto comps = local_components(file.native());
    const std::size_t length = local_components(mapping->localRoot.native()).size();
    std::string out = mapping->remoteRoot.native();
    // An empty remote root gets no slash, so it does not turn the remainder into an absolute path.
    if (!out.empty() && out.back() != '/') out.push_back('/');
    // Taken as written, without the checks of resolve_server_path: ".." and repeated slashes stay
    // in.
    out += rest_as_written(file.native(), comps, length);
    return utf8_lossy(out);
}

std::optional<fs::path> local_path_for_server_source(const remote::Server& server, const worker::Identity& identity,
                                                     std::string_view requested) {
    // The pointers refer to the caller's server entry, which outlives this call, so sorting moves
    // no mappings.
    std::vector<const remote::Mapping*> order;
    for (const remote::Mapping& m : server.mappings) order.push_back(&m);
    // Longer remote roots go first so that a nested folder is tried before the one around it; the
    // stable sort keeps the settings' order on equal length.
    std::stable_sort(order.begin(), order.end(), [](const remote::Mapping* a, const remote::Mapping* b) {
        return a->remoteRoot.native().size() > b->remoteRoot.native().size();
    });
    // The identity's own source is tried on all mappings before the requested path gets its turn;
    // an empty one is skipped.
    for (std::string_view source : {std::string_view(identity.source), requested}) {
        if (source.empty()) continue;
        for (const remote::Mapping* m : order)
            if (auto local = local_candidate(*m, source, identity)) return local;
    }
    return std::nullopt;
}

}  // namespace lumarko
