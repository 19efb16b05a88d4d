// The frame rate and the technical line of a video, both from what is stored where possible.
#include <cmath>

#include <nlohmann/json.hpp>

#include "base/json/nesting.h"
#include "catalogue/catalogue.h"
#include "query/query.h"
#include "video_edit/catalogue_reads.h"
#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// Gets a video's frame rate from the stored video info when that holds a usable number, and
// otherwise from a time-limited ffprobe run. The technical line takes a separate path: it is built
// from the catalogue row alone and never starts a probe, so it can be absent.
constexpr auto kFrameRateProbeLimit = std::chrono::seconds(8);

// Also turns away the NaN and infinity that a division by zero produces.
bool usable_rate(double rate) { return std::isfinite(rate) && rate > 0; }

std::optional<double> cached_frame_rate(const EditorDataEntry& entry) {
    auto bytes = read_capped_file(entry.folder, video_internal::kVideoInfoName, kVideoInfoReadCap);
    if (!bytes) return std::nullopt;
    // Picks out the one field instead of reading a whole record, so other fields cannot spoil the
    // answer. Broken JSON or an unusable rate counts as not stored, and read_video_frame_rate goes
    // on to ffprobe.
    auto doc = jsonio::parse_json_bounded(*bytes);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto it = doc.find("fps");
    if (it == doc.end() || !it->is_number()) return std::nullopt;
    double rate = it->get<double>();
    return usable_rate(rate) ? std::optional(rate) : std::nullopt;
}

}  // namespace

std::optional<double> parse_frame_rate_answer(std::string_view out) {
    std::string text = lossy_utf8_trimmed(out);
    std::string_view t(text);
    double rate = 0;
    // ffprobe writes rates as fractions: "30000/1001" becomes about 29.97. A part that cannot be
    // parsed counts as 0, so "0/0" gives NaN and "25/0" infinity, and both end as no rate.
    if (auto slash = t.find('/'); slash != std::string_view::npos)
        rate = parse_decimal_text(t.substr(0, slash)).value_or(0) / parse_decimal_text(t.substr(slash + 1)).value_or(0);
    else
        rate = parse_decimal_text(t).value_or(0);
    return usable_rate(rate) ? std::optional(rate) : std::nullopt;
}

std::expected<double, std::string> read_video_frame_rate(const fs::path& catalog_file, const fs::path& editor_root,
                                                         std::int64_t asset_id) {
    auto path = video_internal::load_asset_path(catalog_file, asset_id);
    if (!path) return std::unexpected(path.error());
    if (!is_video_path(*path)) return std::unexpected(std::string("Die Datei ist kein Video"));
    auto entry = editor_data_key(editor_root, *path);
    if (!entry) return std::unexpected(entry.error());
    if (auto rate = cached_frame_rate(*entry)) return *rate;
    // The output options strip section wrappers and key names, leaving the bare value that
    // parse_frame_rate_answer expects.
    auto run = run_ffprobe_limited({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=avg_frame_rate",
                                    "-of", "default=noprint_wrappers=1:nokey=1"},
                                   *path, kFrameRateProbeLimit, nullptr);
    if (!run) return std::unexpected(run.error());
    if (run->exit_code != 0) return std::unexpected(std::string("Bildrate konnte nicht gelesen werden"));
    if (auto rate = parse_frame_rate_answer(run->out)) return *rate;
    return std::unexpected(std::string("Das Video enthält keine gültige Bildrate"));
}

std::expected<std::optional<VideoTechnicalInfo>, std::string> load_cached_video_technical_info(SqlConnection& db,
                                                                                               std::int64_t asset_id) {
    auto row = query_video_codec_info(db, asset_id);
    if (!row) return std::unexpected(sql_error_text(row.error()));
    // No stored facts is a normal answer, kept apart from a failed query.
    if (!*row) return std::nullopt;
    const VideoCodecRow& r = **row;
    VideoTechnicalInfo info;
    // The import stores the duration as its display text ("M:SS").
    if (r.duration) info.duration_seconds = parse_duration_text(*r.duration);
    // The extension goes in as well, because the display name is worked out from both values.
    // Facts that the row lacks stay unset in the result.
    if (r.container) info.container = video_container_name(*r.container, r.extension);
    info.codec = r.codec;
    return info;
}

}  // namespace lumarko
