// The check of one server entry before it is saved: in one connection the server names itself
// and its tools and must find, read and rename a probe file written into every mapped folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.h"
#include "base/uuid.h"
#include "media_tools/media_tools.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace fs = std::filesystem;

namespace {

// Tests each folder mapping by writing a file with a random text through the local folder and
// letting the server look for it under the mapped path. check_server_connection writes the probes
// and gathers one shell block per mapping, sends them all in one script, and
// read_server_check_answer turns the printed lines into the result. The line order is the contract
// between script and reader: marker, three base64 lines, then one verdict per mapping in the order
// of the settings. A ProbeFiles object spans the whole run and clears up on every return.
constexpr std::string_view kProbePrefix = ".lumarko-pruefung-";
constexpr std::string_view kMarker = "LKSERVERCHECK1";

// The probe files of one check; removed however the check ends.
struct ProbeFiles {
    // Holds two names per probe, the written one and the one the server renames it to, since an
    // interrupted run can leave either. Unlinking a name that is already gone merely fails, so the
    // result is dropped.
    std::vector<fs::path> paths;
    ~ProbeFiles() {
        for (const fs::path& p : paths) (void)::unlink(p.c_str());
    }
};

// Made new (never an existing file, never through a link) and holding the nonce.
std::expected<void, std::string> write_probe(const fs::path& path, std::string_view nonce, ProbeFiles& probes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected("Eingebundener Ordner nicht beschreibbar: " + platform::os_error_text(errno));
    // Registered after the open and before the write: a failed write still gets cleaned up, while
    // a file that already existed under this name is never put on the removal list.
    probes.paths.push_back(path);
    probes.paths.push_back(path.string() + ".checked");
    std::string_view rest = nonce;
    int error = 0;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        // An interrupted call wrote nothing and is repeated. A short write only shortens the rest:
        // after 20 of 36 bytes, 16 remain for the next round.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Network file systems may report a write error only on close. An earlier write error keeps
    // precedence.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return std::unexpected(platform::os_error_text(error));
    return {};
}

// The tests sit in if conditions, where a failure does not trigger set -e, so a bad mapping yields
// its verdict and the next block still runs. Comparing the content proves that the server can read
// the file, and the rename proves that it can write to the folder.
std::string mapping_block(std::string_view server_probe, std::string_view nonce) {
    std::string block = "probe=" + shell_quote(server_probe) + "\n";
    block += "nonce=" + shell_quote(nonce) + "\n";
    block += "if [ -f \"$probe\" ] && [ \"$(cat \"$probe\" 2>/dev/null)\" = \"$nonce\" ]; then\n";
    block += "  if mv \"$probe\" \"$probe.checked\" 2>/dev/null; then rm -f \"$probe.checked\"; echo 'OK'; "
             "else echo 'Schreibprüfung auf dem Server fehlgeschlagen'; fi\n";
    block += "else echo 'Ordnerzuordnung stimmt nicht überein oder ist nicht lesbar'; fi\n";
    return block;
}

// A final line feed adds no empty line, so "a\nb\n" gives two entries; otherwise the count of
// verdicts would be one too high. Empty lines in between are kept. The views point into the given
// text.
std::vector<std::string_view> server_check_answer_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::expected<remote::ServerCheckResult, std::string> read_server_check_answer(std::string_view output,
                                                                               std::size_t mapping_count) {
    if (!check_utf8(output).valid)
        return std::unexpected(std::string("Antwort der Verbindungsprüfung ist kein gültiges UTF-8"));
    const std::vector<std::string_view> lines = server_check_answer_lines(output);
    if (lines.empty() || lines[0] != kMarker)
        return std::unexpected(std::string("Ungültige Antwort bei der Verbindungsprüfung"));
    std::string decoded[3];
    for (std::size_t i = 0; i < 3; ++i) {
        // Missing lines leave their texts empty here; the count of verdicts below decides whether
        // a short answer is refused.
        if (i + 1 >= lines.size()) continue;
        auto text = decode_base64_text(lines[i + 1]);
        if (!text) return std::unexpected(text.error());
        decoded[i] = std::move(*text);
    }
    remote::ServerCheckResult result;
    // The hostname command's own line feed is inside the encoded text and has to be trimmed. The
    // tool paths are printed without one.
    result.hostname = std::string(trim_unicode(decoded[0]));
    result.ffmpeg = std::move(decoded[1]);
    result.ffprobe = std::move(decoded[2]);
    // Indexes 0 to 3 hold marker, host name and the two tools, so two mappings need six lines. Too
    // many lines fail the count as well as too few. The verdicts themselves are passed on
    // unjudged.
    for (std::size_t i = 4; i < lines.size(); ++i) result.mappings.emplace_back(lines[i]);
    if (result.mappings.size() != mapping_count)
        return std::unexpected(std::string("Unvollständige Antwort bei der Ordnerprüfung"));
    return result;
}

// A failed folder verdict is not an error of this function: it arrives as text in the result's
// mappings, and the caller has to look at it.
std::expected<remote::ServerCheckResult, std::string> check_server_connection(const remote::Server& server,
                                                                              const ServerAnalysisCheck& analysis) {
    if (auto valid = validate_server_entry(server); !valid) return std::unexpected(valid.error());
    ProbeFiles probes;
    std::string blocks;
    for (const remote::Mapping& mapping : server.mappings) {
        std::error_code ec;
        if (!fs::is_directory(mapping.localRoot, ec))
            return std::unexpected("Eingebundener Ordner nicht erreichbar: " + mapping.localRoot.string());
        // A fresh value for each mapping serves as both file name and content, so one mapping's
        // probe cannot satisfy another's test.
        const std::string nonce = new_uuid_v4();
        const fs::path probe = mapping.localRoot / (std::string(kProbePrefix) + nonce);
        // The path is mapped before the probe is written, so a mapping that cannot be resolved
        // leaves no file to remove.
        auto server_probe = resolve_server_path(remote::connection_for_mapping(server, mapping), probe);
        if (!server_probe) return std::unexpected(server_probe.error());
        if (auto written = write_probe(probe, nonce, probes); !written) return std::unexpected(written.error());
        auto text = server_path_text(*server_probe);
        if (!text) return std::unexpected(text.error());
        blocks += mapping_block(*text, nonce);
    }
    auto ffmpeg = server_path_text(server.ffmpeg);
    if (!ffmpeg) return std::unexpected(ffmpeg.error());
    auto ffprobe = server_path_text(server.ffprobe);
    if (!ffprobe) return std::unexpected(ffprobe.error());

    std::string script = "set -eu\n";
    script += "ffmpeg=" + shell_quote(*ffmpeg) + "\n";
    script += "ffprobe=" + shell_quote(*ffprobe) + "\n";
    script += kServerShellFunctions;
    // If resolve_tool fails, set -e ends the script at this assignment, before the marker is
    // printed.
    script += "ffmpeg=$(resolve_tool ffmpeg \"$ffmpeg\")\n";
    script += "ffprobe=$(resolve_tool ffprobe \"$ffprobe\")\n";
    script += "\n";
    script += "printf '%s\\n' 'LKSERVERCHECK1'\n";
    // base64 may wrap its output and ends it with a line feed; tr removes both, and the printf
    // supplies the single line end the reader counts on.
    script += "hostname | base64 | tr -d '\\r\\n'; printf '\\n'\n";
    script += "printf '%s' \"$ffmpeg\" | base64 | tr -d '\\r\\n'; printf '\\n'\n";
    script += "printf '%s' \"$ffprobe\" | base64 | tr -d '\\r\\n'; printf '\\n'\n";
    // The blocks come last because the reader takes every line after the fourth as a verdict.
    script += blocks;

    auto output = run_ssh_script(ssh_command(server.host, server.user, server.port), script, kServerCheckLimit,
                                 kServerCheckCap);
    if (!output) return std::unexpected(output.error());
    auto result = read_server_check_answer(*output, server.mappings.size());
    if (!result) return result;
    // With either switch on, the callback must hold a function, as calling an empty std::function
    // throws. Its failure discards the folder results too.
    if (server.analysisEnabled || server.catalogueEnabled) {
        auto line = analysis(server);
        if (!line) return std::unexpected(line.error());
        result->analysis = std::move(*line);
    }
    return result;
}

}  // namespace lumarko
