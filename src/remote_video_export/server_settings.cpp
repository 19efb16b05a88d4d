// "remote-video-export.json": reading it (the older single-server form included), the rules every
// document and server entry must satisfy, and replacing it in one step.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/failure_text.h"
#include "base/text.h"
#include "base/uuid.h"
#include "platform/paths.h"
#include "remote_video_export/internal.h"
#include "remote_video_export/remote_video_export.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Reads, checks and writes the settings document that lists the file servers. load_server_settings
// reads the file, refuses it when it is too large, parses it and checks the result;
// store_server_settings checks first, turns the settings into text and hands that to replace_file.
// Both pass through validate_server_settings, which goes down to each server and from there to the
// connection of each mapping, so the same rules hold for what comes in and what goes out. No state
// is kept here, and errors travel back as finished German texts.
constexpr std::string_view kSettingsFileName = "remote-video-export.json";
constexpr std::size_t kMaxServers = 64;
// The number is also written out in kMappingCountText, so the two have to change together.
constexpr std::size_t kMaxMappings = 128;

constexpr std::string_view kTooLargeText = "Dateiserver-Einstellungen sind zu groß";
constexpr std::string_view kInvalidSettingsText = "Ungültige Dateiserver-Einstellungen";
constexpr std::string_view kAnalysisRootText = "Analyseordner muss ein absoluter Serverpfad ohne .. sein";
constexpr std::string_view kNameText = "Bitte einen Namen für den Dateiserver eingeben";
constexpr std::string_view kMappingCountText = "Mindestens eine, höchstens 128 Laufwerkszuordnungen je Server angeben";
constexpr std::string_view kDuplicateIdText = "Doppelte Serverkennung";
constexpr std::string_view kDuplicateRootText =
    "Ein eingebundener Ordner darf nur einmal als aktive Zuordnung vorkommen";
constexpr std::string_view kAddressText = "Ungültige SSH-Adresse für Videoexport";
constexpr std::string_view kPortText = "SSH-Port muss zwischen 1 und 65535 liegen";
constexpr std::string_view kLocalRootText = "Eingebundener Ordner benötigt einen absoluten Pfad ohne ..";
constexpr std::string_view kServerPathsText = "Serverpfade müssen absolute Pfade ohne .. sein";
constexpr std::string_view kNoFolderText = "App-Datenordner fehlt";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Plain ASCII letters and digits plus the characters in extra; a byte of an umlaut in UTF-8 fails.
// An empty text passes, which is why valid_ssh_name tests for that itself.
bool only_chars(std::string_view text, std::string_view extra) {
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// A leading '-' is refused because ssh would read such a word as an option. The caller's extra set
// makes the difference between the two names: ':' is allowed for a host, so "::1" passes there but
// not as a user.
bool valid_ssh_name(std::string_view text, std::string_view extra) {
    return !text.empty() && text.front() != '-' && only_chars(text, extra);
}

// Empty means "let the server look for it"; otherwise a server path like the remote root.
std::expected<void, std::string> check_server_path(const fs::path& path, bool may_be_empty) {
    // Comes before the empty and absolute checks, so a path with a NUL or broken UTF-8 is reported
    // with its own text.
    if (auto text = server_path_text(path); !text) return std::unexpected(text.error());
    if (path.empty() && may_be_empty) return {};
    if (!remote::valid_server_path(path.native())) return fail(kServerPathsText);
    return {};
}

std::string file_error_text(int err) { return platform::os_error_text(err); }

// The whole file, at most one byte over the limit; ENOENT is reported as an absent file.
std::expected<std::optional<std::string>, std::string> read_settings_file(const fs::path& path) {
    platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only a missing file counts as absent. Any other failure stays an error, or
        // load_server_settings would answer with default settings although a document exists.
        if (errno == ENOENT) return std::optional<std::string>{};
        return std::unexpected(file_error_text(errno));
    }
    std::string text;
    char buf[8192];
    // The size is tested before each read, so the text can pass the limit by up to one buffer of
    // 8192 bytes. That is enough for load_server_settings to see that the file is too large
    // without reading the rest.
    while (text.size() <= remote::kSettingsDocumentLimit) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(file_error_text(errno));
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(text));
}

