// Cutting a video span on the file server that holds it: one shell script over ssh cuts with the
// server's FFmpeg beside the source and answers only a probe document and a small preview.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "base/image_library.h"
#include "base/json/nesting.h"
#include "base/failure_text.h"
#include "base/text.h"
#include "media_tools/media_tools.h"
#include "remote_video_export/remote_video_export.h"

namespace lumarko {

namespace {

namespace fs = std::filesystem;

// Cuts in three stages: the request is checked and turned into values, the values are rendered
// into one shell script, and the script's answer is parsed and checked. export_video_on_server
// runs these stages in order and stops at the first error text; they share no state and pass their
// results on by value. The script works in a temporary folder beside the target and moves the clip
// to its final name only once probe and preview exist. It then prints three lines, a marker and
// two base64 texts, and the reader relies on exactly that order.
constexpr std::string_view kBadSpan = "Ungültiger Exportbereich";
constexpr std::string_view kNotBeside = "Videoexport muss neben dem unveränderten Original liegen";
constexpr std::string_view kBadFormat = "Ungültiges Exportformat";
constexpr std::string_view kNoServerFolder = "Server-Zielordner fehlt";
constexpr std::string_view kBadAnswer = "Ungültige Antwort vom Video-Dateiserver";
constexpr std::string_view kBadAnswerText = "Antwort vom Video-Dateiserver ist kein gültiges UTF-8";
constexpr std::string_view kBadProbe = "Serverausgabe enthält keine gültigen Videometadaten";
constexpr std::string_view kBadPreview = "Ungültiges Server-Vorschaubild";
constexpr std::string_view kNotJpeg = "Server-Vorschaubild ist kein JPEG";
// Tied to the 640:640 scale filter in the script's tail. Raising only the filter would make the
// reader refuse the previews that the script produces.
constexpr std::uint32_t kMaxPreviewEdge = 640;

// The export script after the shell functions, up to the cut's FFmpeg line.
constexpr std::string_view kExportScriptBody =
    "ffmpeg=$(resolve_tool ffmpeg \"$ffmpeg\")\n"
    "ffprobe=$(resolve_tool ffprobe \"$ffprobe\")\n"
    "\n"
    "[ -f \"$source\" ] || { echo 'Quelldatei auf dem Dateiserver fehlt' >&2; exit 1; }\n"
    "[ \"$(source_identity \"$source\")\" = \"$expected\" ] || { echo 'Quelldatei stimmt auf dem Dateiserver nicht mit der "
    "gewählten Datei überein' >&2; exit 1; }\n"
    "[ ! -e \"$output\" ] && [ ! -L \"$output\" ] || { echo 'Ausgabedatei existiert bereits' >&2; exit 1; }\n"
    "work=$(/usr/bin/mktemp -d \"$parent/.video-schnitt-remote.XXXXXXXX\")\n"
    "reserved=0\n"
    "cleanup() {\n"
    "  status=$?\n"
    "  trap - EXIT HUP INT TERM\n"
    "  if [ \"$reserved\" = 1 ]; then /bin/rm -f \"$output\"; fi\n"
    "  /bin/rm -f \"$work/clip.$extension\" \"$work/probe.json\" \"$work/preview.jpg\"\n"
    "  /bin/rmdir \"$work\"\n"
    "  exit \"$status\"\n"
    "}\n"
    "trap cleanup EXIT\n"
    "trap 'exit 1' HUP INT TERM\n";

// After the cut's FFmpeg line.
constexpr std::string_view kExportScriptTail =
    "[ -s \"$work/clip.$extension\" ] || { echo 'Videoausgabe ist leer' >&2; exit 1; }\n"
    "[ \"$(source_identity \"$source\")\" = \"$expected\" ] || { echo 'Quelldatei wurde beim Export geändert' >&2; exit 1; }\n"
    "\"$ffprobe\" -v error -select_streams V:0 -show_entries "
    "'stream=codec_name,width,height:stream_side_data=rotation:stream_tags=rotate:format=format_name,duration:"
    "format_tags=artist,album,title,album_artist,track,disc,"
    "date,year,genre,composer,comment' -of json \"$work/clip.$extension\" > \"$work/probe.json\"\n"
    "for second in 3 0; do\n"
    "  \"$ffmpeg\" -v error -nostdin -y -ss \"$second\" -i \"$work/clip.$extension\" -frames:v 1 -vf "
    "'scale=640:640:force_original_aspect_ratio=decrease' -q:v 3 -pix_fmt yuvj420p \"$work/preview.jpg\"\n"
    "  [ ! -s \"$work/preview.jpg\" ] || break\n"
    "done\n"
    "[ -s \"$work/preview.jpg\" ] || { echo 'Vorschaubild konnte nicht erzeugt werden' >&2; exit 1; }\n"
    "/usr/bin/touch -r \"$source\" \"$work/clip.$extension\"\n"
    "( set -C; : > \"$output\" ) || { echo 'Ausgabedatei existiert bereits' >&2; exit 1; }\n"
    "reserved=1\n"
    "/bin/mv -f \"$work/clip.$extension\" \"$output\"\n"
    "reserved=0\n"
    "printf 'LKREMOTE1\\n'\n"
    "/usr/bin/base64 -i \"$work/probe.json\" | /usr/bin/tr -d '\\n'\n"
    "printf '\\n'\n"
    "/usr/bin/base64 -i \"$work/preview.jpg\" | /usr/bin/tr -d '\\n'\n"
    "printf '\\n'\n";

// A shell word as it is, or quoted when the shell would read anything into it.
std::string shell_word(std::string_view text) {
    // all_of is true for an empty text, so emptiness is tested first; an unquoted empty argument
    // would vanish from the command line and shift the ones after it. A word such as 12.5 stays
    // bare, one with a space is quoted.
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./:=,+@%").find(c) != std::string_view::npos;
    });
    return plain ? std::string(text) : shell_quote(text);
}

