// Short FFprobe runs with fixed limits, and the readers of FFprobe's answers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "media_tools/media_tools.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

using clock = std::chrono::steady_clock;
// Applies separately to standard output and to standard error of one probe.
constexpr std::size_t probe_output_limit = 16 * 1024 * 1024;

std::string ascii_upper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Accepts one leading "+", which std::from_chars would refuse, then digits up to the end of the
// text. "+1080" gives 1080; "++5", "+-5", "1080p", an empty text and anything above 4294967295
// give none.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// nlohmann::json keeps non-negative parsed integers as unsigned, while values built in code may be
// signed, so both forms are taken. A number written as a float or as text gives none.
std::optional<std::uint32_t> probes_json_u32(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n < (1ULL << 32)) return static_cast<std::uint32_t>(n);
    } else if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n < (1LL << 32)) return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

// The first member (in byte order of names) whose name equals `wanted` ignoring ASCII case.
const nlohmann::json* tag_member(const nlohmann::json& tags, std::string_view wanted) {
    // `wanted` has to be lower case, since only the member's name is folded. The pointer refers
    // into `tags` and lasts no longer than that document.
    if (!tags.is_object()) return nullptr;
    std::vector<const std::string*> names;
    for (auto it = tags.begin(); it != tags.end(); ++it) names.push_back(&it.key());
    // Sorting fixes which spelling wins when several are present: upper case comes before lower
    // case in byte order, so "ARTIST" is taken before "Artist", and that before "artist".
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    for (auto* n : names)
        if (n->size() == wanted.size() && ascii_lower(*n) == wanted) return &tags.at(*n);
    return nullptr;
}

// Only the first matching member counts: when it is no string the answer is none, even if another
// spelling of the same name holds text.
std::optional<std::string> tag_text(const nlohmann::json& tags, std::string_view wanted) {
    const auto* v = tag_member(tags, wanted);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Whether a rotation in degrees (as FFprobe writes a display matrix's or a "rotate" tag's)
// turns the picture by a quarter, so it shows with width and height swapped.
bool quarter_turn(double degrees) {
    // Infinity and NaN can come out of a parsed text, and std::lround has no defined result for
    // them.
    if (!std::isfinite(degrees)) return false;
    // The remainder by 180 keeps the sign, hence the fabs. -90, 90 and 270 all come to 90, while 0
    // and 180 come to 0; rounding lets a slightly inexact 89.98 still count as a quarter.
    return std::lround(std::fabs(std::fmod(degrees, 180.0))) == 90;
}

// Side data may carry the rotation as a number and tags carry it as text, so both are read. Text
// must be a number from its first to its last character; std::from_chars ignores the locale but
// takes no leading space or "+".
std::optional<double> rotation_number(const nlohmann::json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const auto& s = v.get_ref<const std::string&>();
    double d = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return d;
}

}  // namespace

// Same run for callers that only show the text; the kind of failure is dropped.
std::expected<ProbeOutput, std::string> run_ffprobe_limited(const std::vector<std::string>& args, const fs::path& file,
                                                            std::chrono::milliseconds limit, const CancelFlag& cancel) {
    auto r = run_ffprobe_checked(args, file, limit, cancel);
    if (!r) return std::unexpected(std::move(r.error().text));
    return std::move(*r);
}

// Success means that the tool ran to its own end, not that it liked the file: a non-zero exit code
// comes back inside ProbeOutput together with standard error, and the caller has to judge it. Only
// a missing tool, a failed start, a cancel, the time limit or a failed run are failures.
std::expected<ProbeOutput, ProbeFailure> run_ffprobe_checked(const std::vector<std::string>& args, const fs::path& file,
                                                             std::chrono::milliseconds limit, const CancelFlag& cancel) {
    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return std::unexpected(ProbeFailure{ProbeStop::tool_missing, cmd.error()});
    cmd->args = args;
    // The file goes after all options, in the absolute form that cannot be mistaken for an option
    // or a protocol.
    cmd->args.push_back(tool_path_argument(file));
    platform::RunControl control;
    control.budget = limit;
    control.cancel = cancel.get();
    control.poll = std::chrono::milliseconds(50);
    control.stderr_limit = probe_output_limit;
    // The buffer is shared with the reader callback, so it stays valid for as long as either side
    // still holds it.
    auto out = std::make_shared<std::string>();
    auto run = run_tool(std::move(*cmd), control,
                        [out](platform::Fd fd) { *out = platform::read_to_end_capped(std::move(fd), probe_output_limit); });
    // Checked before the end kind, because a child that never started has its reason in `error`.
    if (!run.started)
        return std::unexpected(
            ProbeFailure{ProbeStop::failed, fmt::format("ffprobe konnte nicht gestartet werden: {}", run.error)});
    switch (run.end) {
        case platform::RunEnd::cancelled:
            return std::unexpected(ProbeFailure{ProbeStop::cancelled, "Vorschauerzeugung abgebrochen"});
        case platform::RunEnd::timed_out:
            return std::unexpected(ProbeFailure{ProbeStop::timed_out, "Video-Prüfung nach Zeitlimit übersprungen"});
        case platform::RunEnd::failed: return std::unexpected(ProbeFailure{ProbeStop::failed, run.error});
        case platform::RunEnd::exited: break;
    }
    return ProbeOutput{run.exit_code, std::move(*out), std::move(run.err)};
}

