// Tags, duration, codec and container of audio and video files, from FFprobe runs (8 s each)
// or from an FFprobe document the caller holds; and their stores.
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/wall_clock.h"
#include "catalogue/catalogue.h"
#include "import/import.h"
#include "import/import_steps.h"
#include "base/job_context.h"
#include "base/json/json.h"
#include "base/records/audio_analysis_records.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(8);

std::optional<double> parse_decimal(std::string_view s) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const nlohmann::json* obj, const char* key) {
    if (!obj) return std::nullopt;
    const auto* v = member(*obj, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace

std::optional<std::string> ffprobe_tag_value(std::string_view line, std::string_view tag) {
    if (!line.starts_with("TAG:")) return std::nullopt;
    line.remove_prefix(4);
    auto eq = line.find('=');
    if (eq == std::string_view::npos || !ascii_iequals(line.substr(0, eq), tag)) return std::nullopt;
    auto value = trim_ascii(line.substr(eq + 1));
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::string duration_text(double seconds) {
    double rounded = std::round(seconds);
    auto total = !std::isfinite(rounded) || rounded < 0 ? 0 : static_cast<std::int64_t>(rounded);
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

AudioTags parse_ffprobe_tag_output(std::string_view bytes) {
    AudioTags t;
    std::string text = utf8_lossy(bytes);
    struct Want {
        std::optional<std::string>* member;
        std::string_view keys[2];
    } wants[] = {
        {&t.artist, {"artist", {}}},       {&t.album, {"album", {}}},
        {&t.title, {"title", {}}},         {&t.album_artist, {"album_artist", "albumartist"}},
        {&t.track, {"track", {}}},         {&t.disc, {"disc", {}}},
        {&t.date, {"date", "year"}},       {&t.genre, {"genre", {}}},
        {&t.composer, {"composer", {}}},   {&t.comment, {"comment", {}}},
        {&t.creation_time, {"creation_time", {}}},
    };
    std::string_view rest = text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        for (auto& w : wants) {
            if (*w.member) continue;
            for (auto key : w.keys) {
                if (key.empty()) continue;
                if (auto v = ffprobe_tag_value(line, key)) {
                    *w.member = std::move(v);
                    break;
                }
            }
        }
        if (line.starts_with("duration=")) {
            auto v = parse_decimal(trim_ascii(line.substr(9)));
            if (v) t.duration = duration_text(std::isnan(*v) ? 0 : *v);
        }
    }
    return t;
}

AudioTags probe_audio_tags(const std::string& path) {
    auto r = run_ffprobe_limited({"-v", "error", "-show_entries",
                                  "format=duration:format_tags=artist,album,title,album_artist,track,disc,date,year,"
                                  "genre,composer,comment,creation_time",
                                  "-of", "default=noprint_wrappers=1"},
                                 path, kProbeLimit, nullptr);
    if (!r || r->exit_code != 0) return {};
    return parse_ffprobe_tag_output(r->out);
}

AudioTags probe_json_audio_tags(const nlohmann::json& doc) {
    ProbeTags p = probe_json_tags(doc);
    return {p.artist, p.album, p.title, p.album_artist, p.track, p.disc, p.date, p.genre, p.composer, p.comment,
            p.duration_text, p.creation_time};
}

std::optional<std::int64_t> parse_creation_time(std::string_view text) {
    // "YYYY-MM-DDTHH:MM:SS", a fraction, then "Z" or nothing (both UTC) or a "+HH:MM" offset.
    text = trim_ascii(text);
    auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (text.size() < at + n) return std::nullopt;
        int v = 0;
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + n, v);
        if (ec != std::errc{} || end != text.data() + at + n) return std::nullopt;
        return v;
    };
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
         minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 ||
        *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    std::int64_t offset = 0;
    std::string_view zone = text.substr(at);
    if (zone == "Z" || zone.empty()) {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        auto h = number(at + 1, 2), m = number(at + 4, 2);
        if (!h || !m) return std::nullopt;
        offset = (zone[0] == '-' ? -1 : 1) * (*h * 3600 + *m * 60);
    } else {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // Files without a real time often hold the epoch or 1904-01-01: no capture moment.
    if (*year < 1971) return std::nullopt;
    return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

std::expected<void, std::string> store_video_creation_time(SqlConnection& db, std::int64_t asset_id,
                                                           const AudioTags& tags) {
    auto instant = tags.creation_time ? parse_creation_time(*tags.creation_time) : std::nullopt;
    if (!instant) return {};
    // The container holds no zone: the moment is stored as this machine's wall clock then, the
    // form of every capture time.
    auto r = db.execute("UPDATE assets SET captured_at=?1 WHERE id=?2 AND captured_at IS NULL",
                        sql_params(local_wall_clock(*instant), asset_id));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    return {};
}

std::expected<void, std::string> store_audio_tags(SqlConnection& db, std::int64_t asset_id, const AudioTags& t) {
    std::int64_t now = now_unix_seconds();
    auto r = db.execute(
        "INSERT INTO audio_metadata(asset_id, artist, album, title, album_artist, track, disc, date, genre, composer, "
        "comment, duration, indexed_at, metadata_version)\n"
        "         VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)\n"
        "         ON CONFLICT(asset_id) DO UPDATE SET artist=excluded.artist, album=excluded.album, "
        "title=excluded.title, album_artist=excluded.album_artist, track=excluded.track, disc=excluded.disc, "
        "date=excluded.date, genre=excluded.genre, composer=excluded.composer, comment=excluded.comment, "
        "duration=excluded.duration, indexed_at=excluded.indexed_at, metadata_version=excluded.metadata_version",
        sql_params(asset_id, t.artist, t.album, t.title, t.album_artist, t.track, t.disc, t.date, t.genre, t.composer,
                   t.comment, t.duration, now, kCurrentMetadataVersion));
    if (!r) return std::unexpected(sql_error_text(r.error()));
    auto u = db.execute("UPDATE assets SET metadata_indexed_at=?1, metadata_version=?2 WHERE id=?3",
                        sql_params(now, kCurrentMetadataVersion, asset_id));
    if (!u) return std::unexpected(sql_error_text(u.error()));
    return {};
}

std::expected<void, std::string> store_video_probe_facts(SqlConnection& db, std::int64_t asset_id,
                                                         const nlohmann::json& doc) {
    std::optional<std::string> codec;
    if (const auto* streams = member(doc, "streams"); streams && streams->is_array() && !streams->empty())
        codec = text_member(&(*streams)[0], "codec_name");
    const nlohmann::json* format = member(doc, "format");
    std::optional<std::string> container = text_member(format, "format_name");
    std::optional<std::int64_t> checked;
    if (codec || container) checked = now_unix_seconds();
    auto r = db.execute("UPDATE assets SET video_codec=?1, video_container=?2, video_codec_indexed_at=?3 WHERE id=?4",
                        sql_params(codec, container, checked, asset_id));
    if (!r) return std::unexpected(sql_error_text(r.error()));

    auto duration_member = text_member(format, "duration");
    auto seconds = duration_member ? parse_decimal(trim_ascii(*duration_member)) : std::nullopt;
    if (seconds && std::isfinite(*seconds) && *seconds >= 0) {
        auto d = db.execute("INSERT INTO audio_metadata(asset_id, duration, indexed_at, metadata_version) "
                            "VALUES(?1, ?2, ?3, 0) ON CONFLICT(asset_id) DO UPDATE SET duration=excluded.duration, "
                            "indexed_at=excluded.indexed_at",
                            sql_params(asset_id, duration_text(*seconds), now_unix_seconds()));
        if (!d) return std::unexpected(sql_error_text(d.error()));
    }
    return {};
}

std::optional<nlohmann::json> run_video_codec_probe(const std::string& path) {
    auto r = run_ffprobe_limited(
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "format=format_name:stream=codec_name", "-of", "json"},
        path, kProbeLimit, nullptr);
    if (!r || r->exit_code != 0) return std::nullopt;
    auto doc = jsonio::parse_json_bounded(r->out);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

std::expected<void, std::string> probe_video_codec(SqlConnection& db, std::int64_t asset_id, const std::string& path) {
    auto doc = run_video_codec_probe(path);
    if (!doc) return {};
    return store_video_probe_facts(db, asset_id, *doc);
}

std::expected<VideoTechnicalInfo, std::string> probe_video_technical_info(JobContext& context,
                                                                         const std::filesystem::path& catalog_file,
                                                                         std::int64_t asset_id, const std::string& path,
                                                                         std::string_view extension) {
    auto r = run_ffprobe_limited({"-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "format=duration,format_name:stream=codec_name", "-of", "json"},
                                 path, kProbeLimit, nullptr);
    if (!r) return std::unexpected(r.error());
    if (r->exit_code != 0) return std::unexpected(std::string(trim_ascii(utf8_lossy(r->err))));
    auto parsed = jsonio::parse_json_text(r->out);
    if (!parsed) return std::unexpected(parsed.error());
    const nlohmann::json& doc = *parsed;
    auto db = open_catalog_connection(catalog_file);
    if (!db) return std::unexpected(db.error());
    if (auto stored = store_video_probe_facts(*db, asset_id, doc); !stored) return std::unexpected(stored.error());
    context.emit("search-metadata-changed", "null");

    VideoTechnicalInfo info;
    const nlohmann::json* format = member(doc, "format");
    if (auto d = text_member(format, "duration"))
        if (auto v = parse_decimal(trim_ascii(*d)); v && std::isfinite(*v) && *v >= 0) info.duration_seconds = *v;
    if (auto name = text_member(format, "format_name")) info.container = video_container_name(*name, extension);
    if (const auto* streams = member(doc, "streams"); streams && streams->is_array() && !streams->empty())
        info.codec = text_member(&(*streams)[0], "codec_name");
    return info;
}

}  // namespace lumarko