// Expects the extension without its dot. Because only ASCII letters and digits pass, the value
// cannot add a slash or a second dot to the script's clip.$extension: mp4 passes, tar.gz does not.
bool plain_extension(std::string_view ext) {
    if (ext.empty()) return false;
    for (char c : ext)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Size and modification second joined by a colon, so 1048576 bytes changed at second 1700000000
// give 1048576:1700000000. The script compares this as a string with what source_identity prints
// on the server, so both sides must keep the same format. Fractions of a second are left out.
std::expected<std::string, std::string> source_identity_text(const fs::path& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::unexpected(platform::os_error_text(errno));
    if (st.st_mtim.tv_sec < 0) return std::unexpected(std::string("Änderungszeit der Quelldatei liegt vor 1970"));
    return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec));
}

// The answer's lines 1 to 3, a carriage return before each line feed dropped; missing ones empty.
std::array<std::string_view, 3> answer_lines(std::string_view text) {
    // The views point into the given text, which must outlive them. "A\r\nB" gives "A", "B" and an
    // empty third line; text after the third line is ignored.
    std::array<std::string_view, 3> lines{};
    for (auto& line : lines) {
        if (text.empty()) break;
        const auto end = text.find('\n');
        // Without a line feed, find yields npos and substr takes the whole rest, so an
        // unterminated last line still counts.
        line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// libvips opens an image lazily, so this reads the dimensions from the header without decoding the
// pixels. The bytes are not copied and must stay alive as long as the image object does.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> jpeg_header_size(const std::string& bytes) {
    ensure_image_library();
    try {
        auto img = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
        const char* loader = nullptr;
        // libvips picks the loader from the content, so a PNG would open here just as well. The
        // recorded loader name is what tells a JPEG apart.
        if (vips_image_get_string(img.get_image(), "vips-loader", &loader) != 0 || !loader ||
            !std::string_view(loader).starts_with("jpegload"))
            return std::unexpected(std::string(kNotJpeg));
        return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(img.width()),
                                                       static_cast<std::uint32_t>(img.height()));
    } catch (const vips::VError& e) {
        // libvips appends to one error buffer; left uncleared, this text would turn up again in
        // the message of a later failure.
        vips_error_clear();
        log_raw_failure("libvips", e.what());
        return std::unexpected(vips_cause_text(e.what()));
    }
}

}  // namespace

// Builds text only and checks nothing; the values are expected to come from remote_export_values.
std::string remote_export_script(const RemoteExportValues& values) {
    std::string script = "set -eu\n";
    // These names are the variables that the script parts read. Under set -u an unset variable
    // ends the script, so a renamed or dropped entry breaks the export at its first use.
    for (const auto& [name, value] : {std::pair<std::string_view, const std::string&>{"source", values.source},
                                      {"output", values.output},
                                      {"parent", values.parent},
                                      {"ffmpeg", values.ffmpeg},
                                      {"ffprobe", values.ffprobe},
                                      {"expected", values.expected},
                                      {"extension", values.extension}}) {
        script += name;
        script += '=';
        script += shell_quote(value);
        script += '\n';
    }
    // The functions must precede the body, whose first lines call resolve_tool. The body also
    // creates $work and sets the cleanup trap, both of which have to exist before the cut starts.
    script += kServerShellFunctions;
    script += kExportScriptBody;
    script += "\"$ffmpeg\"";
    for (const std::string& arg : values.cut) {
        script += ' ';
        script += shell_word(arg);
    }
    // The cut writes into the work folder, not to $output. If FFmpeg fails, set -e ends the script
    // and the trap removes the partial clip. Double quotes let the shell expand the variables
    // here, unlike the quoted arguments before it.
    script += " \"$work/clip.$extension\"\n";
    // The tail compares the identity again to catch a source that changed during the cut. A clip
    // of 2 seconds has no frame at second 3, so its preview comes from second 0. The noclobber
    // redirect claims $output without replacing an existing file, and reserved=1 makes cleanup
    // remove that placeholder if the move fails.
    script += kExportScriptTail;
    return script;
}

