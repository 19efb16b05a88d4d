// The quality presets of video re-encoding and the check of a user's FFmpeg template: only the
// option words between "{input}" and "{output}" are kept; the program sets input, times and output.
#include "base/json/nesting.h"
#include "conversion/conversion.h"
#include "base/text.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumarko {

namespace {

constexpr std::string_view kUnknownQuality = "Unbekannte Videoqualität";
constexpr std::string_view kTooLong = "FFmpeg-Befehl ist zu lang oder enthält ungültige Zeichen";
constexpr std::string_view kUnclosedQuote = "Anführungszeichen im FFmpeg-Befehl sind nicht geschlossen";
constexpr std::string_view kWrongShape = "Befehl muss mit ffmpeg -i {input} beginnen und mit {output} enden";
constexpr std::size_t kMaxTemplateBytes = 16'384;

// The program's own settings, and options that read or write files other than input and output.
constexpr std::array<std::string_view, 31> kForbiddenOptions = {
    "-i",         "-ss",          "-sseof",     "-t",      "-to",           "-y",
    "-n",         "-nostdin",     "-stdin",     "-progress", "-report",     "-passlogfile",
    "-vstats_file", "-attach",    "-filter_script", "-filter_complex_script", "-dump_attachment",
    "-segment_list", "-hls_segment_filename", "-hls_key_info_file", "-hls_fmp4_init_filename", "-master_pl_name",
    "-hls_subtitle_path", "-init_seg_name", "-media_seg_name", "-sdp_file", "-fpre", "-pre", "-vpre", "-apre", "-spre"};
// Options whose value is a filter graph.
constexpr std::array<std::string_view, 5> kGraphOptions = {"-vf", "-af", "-filter", "-filter_complex", "-lavfi"};
// Filters that open files, sockets or libraries of their own, whatever their options say.
constexpr std::array<std::string_view, 21> kFileFilters = {
    "movie",    "amovie",    "sendcmd",      "asendcmd",        "zmq",       "azmq",      "ladspa",
    "lv2",      "frei0r",    "frei0r_src",   "subtitles",       "ass",       "vidstabdetect", "vidstabtransform",
    "deshake",  "removelogo", "signature",   "cover_rect",      "find_rect", "dnn_processing", "sr"};
// Filter options that name a file to read or write.
constexpr std::array<std::string_view, 7> kFileKeys = {"file",     "filename", "textfile",  "stats_file",
                                                       "log_path", "model",    "model_path"};
// Filters whose file option may also be given by its place among the leading unnamed values.
struct PositionalFile {
    std::string_view filter;
    int place;
};
constexpr std::array<PositionalFile, 3> kPositionalFiles = {{{"metadata", 5}, {"ametadata", 5}, {"drawtext", 2}}};
constexpr std::array<std::string_view, 7> kFlagOptions = {"-an",       "-sn",       "-dn",           "-copyts",
                                                          "-shortest", "-bitexact", "-start_at_zero"};
// What "-f" may name: the program writes an MP4 file and catalogues it; a muxer that writes no
// file of that kind ("null", "tee", "segment", an image sequence) would leave nothing to catalogue.
constexpr std::array<std::string_view, 3> kOutputFormats = {"mp4", "mov", "ipod"};
constexpr std::array<std::string_view, 8> kRefusedValues = {"|", ";", ">", "||", "&&", ">>", "{input}", "{output}"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::string format_refused(std::string_view format) {
    return fmt::format("Ausgabeformat nicht erlaubt: {}. Die App schreibt eine MP4-Datei.", format);
}

std::string option_refused(std::string_view word) {
    return fmt::format("Option oder zusätzliche Ausgabe nicht erlaubt: {}. Eingabe, Schnittzeiten und Ausgabedatei setzt die App.",
                       word);
}

// One token of a filter graph as FFmpeg reads it: a backslash takes the next character as it is,
// single quotes hold text up to the next one; the token ends at an unquoted `stops` character.
std::string graph_token(std::string_view text, std::size_t& i, std::string_view stops) {
    std::string out;
    while (i < text.size() && stops.find(text[i]) == std::string_view::npos) {
        const char c = text[i++];
        if (c == '\\' && i < text.size()) {
            out.push_back(text[i++]);
        } else if (c == '\'') {
            while (i < text.size() && text[i] != '\'') out.push_back(text[i++]);
            if (i < text.size()) ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Whether one filter (name and options, unescaped once) may touch other files.
bool filter_touches_files(std::string_view filter) {
    std::size_t i = 0;
    std::string full_name = graph_token(filter, i, "=");
    const std::string_view name = trim_ascii(std::string_view(full_name).substr(0, full_name.find('@')), " \t\r\n");
    if (listed(kFileFilters, name)) return true;
    if (i >= filter.size()) return false;
    ++i;
    int file_place = -1;
    for (const PositionalFile& p : kPositionalFiles)
        if (p.filter == name) file_place = p.place;
    for (int place = 0; i <= filter.size(); ++place) {
        std::string part = graph_token(filter, i, ":");
        const auto eq = part.find('=');
        if (eq != std::string::npos) {
            if (listed(kFileKeys, trim_ascii(std::string_view(part).substr(0, eq), " \t\r\n"))) return true;
            file_place = -1;  // no value goes by its place after the first named one
        } else if (file_place >= 0 && place >= file_place) {
            return true;
        }
        if (i >= filter.size()) break;
        ++i;
    }
    return false;
}

// Whether a filter graph holds a filter that may touch other files. Pad labels are skipped.
bool graph_touches_files(std::string_view graph) {
    std::size_t i = 0;
    while (i < graph.size()) {
        if (graph[i] == '[') {
            const auto close = graph.find(']', i);
            if (close == std::string_view::npos) return false;
            i = close + 1;
            continue;
        }
        if (graph[i] == ',' || graph[i] == ';') {
            ++i;
            continue;
        }
        if (filter_touches_files(graph_token(graph, i, "[],;"))) return true;
    }
    return false;
}

// Splits like a POSIX shell without any expansion: quotes and backslashes only, "#" comments.
std::expected<std::vector<std::string>, std::string> split_template_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto end_word = [&] {
        if (in_word) words.push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            end_word();
            ++i;
        } else if (c == '#' && !in_word) {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '\'') {
            const auto close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return std::unexpected(std::string(kUnclosedQuote));
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            in_word = true;
            ++i;
            for (;;) {
                if (i >= n) return std::unexpected(std::string(kUnclosedQuote));
                const char d = text[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\') {
                    if (i + 1 >= n) return std::unexpected(std::string(kUnclosedQuote));
                    const char e = text[i + 1];
                    if (e == '$' || e == '`' || e == '"' || e == '\\') word.push_back(e);
                    else if (e != '\n') word.append({d, e});
                    i += 2;
                    continue;
                }
                word.push_back(d);
                ++i;
            }
        } else if (c == '\\') {
            if (i + 1 >= n) return std::unexpected(std::string(kUnclosedQuote));
            if (text[i + 1] != '\n') {
                word.push_back(text[i + 1]);
                in_word = true;
            }
            i += 2;
        } else {
            word.push_back(c);
            in_word = true;
            ++i;
        }
    }
    end_word();
    return words;
}

// The common template with one rate factor, each word after a single blank.
std::string preset_template(std::string_view crf) {
    return fmt::format("ffmpeg -i {{input}} -map 0:V:0 -map 0:a:0? -map_metadata 0 -c:v libx264 -crf {} -preset medium "
                       "-vf \\\"pad=ceil(iw/2)*2:ceil(ih/2)*2\\\" -pix_fmt yuv420p -c:a aac -b:a 192k -movflags +faststart "
                       "{{output}}",
                       crf);
}

}  // namespace

const std::string& video_export_presets() {
    static const std::string text = fmt::format("{{\r\n  \"high\": \"{}\",\r\n  \"standard\": \"{}\",\r\n  \"small\": \"{}\"\r\n}}",
                                                preset_template("18"), preset_template("23"), preset_template("28"));
    return text;
}

std::expected<std::vector<std::string>, std::string> parse_video_encoding_command(std::string_view text) {
    if (text.size() > kMaxTemplateBytes || text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(kTooLong));
    auto words = split_template_words(text);
    if (!words) return std::unexpected(words.error());
    const auto& w = *words;
    if (w.size() < 5 || w[0] != "ffmpeg" || w[1] != "-i" || w[2] != "{input}" || w.back() != "{output}")
        return std::unexpected(std::string(kWrongShape));
    std::vector<std::string> options(w.begin() + 3, w.end() - 1);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const std::string& word = options[i];
        if (word.size() < 2 || word[0] != '-') return std::unexpected(option_refused(word));
        const std::string_view name = std::string_view(word).substr(0, word.find(':'));
        // "-/name" makes FFmpeg read the option's value from a file.
        if (listed(kForbiddenOptions, name) || name.starts_with("-/")) return std::unexpected(option_refused(word));
        if (listed(kFlagOptions, word)) continue;
        if (i + 1 >= options.size()) return std::unexpected(fmt::format("Wert für {} fehlt", word));
        if (listed(kRefusedValues, options[i + 1])) return std::unexpected(fmt::format("Ungültiger Wert für {}", word));
        if (name == "-f" && !listed(kOutputFormats, options[i + 1])) return std::unexpected(format_refused(options[i + 1]));
        if (listed(kGraphOptions, name) && graph_touches_files(options[i + 1]))
            return std::unexpected(option_refused(options[i + 1]));
        ++i;
    }
    return options;
}

std::optional<std::string> check_video_encoding_command(std::string_view text) {
    auto parsed = parse_video_encoding_command(text);
    if (!parsed) return parsed.error();
    return std::nullopt;
}

std::expected<std::vector<std::string>, std::string> video_encoding_args(std::string_view quality,
                                                                         const std::optional<std::string>& user_template) {
    const auto presets = jsonio::parse_json_bounded(video_export_presets());
    if (!presets.is_object()) return std::unexpected(std::string("Videovorgaben konnten nicht gelesen werden"));
    const auto preset = presets.find(std::string(quality));
    if (preset == presets.end() || !preset->is_string()) return std::unexpected(std::string(kUnknownQuality));
    return parse_video_encoding_command(user_template ? *user_template : preset->get_ref<const std::string&>());
}

}  // namespace lumarko
