// The technical facts of a video for the editors: one FFprobe run, kept as "video-info.json" in
// the video's editor-data entry so later requests start no child.
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "catalogue/catalogue.h"
#include "editor_data/editor_data.h"
#include "media_tools/media_tools.h"
#include "video_edit/internal.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

using video_internal::kVideoInfoName;
using video_internal::read_video_info;

namespace {

constexpr auto kEditProbeLimit = std::chrono::seconds(20);

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A member that FFprobe writes as a decimal text, when it parses and is finite.
std::optional<double> finite_text_number(const nlohmann::json& obj, const char* key) {
    const auto* v = member(obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    auto n = parse_decimal_text(v->get_ref<const std::string&>());
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return n;
}

std::uint32_t dimension(const nlohmann::json& stream, const char* key) {
    const auto* v = member(stream, key);
    if (!v || !v->is_number_integer()) return 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(u) : 0;
    }
    auto i = v->get<std::int64_t>();
    return i >= 0 && i <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(i) : 0;
}

bool is_cover_art(const nlohmann::json& stream) {
    const auto* d = member(stream, "disposition");
    const auto* pic = d ? member(*d, "attached_pic") : nullptr;
    return pic && pic->is_number_integer() && !pic->is_number_float() && *pic == 1;
}

double frame_rate_of(const nlohmann::json& stream) {
    const auto* r = member(stream, "avg_frame_rate");
    if (!r || !r->is_string()) return 25;
    std::string_view text = r->get_ref<const std::string&>();
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return 25;
    auto rate = parse_rate_fraction(text.substr(0, slash), text.substr(slash + 1));
    return rate && std::isfinite(*rate) && *rate > 0 ? *rate : 25;
}

std::optional<std::string> timecode_of(const nlohmann::json& doc, const nlohmann::json& streams,
                                       const nlohmann::json& chosen) {
    static const nlohmann::json none;
    auto tags = [](const nlohmann::json& obj) -> const nlohmann::json& {
        const auto* t = member(obj, "tags");
        return t ? *t : none;
    };
    if (auto tc = find_timecode_tag(tags(chosen))) return tc;
    for (const auto& s : streams) {
        const auto* tag = member(s, "codec_tag_string");
        if (!tag || *tag != "tmcd") continue;
        if (auto tc = find_timecode_tag(tags(s))) return tc;
    }
    const auto* format = member(doc, "format");
    return format ? find_timecode_tag(tags(*format)) : std::nullopt;
}

std::expected<VideoEditInfo, std::string> probe_and_store(const EditorDataEntry& entry) {
    auto info = probe_video_edit_info(entry.source, nullptr);
    if (!info) return info;
    auto text = to_compact_json(*info);
    if (!text) return std::unexpected(text.error());
    if (auto stored = write_editor_data_file(entry, kVideoInfoName, *text); !stored)
        return std::unexpected(stored.error());
    return info;
}

}  // namespace

namespace video_internal {

std::optional<VideoEditInfo> read_video_info(const EditorDataEntry& entry) {
    auto bytes = read_capped_file(entry.folder, kVideoInfoName, kVideoInfoReadCap);
    if (!bytes) return std::nullopt;
    return parse_video_info(*bytes);
}

std::expected<std::string, std::string> load_asset_path(const fs::path& catalog_file, std::int64_t asset_id) {
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    auto path = query_asset_path_row(*db, asset_id);
    if (!path) return std::unexpected(sql_error_text(path.error()));
    return std::move(*path);
}

}  // namespace video_internal

