// The info panel's reads of one audio asset (technical facts, subtitle text), the duration the
// page measured, and the short PCM snippets that scrubbing plays.
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "audio_edit/internal.h"
#include "base/text.h"
#include "catalogue/asset_records.h"
#include "catalogue/catalogue.h"
#include "sql/sqlite.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

// Finds an asset's audio file in the catalogue, runs ffprobe or ffmpeg on it and turns the
// captured output into values the caller can show or play. The two info reads go through
// audio_file_of, which sorts out assets without a usable audio file, and then tool_output, which
// limits time and size. Scrubbing takes its own path: load_preview_samples resolves the id to a
// path, closes the catalogue and hands over to extract_preview_samples. The measured duration
// flows the other way, from the caller into audio_metadata.
constexpr std::size_t kToolOutputLimit = 16u << 20;
constexpr std::size_t kPreviewBytes = 19200;  // 0.1 s of 48 kHz stereo s16

// The asset's file when it is an existing audio file; none otherwise.
std::expected<std::optional<audio_detail::AnalysisTarget>, std::string> audio_file_of(CatalogConnection& db,
                                                                                    std::int64_t asset_id) {
    // A failure here does not say whether the asset is unsuitable or the database broke, so its
    // error text is dropped and the item is read again to tell the two apart.
    auto target = audio_detail::load_analysis_target(db, asset_id);
    if (target) return std::optional(std::move(*target));
    auto item = load_asset_item(db, asset_id);  // only a database fault is an error here
    if (!item) return std::unexpected(sql_error_text(item.error()));
    return std::nullopt;
}

// Runs a reading tool bounded by the budget of the catalogued duration; none when it failed.
std::optional<std::string> tool_output(CatalogConnection& db, std::int64_t asset_id, platform::ProcessCommand cmd) {
    // Without a catalogued duration the budget function gets NAN, its sign for an unknown length.
    auto budget = media_run_time_budget(audio_detail::catalogued_duration(db, asset_id).value_or(NAN));
    auto out = run_with_watchdog<std::string>(std::move(cmd), budget, nullptr, nullptr,
                                              collect_consumer(kToolOutputLimit));
    // A failed start, a timeout and a tool error all end as none, so callers cannot tell them
    // apart.
    if (!out) return std::nullopt;
    return utf8_lossy(*out);
}

// The whole text must be a number: "44100" and "+44100" give 44100, while "N/A", "44100 Hz", an
// empty text or a value beyond 64 bits gives none.
std::optional<std::int64_t> parse_i64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.starts_with('+')) return std::nullopt;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The views point into the given text, which must outlive them. "a\r\nb\n" gives "a" and "b": a
// final line break adds no empty line, but blank lines in between are kept.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

}  // namespace

// Lines without "=" and unknown keys are passed over. When a key comes twice, as bit_rate can for
// stream and container, the last line wins.
AudioTechnicalInfo parse_audio_technical_info(std::string_view text) {
    AudioTechnicalInfo info;
    for (auto line : text_lines(text)) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = line.substr(0, eq);
        auto value = line.substr(eq + 1);
        // ffprobe may list several names for one container; "mov,mp4,m4a" is shown as "MOV".
        // Without a comma the whole value is taken.
        if (key == "format_name") info.format = copy_ascii_uppercase(value.substr(0, value.find(',')));
        else if (key == "codec_name") info.codec = copy_ascii_uppercase(value);
        else if (key == "sample_rate") info.sample_rate = parse_i64(value);
        else if (key == "bit_rate") info.bit_rate = parse_i64(value);
    }
    return info;
}

std::string join_text_lines(std::string_view text) {
    std::string joined;
    // A flag rather than a test for an empty result, because a blank first line would otherwise
    // lose its line break.
    bool first = true;
    for (auto line : text_lines(text)) {
        if (!first) joined += '\n';
        joined += line;
        first = false;
    }
    return joined;
}

// An error means the catalogue could not be read, none means the asset is no existing audio file,
// and an empty record means ffprobe was missing or failed. Callers can still show the panel in the
// last case.
std::expected<std::optional<AudioTechnicalInfo>, std::string> load_audio_technical_info(
    const std::filesystem::path& catalog, std::int64_t asset_id) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto target = audio_file_of(*db, asset_id);
    if (!target) return std::unexpected(target.error());
    if (!*target) return std::nullopt;
    auto cmd = ffmpeg_tool_command("ffprobe");
    if (!cmd) return AudioTechnicalInfo{};
    cmd->args = {"-v", "error", "-select_streams", "a:0", "-show_entries",
                 "format=format_name,bit_rate:stream=codec_name,sample_rate,bit_rate", "-of",
                 "default=noprint_wrappers=1", tool_path_argument((*target)->path)};
    auto out = tool_output(*db, asset_id, std::move(*cmd));
    if (!out) return AudioTechnicalInfo{};
    return parse_audio_technical_info(*out);
}