// The match must belong to this source: its server_path becomes the script's source, while the
// output is mapped through its config. Everything here runs before a connection is opened.
std::expected<RemoteExportValues, std::string> remote_export_values(const ServerMatch& match, const fs::path& source,
                                                                    const fs::path& output, double start, double end,
                                                                    double start_time) {
    // Equal ends are refused too, so 5 to 5 is no span. An end beyond the video's length is not
    // tested here.
    if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end))
        return std::unexpected(std::string(kBadSpan));
    // Paths are compared as written, without resolving links or dots: /v/a.mp4 and /v/./b.mp4
    // count as different folders.
    if (output.parent_path() != source.parent_path() || output == source) return std::unexpected(std::string(kNotBeside));
    const std::string ext = output.extension().native();
    // The size test covers a missing extension and a bare dot as in "clip.", and makes dropping
    // the first character valid.
    if (ext.size() < 2 || !check_utf8(ext).valid || !plain_extension(std::string_view(ext).substr(1)))
        return std::unexpected(std::string(kBadFormat));
    auto server_output = resolve_server_path(match.config, output);
    if (!server_output) return std::unexpected(server_output.error());
    const fs::path server_parent = fs::path(*server_output).parent_path();
    // With an empty parent the script's work folder would be created directly under the server's
    // root.
    if (server_parent.empty()) return std::unexpected(std::string(kNoServerFolder));
    auto identity = source_identity_text(source);
    if (!identity) return std::unexpected(identity.error());

    RemoteExportValues values;
    for (auto [target, path] : {std::pair<std::string*, fs::path>{&values.source, match.server_path},
                                {&values.output, *server_output},
                                {&values.parent, server_parent},
                                {&values.ffmpeg, match.config.ffmpeg},
                                {&values.ffprobe, match.config.ffprobe}}) {
        // Each path goes through the same text check before it can reach the script, the two tool
        // paths included.
        auto text = server_path_text(path);
        if (!text) return std::unexpected(text.error());
        *target = std::move(*text);
    }
    values.expected = std::move(*identity);
    values.extension = ext.substr(1);
    // The local cut's rule, so a region ends on the same frame wherever it is cut.
    values.cut = stream_copy_cut_args(values.source, AudioRegion{start, end, 0}, start_time);
    return values;
}

// Base64 keeps the JSON and the JPEG bytes on one line each. When this runs on a finished script's
// answer, the clip already stands under its final name.
std::expected<RemoteExportOutput, std::string> read_remote_export_answer(std::string_view answer) {
    if (!check_utf8(answer).valid) return std::unexpected(std::string(kBadAnswerText));
    const auto lines = answer_lines(answer);
    // The marker must be the very first line, so output printed ahead of it, such as a login
    // message, makes the answer invalid.
    if (lines[0] != "LKREMOTE1") return std::unexpected(std::string(kBadAnswer));
    auto probe_text = decode_base64_strict(lines[1]);
    if (!probe_text) return std::unexpected(probe_text.error());
    // Depth is limited before the tree is built, because dump below descends into it recursively.
    if (jsonio::json_nesting_too_deep(*probe_text)) return std::unexpected(std::string(jsonio::kJsonTooDeep));
    nlohmann::json probe;
    try {
        probe = nlohmann::json::parse(*probe_text);
    } catch (const nlohmann::json::exception& e) {
        log_raw_failure("FFprobe", e.what());
        return std::unexpected(std::string("Die Ausgabe von FFprobe ist kein gültiges JSON"));
    }
    auto preview = decode_base64_strict(lines[2]);
    if (!preview) return std::unexpected(preview.error());
    if (!probe_json_dimensions(probe) || !probe_json_duration(probe)) return std::unexpected(std::string(kBadProbe));
    auto size = jpeg_header_size(*preview);
    if (!size) return std::unexpected(size.error());
    // The longer edge decides: 640 by 360 passes, 641 by 360 does not.
    if (size->first == 0 || size->second == 0 || std::max(size->first, size->second) > kMaxPreviewEdge)
        return std::unexpected(std::string(kBadPreview));
    return RemoteExportOutput{std::move(*preview), probe.dump()};
}

std::expected<RemoteExportOutput, std::string> export_video_on_server(const ServerMatch& match, const fs::path& source,
                                                                      const fs::path& output, double start, double end,
                                                                      double start_time) {
    auto values = remote_export_values(match, source, output, start, end, start_time);
    if (!values) return std::unexpected(values.error());
    const std::string script = remote_export_script(*values);
    // The cap applies to the encoded answer. Base64 adds a third, so 3,000,000 bytes carry roughly
    // 2,250,000 bytes of probe and preview together.
    auto answer = run_ssh_script(ssh_command(match.config.host, match.config.user, match.config.port), script,
                                 kRemoteExportLimit, kRemoteExportCap);
    if (!answer) return std::unexpected(answer.error());
    return read_remote_export_answer(*answer);
}

}  // namespace lumarko