std::expected<VideoEditInfo, std::string> parse_video_probe_output(std::string_view out) {
    auto parsed = jsonio::parse_json_text(out);
    if (!parsed) return std::unexpected(parsed.error());
    const nlohmann::json& doc = *parsed;
    const auto* streams = member(doc, "streams");
    if (!streams || !streams->is_array()) return std::unexpected(std::string("Keine Videospuren gefunden"));
    const nlohmann::json* chosen = nullptr;
    for (const auto& s : *streams) {
        const auto* type = member(s, "codec_type");
        if (type && *type == "video" && !is_cover_art(s)) {
            chosen = &s;
            break;
        }
    }
    if (!chosen) return std::unexpected(std::string("Keine Videospur gefunden"));

    // A stream duration of 0 is an answer, not a gap: it does not fall back to the container's.
    auto duration = finite_text_number(*chosen, "duration");
    if (!duration)
        if (const auto* format = member(doc, "format")) duration = finite_text_number(*format, "duration");
    if (!duration || !(*duration > 0)) return std::unexpected(std::string("Videodauer konnte nicht ermittelt werden"));

    VideoEditInfo info;
    info.duration = *duration;
    info.fps = frame_rate_of(*chosen);
    info.width = dimension(*chosen, "width");
    info.height = dimension(*chosen, "height");
    // The size as the picture shows, as the catalogue lists it: FFmpeg turns the frames upright
    // when it decodes them, so previews and exports come out in this size too.
    if (stream_quarter_turned(*chosen)) std::swap(info.width, info.height);
    info.dimensions_version = kVideoEditDimensionsVersion;
    for (const auto& s : *streams)
        if (const auto* type = member(s, "codec_type"); type && *type == "audio") info.has_audio = true;
    if (const auto* trc = member(*chosen, "color_transfer"))
        info.hdr = *trc == "smpte2084" || *trc == "arib-std-b67";
    info.start_time = finite_text_number(*chosen, "start_time").value_or(0);
    info.timecode = timecode_of(doc, *streams, *chosen);
    return info;
}

std::expected<VideoEditInfo, std::string> probe_video_edit_info(const fs::path& path, const CancelFlag& cancel) {
    auto run = run_ffprobe_limited(
        {"-v", "error", "-show_entries",
         "stream=codec_type,width,height,avg_frame_rate,start_time,duration,color_transfer,codec_tag_string:stream_"
         "disposition=attached_pic:stream_side_data=rotation:stream_tags=timecode,rotate:format=duration:format_tags="
         "timecode",
         "-of", "json"},
        path, kEditProbeLimit, cancel);
    if (!run) return std::unexpected(run.error());
    // The exit status says nothing more than the document does.
    return parse_video_probe_output(run->out);
}

std::optional<VideoEditInfo> read_current_video_info(const EditorDataEntry& entry, const CancelFlag& cancel) {
    auto cached = read_video_info(entry);
    if (!cached || cached->dimensions_version >= kVideoEditDimensionsVersion) return cached;
    // Only the size is taken from the new probe: frame names and cut points hang on the stored
    // duration, which another FFprobe (the file server's, a newer one) may read a little otherwise.
    auto probed = probe_video_edit_info(entry.source, cancel);
    if (!probed) return cached;
    cached->width = probed->width;
    cached->height = probed->height;
    cached->dimensions_version = probed->dimensions_version;
    // Not stored means probed again next time; the answer is right either way.
    if (auto text = to_compact_json(*cached)) (void)write_editor_data_file(entry, kVideoInfoName, *text);
    return cached;
}

std::expected<VideoEditInfo, std::string> load_or_probe_video_info(const fs::path& path, const fs::path& editor_root) {
    auto entry = editor_data_key(editor_root, path);
    if (!entry) return std::unexpected(entry.error());
    if (auto cached = read_current_video_info(*entry, nullptr)) return *cached;
    return probe_and_store(*entry);
}

std::expected<VideoEditInfo, std::string> video_edit_info_for_asset(const ServerPackageFetch& fetch,
                                                                    const fs::path& catalog_file,
                                                                    const fs::path& data_dir,
                                                                    const fs::path& editor_root,
                                                                    std::int64_t asset_id) {
    auto path = video_internal::load_asset_path(catalog_file, asset_id);
    if (!path) return std::unexpected(path.error());
    if (!is_video_path(*path)) return std::unexpected(std::string(video_internal::kNotAVideo));
    auto entry = editor_data_key(editor_root, *path);
    if (!entry) return std::unexpected(entry.error());
    if (auto cached = read_current_video_info(*entry, nullptr)) return *cached;
    // An unreachable file server must not keep the local video from opening: the local probe
    // takes over.
    (void)fetch_server_editor_package(fetch, data_dir, *path, editor_root);
    // The worker's facts say by no member which size rule read them; the local probe settles it.
    if (auto fetched = read_current_video_info(*entry, nullptr)) return *fetched;
    return probe_and_store(*entry);
}

}  // namespace lumarko