// The first line that is not blank decides alone. Its first two fields are width and height, and
// the rest are rotations: "1920,1080,-90" gives 1080x1920, "1920,1080" stays as it is, and a line
// without a comma or with a zero size gives none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_dimensions_output(std::string_view out) {
    std::string text = lossy_utf8_trimmed(out);
    std::string_view rest(text);
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (trim_ascii(line).empty()) continue;
        auto comma = line.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        std::string_view second = line.substr(comma + 1);
        const auto rest_of_line = second.find(',');
        // Further fields are the stream's rotations, when it has any.
        std::string_view rotations =
            rest_of_line == std::string_view::npos ? std::string_view() : second.substr(rest_of_line + 1);
        second = second.substr(0, rest_of_line);
        auto w = parse_u32(trim_ascii(line.substr(0, comma)));
        auto h = parse_u32(trim_ascii(second));
        if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
        // A flag and not a swap per field, since side data and the "rotate" tag can both describe
        // the same turn: "1920,1080,-90,90" must swap once, not twice. Fields that are no number
        // are passed over.
        bool turned = false;
        while (!rotations.empty()) {
            const auto next = rotations.find(',');
            auto degrees = rotation_number(std::string(trim_ascii(rotations.substr(0, next))));
            if (degrees && quarter_turn(*degrees)) turned = true;
            rotations = next == std::string_view::npos ? std::string_view() : rotations.substr(next + 1);
        }
        if (turned) std::swap(*w, *h);
        return std::pair{*w, *h};
    }
    return std::nullopt;
}