// Unlike the technical facts, a missing ffmpeg is an error here. A run that fails counts as no
// text, since ffmpeg also fails when "0:s:0" matches no subtitle stream.
std::expected<std::optional<std::string>, std::string> load_audio_text_track(const std::filesystem::path& catalog,
                                                                            std::int64_t asset_id) {
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    auto target = audio_file_of(*db, asset_id);
    if (!target) return std::unexpected(target.error());
    if (!*target) return std::nullopt;
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    cmd->args = {"-v", "error", "-nostdin", "-i", tool_path_argument((*target)->path), "-map", "0:s:0", "-c:s", "srt",
                 "-f", "srt", "-"};
    auto out = tool_output(*db, asset_id, std::move(*cmd));
    if (!out) return std::nullopt;
    auto text = join_text_lines(*out);
    // The trimmed copy only decides whether there is text at all; what goes back keeps its outer
    // spaces and blank lines.
    if (trim_unicode(text).empty()) return std::nullopt;
    return text;
}

// Minutes are not split into hours: 125.4 gives "2:05" and 3600 gives "60:00". Negative values and
// NaN end as "0:00".
std::string measured_duration_text(double seconds) {
    const double rounded = std::round(seconds);
    // Casting a double beyond the 64-bit range is undefined, so such values are capped before the
    // cast.
    const auto total = rounded >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
                                         : static_cast<std::int64_t>(std::max(0.0, rounded));
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

std::expected<void, std::string> store_measured_duration(const std::filesystem::path& catalog, std::int64_t asset_id,
                                                         double seconds) {
    // An unusable measurement counts as success and leaves the stored duration as it was.
    if (!std::isfinite(seconds) || seconds <= 0) return {};
    const auto text = measured_duration_text(seconds);
    auto db = open_catalog_connection(catalog);
    if (!db) return std::unexpected(db.error());
    // A new row gets metadata_version 0, while an existing row keeps its version and its other
    // columns; only duration and indexed_at change.
    auto done = db->execute(
        "INSERT INTO audio_metadata(asset_id, duration, indexed_at, metadata_version) VALUES(?1, ?2, ?3, 0) "
        "ON CONFLICT(asset_id) DO UPDATE SET duration=excluded.duration, indexed_at=excluded.indexed_at",
        sql_params(asset_id, text, static_cast<std::int64_t>(std::time(nullptr))));
    if (!done) return std::unexpected(sql_error_text(done.error()));
    return {};
}

std::expected<AudioPreviewSamples, std::string> extract_preview_samples(const std::string& path, double time) {
    if (!std::isfinite(time) || time < 0) return std::unexpected(std::string("Ungültige Mithörposition"));
    // Negative zero compares equal to zero, so this assignment removes its sign before formatting.
    if (time == 0) time = 0;  // no "-0.000000"
    auto cmd = ffmpeg_tool_command("ffmpeg");
    if (!cmd) return std::unexpected(cmd.error());
    // Cut to 4,800 frames after resampling: an output "-t" ends on a whole decoded packet, so
    // Vorbis, AAC or AC-3 in Matroska overshot the 0.1 s by part of one.
    cmd->args = {"-v",  "error", "-nostdin", "-ss", fmt::format("{:.6f}", time), "-i", tool_path_argument(path),
                 "-map", "0:a:0", "-vn", "-ac", "2", "-ar", "48000", "-af",
                 "aresample=48000,asetpts=PTS-STARTPTS,atrim=end_sample=4800", "-f", "s16le", "pipe:1"};
    // There is no catalogue at hand to derive a budget from, so the limit is fixed. One byte more
    // than allowed is collected so that an overlong result shows up in the size check instead of
    // passing as a full snippet.
    auto pcm = run_with_watchdog<std::string>(std::move(*cmd), std::chrono::seconds(180), nullptr, nullptr,
                                              collect_consumer(kPreviewBytes + 1));
    if (!pcm) return std::unexpected(pcm.error());
    // A frame is 2 channels of 2 bytes, so 4,800 frames are 19,200 bytes. Shorter results, even
    // empty ones, pass as long as they hold whole frames.
    if (pcm->size() > kPreviewBytes || pcm->size() % 4 != 0)
        return std::unexpected(std::string("Ungültige Länge der Mithörprobe"));
    return AudioPreviewSamples{encode_base64(*pcm), 48000, 2};
}

std::expected<AudioPreviewSamples, std::string> load_preview_samples(const std::filesystem::path& catalog,
                                                                     std::int64_t asset_id, double time) {
    std::string path;
    {
        // The inner block closes the connection before ffmpeg starts, so the catalogue is not held
        // open for a run that may take minutes.
        auto db = open_catalog_connection(catalog);
        if (!db) return std::unexpected(db.error());
        auto row = query_asset_path_row(*db, asset_id);
        if (!row) return std::unexpected(sql_error_text(row.error()));
        path = std::move(*row);
    }
    auto ext = path_extension(path);
    // The extension is checked for valid UTF-8 before it is compared. Video files are accepted as
    // well, because the extraction takes the first audio stream of either kind.
    const bool audio = ext && !ext->empty() && check_utf8(*ext).valid && is_audio_extension(*ext);
    if (!audio && !is_video_path(path)) return std::unexpected(std::string("Bitte eine Ton- oder Videodatei wählen"));
    return extract_preview_samples(path, time);
}

}  // namespace lumarko