// A new exclusive temporary file beside the target, flushed and renamed over it; the temporary
// file goes on every failure, so the old file stays as it was.
std::expected<void, std::string> replace_file(const fs::path& folder, const fs::path& target, std::string_view bytes) {
    fs::path tmp;
    platform::Fd fd;
    // Repeats only when the random name is already taken (EEXIST); other errors of open end the
    // attempt.
    while (!fd) {
        // The temporary file lies in the target's own folder because rename replaces a file in one
        // step only within one file system.
        tmp = folder / (".tmp" + random_name_chars(8));
        fd = platform::Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) return std::unexpected(file_error_text(errno));
    }
    // Takes the error number as a value, since the close and the unlink in here may change errno
    // before the text is made.
    auto discard = [&](int err) {
        fd.reset();
        ::unlink(tmp.c_str());
        return std::unexpected(file_error_text(err));
    };
    while (!bytes.empty()) {
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return discard(errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Flushed before the rename, so that after a power cut the target's name does not point to a
    // file whose content had not reached the disk.
    if (::fsync(fd.get()) != 0) return discard(errno);
    // release() gives the descriptor away, so it is not closed a second time when fd goes out of
    // scope, whether or not this close succeeds.
    if (::close(fd.release()) != 0) return discard(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(std::string(kPersistFailedPrefix) + file_error_text(err));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> validate_server_connection(const remote::Config& config) {
    if (!valid_ssh_name(config.user, "-._") || !valid_ssh_name(config.host, "-.:_")) return fail(kAddressText);
    if (config.port == 0) return fail(kPortText);
    const std::string& local = config.localRoot.native();
    // An absolute path without a ".." part: "/mnt/video" passes, "mnt/video" and "/mnt/../video"
    // do not.
    if (local.empty() || local.front() != '/' || remote::has_parent_segment(local)) return fail(kLocalRootText);
    if (auto text = server_path_text(config.localRoot); !text) return std::unexpected(text.error());
    if (auto ok = check_server_path(config.remoteRoot, false); !ok) return ok;
    if (auto ok = check_server_path(config.ffmpeg, true); !ok) return ok;
    return check_server_path(config.ffprobe, true);
}

// Disabled servers go through this as well. A name of nothing but white space counts as empty, and
// a missing id is reported with the same text as a missing name. Failures of a mapping get the
// server's name in front, so the user sees which entry is meant.
std::expected<void, std::string> validate_server_entry(const remote::Server& server) {
    if (!server.analysisRoot.empty() && !remote::valid_server_path(server.analysisRoot)) return fail(kAnalysisRootText);
    if (server.id.empty() || trim_unicode(server.name).empty()) return fail(kNameText);
    if (server.mappings.empty() || server.mappings.size() > kMaxMappings) return fail(kMappingCountText);
    for (const remote::Mapping& mapping : server.mappings) {
        if (auto ok = validate_server_connection(remote::connection_for_mapping(server, mapping)); !ok)
            return std::unexpected(server.name + ": " + ok.error());
    }
    return {};
}

std::expected<void, std::string> validate_server_settings(const remote::Settings& settings) {
    if (settings.version != 2 || settings.servers.size() > kMaxServers) return fail(kInvalidSettingsText);
    std::vector<std::string_view> ids;
    std::vector<std::vector<LocalComponent>> active_roots;
    for (const remote::Server& server : settings.servers) {
        if (auto ok = validate_server_entry(server); !ok) return ok;
        if (std::find(ids.begin(), ids.end(), server.id) != ids.end()) return fail(kDuplicateIdText);
        ids.push_back(server.id);
        // Placed after the id check: a disabled server still needs an id of its own, but its
        // folders may repeat those of an active one.
        if (!server.enabled) continue;
        for (const remote::Mapping& mapping : server.mappings) {
            // Compared as components and not as text, so two spellings that split into the same
            // parts count as one folder.
            auto root = local_components(mapping.localRoot.native());
            if (std::find(active_roots.begin(), active_roots.end(), root) != active_roots.end())
                return fail(kDuplicateRootText);
            active_roots.push_back(std::move(root));
        }
    }
    return {};
}

std::expected<fs::path, std::string> get_server_settings_path() {
    auto dir = platform::app_data_dir(kAppIdentifier);
    if (!dir) return std::unexpected(dir.error());
    return *dir / kSettingsFileName;
}

std::expected<remote::Settings, std::string> load_server_settings(const fs::path& path) {
    auto text = read_settings_file(path);
    if (!text) return std::unexpected(text.error());
    // No file yet is not an error; the caller gets default settings.
    if (!*text) return remote::Settings{};
    if ((*text)->size() > remote::kSettingsDocumentLimit) return fail(kTooLargeText);
    auto settings = remote::settings_from_text(**text);
    if (!settings) return std::unexpected(settings.error());
    if (auto ok = validate_server_settings(*settings); !ok) return std::unexpected(ok.error());
    return std::move(*settings);
}

std::expected<void, std::string> store_server_settings(const remote::Settings& settings, const fs::path& path) {
    // Checked before anything touches the disk, so refused settings leave the stored file as it
    // is.
    if (auto ok = validate_server_settings(settings); !ok) return ok;
    auto text = to_pretty_json(settings);
    if (!text) return std::unexpected("JSON error: " + text.error());
    // The same limit as in load_server_settings; a larger file could be written but not read back.
    if (text->size() > remote::kSettingsDocumentLimit) return fail(kTooLargeText);
    const fs::path folder = path.parent_path();
    // A bare file name has an empty parent path, and there would be no folder for the temporary
    // file.
    if (folder.empty()) return fail(kNoFolderText);
    return replace_file(folder, path, *text);
}

}  // namespace lumarko