std::expected<std::optional<std::pair<std::uint32_t, std::uint32_t>>, ProbeFailure> read_video_dimensions(
    const fs::path& file) {
    // The entries asked for and the "csv=p=0" form, which leaves out section names, are what
    // parse_dimensions_output relies on, so change them together. No cancel flag is given; the
    // eight-second limit bounds the run.
    auto r = run_ffprobe_checked({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height:stream_side_data=rotation:stream_tags=rotate", "-of", "csv=p=0"},
                                 file, std::chrono::seconds(8), nullptr);
    if (!r) return std::unexpected(std::move(r.error()));
    // FFprobe ran and rejected the file, which is an answer about the file (no size) and not a
    // ProbeFailure.
    if (r->exit_code != 0) return std::nullopt;
    return parse_dimensions_output(r->out);
}

// Folds both outcomes into none: a file without a size and a probe that could not run look the
// same here. Callers that must not confuse them use read_video_dimensions.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_video_dimensions(const fs::path& file) {
    auto read = read_video_dimensions(file);
    return read ? *read : std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_json_dimensions(const nlohmann::json& doc) {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find("streams");
    if (it == doc.end() || !it->is_array() || it->empty()) return std::nullopt;
    // Only the first stream is looked at and its type is not checked, so the document should come
    // from a probe that puts the wanted stream first.
    const auto& s = (*it)[0];
    if (!s.is_object() || !s.contains("width") || !s.contains("height")) return std::nullopt;
    auto w = probes_json_u32(s["width"]);
    auto h = probes_json_u32(s["height"]);
    if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
    if (stream_quarter_turned(s)) std::swap(*w, *h);
    return std::pair{*w, *h};
}

// Looks at every side data entry first and then at the "rotate" tag; one quarter turn from either
// is enough. A side data rotation of 0 or 180 does not settle it, the tag is still asked.
bool stream_quarter_turned(const nlohmann::json& stream) {
    if (!stream.is_object()) return false;
    if (auto list = stream.find("side_data_list"); list != stream.end() && list->is_array())
        for (const auto& side : *list)
            if (side.is_object() && side.contains("rotation"))
                if (auto degrees = rotation_number(side["rotation"]); degrees && quarter_turn(*degrees)) return true;
    if (auto tags = stream.find("tags"); tags != stream.end())
        if (const auto* rotate = tag_member(*tags, "rotate"))
            if (auto degrees = rotation_number(*rotate); degrees && quarter_turn(*degrees)) return true;
    return false;
}

// FFprobe's JSON writes the duration as text, so a plain number is not accepted. Text such as
// "N/A", zero, negative and non-finite values all give none, so a returned duration is always
// above zero.
std::optional<double> probe_json_duration(const nlohmann::json& doc) {
    if (!doc.is_object()) return std::nullopt;
    auto f = doc.find("format");
    if (f == doc.end() || !f->is_object()) return std::nullopt;
    auto d = f->find("duration");
    if (d == f->end() || !d->is_string()) return std::nullopt;
    const auto& s = d->get_ref<const std::string&>();
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
}

ProbeTags probe_json_tags(const nlohmann::json& doc) {
    ProbeTags t;
    // Stands in when the document has no tags, so `tags` is never null and each lookup below
    // simply finds nothing. It is static because only its address is kept.
    static const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json* tags = &empty;
    if (doc.is_object()) {
        auto f = doc.find("format");
        if (f != doc.end() && f->is_object()) {
            auto tg = f->find("tags");
            if (tg != f->end()) tags = &*tg;
        }
    }
    // A present member of another type makes the tag absent without trying the fallback name.
    auto with_fallback = [&](std::string_view a, std::string_view b) {
        // Presence is tested apart from the text: with a numeric "date" member the date stays
        // absent even if "year" holds text.
        if (tag_member(*tags, a)) return tag_text(*tags, a);
        return tag_text(*tags, b);
    };
    t.artist = tag_text(*tags, "artist");
    t.album = tag_text(*tags, "album");
    t.title = tag_text(*tags, "title");
    t.album_artist = with_fallback("album_artist", "albumartist");
    t.track = tag_text(*tags, "track");
    t.disc = tag_text(*tags, "disc");
    t.date = with_fallback("date", "year");
    t.genre = tag_text(*tags, "genre");
    t.composer = tag_text(*tags, "composer");
    t.comment = tag_text(*tags, "comment");
    t.creation_time = tag_text(*tags, "creation_time");
    // Rounded to whole seconds and shown as minutes and seconds without hours: 3725.4 becomes 3725
    // and then "62:05". An unknown duration shows as "0:00".
    long long secs = 0;
    if (auto d = probe_json_duration(doc)) secs = static_cast<long long>(std::llround(*d));
    t.duration_text = fmt::format("{}:{:02}", secs / 60, secs % 60);
    return t;
}

// Prefers the file's extension when FFprobe's comma-separated list contains it: "mov,mp4,m4a" with
// "mp4" gives "MP4". Otherwise the first listed name is used, so "matroska,webm" with "mkv" gives
// "MATROSKA". The extension is expected without its dot, in any case.
std::string video_container_name(std::string_view format_name, std::string_view extension) {
    std::string ext = ascii_lower(extension);
    std::string_view rest = format_name;
    while (true) {
        auto c = rest.find(',');
        if (rest.substr(0, c) == ext && !ext.empty()) return ascii_upper(ext);
        if (c == std::string_view::npos) break;
        rest.remove_prefix(c + 1);
    }
    // These extensions are kept although the list need not name them: "m4v" for the MP4 family,
    // "mts" and "m2ts" for a transport stream.
    if (ext == "m4v" && format_name.find("mp4") != std::string_view::npos) return "M4V";
    if (format_name == "mpegts" && (ext == "mts" || ext == "m2ts")) return ascii_upper(ext);
    return ascii_upper(format_name.substr(0, format_name.find(',')));
}

bool format_name_has_mpegts(std::string_view format_name) {
    std::string_view rest = format_name;
    while (true) {
        auto c = rest.find(',');
        // Compares whole list entries, so a longer name that merely contains "mpegts" does not
        // count.
        if (trim_ascii(rest.substr(0, c)) == "mpegts") return true;
        if (c == std::string_view::npos) return false;
        rest.remove_prefix(c + 1);
    }
}

bool has_non_aac_audio(const nlohmann::json& streams) {
    if (!streams.is_array()) return false;
    for (const auto& s : streams) {
        if (!s.is_object()) continue;
        auto type = s.find("codec_type");
        if (type == s.end() || *type != "audio") continue;
        auto codec = s.find("codec_name");
        // An audio stream whose codec is missing or no string counts as not AAC, so an unknown
        // codec is never taken for AAC. Without any audio stream the answer is false.
        if (codec == s.end() || !codec->is_string() || *codec != "aac") return true;
    }
    return false;
}

bool is_qt_h264_aac(const nlohmann::json& doc) {
    if (!doc.is_object()) return false;
    auto f = doc.find("format");
    if (f == doc.end() || !f->is_object()) return false;
    auto tags = f->find("tags");
    if (tags == f->end() || !tags->is_object()) return false;
    auto brand = tags->find("major_brand");
    // The brand is a four-character field that QuickTime pads with spaces ("qt  "), so it is
    // trimmed before the comparison.
    if (brand == tags->end() || !brand->is_string() || trim_ascii(brand->get_ref<const std::string&>()) != "qt")
        return false;
    static const nlohmann::json none = nlohmann::json::array();
    auto st = doc.find("streams");
    const nlohmann::json& streams = (st != doc.end() && st->is_array()) ? *st : none;
    const nlohmann::json* video = nullptr;
    for (const auto& s : streams)
        if (s.is_object() && s.contains("codec_type") && s["codec_type"] == "video") {
            video = &s;
            break;
        }
    // The first video stream decides; later ones are not looked at. Its codec has to be H.264, and
    // a file without video is refused.
    if (!video || !video->contains("codec_name") || (*video)["codec_name"] != "h264") return false;
    // All audio streams have to be AAC; a silent H.264 file passes as well.
    return !has_non_aac_audio(streams);
}

}  // namespace lumarko
