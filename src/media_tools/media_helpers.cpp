// Run control (time budgets, the conversion registry) and the small media helpers: error
// texts, FFprobe value readers, package decoding, extensions and the last-frame cache.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/path_key.h"
#include "base/text.h"
#include "base/failure_text.h"
#include "sql/sqlite.h"
#include "media_tools/media_tools.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// The media caches' last frame times: at most eight entries, one per path, oldest first.
struct LastFrameTimes {
    std::mutex mutex;  // guards entries
    std::vector<LastFrameTimeEntry> entries;
};
// Cut points of the last eight videos scanned, the same rules; a lock of its own, never held
// together with the one above.
struct CutPointLists {
    std::mutex mutex;  // guards entries
    std::vector<CutPointsEntry> entries;
};


bool same_path(const fs::path& a, const fs::path& b) { return PathKey::of(a) == PathKey::of(b); }

// The per-video caches: one entry per path, at most eight, oldest first; the caller holds the lock.
template <class Entry>
void insert_entry(std::vector<Entry>& cache, Entry entry) {
    std::erase_if(cache, [&](const Entry& e) { return same_path(e.path, entry.path); });
    if (cache.size() >= 8) cache.erase(cache.begin());
    cache.push_back(std::move(entry));
}

template <class Entry>
const Entry* find_entry(const std::vector<Entry>& cache, const fs::path& path, std::uint64_t file_size,
                        const std::optional<fs::file_time_type>& modified) {
    for (const auto& e : cache)
        if (same_path(e.path, path) && e.file_size == file_size && e.modified && modified && *e.modified == *modified)
            return &e;
    return nullptr;
}

}  // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    auto bytes = decode_base64(text);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().kind) {
        case Base64Error::Kind::length: return std::unexpected(std::string("Ungültige Base64-Länge"));
        case Base64Error::Kind::character:
            return std::unexpected(fmt::format("Ungültiges Base64-Zeichen an Stelle {}", bytes.error().position));
        case Base64Error::Kind::final_bits: break;
    }
    return std::unexpected(std::string("Ungültiges letztes Base64-Zeichen"));
}

std::chrono::nanoseconds media_run_time_budget(double duration_seconds) {
    using namespace std::chrono;
    if (!std::isfinite(duration_seconds)) return seconds(180);
    double d = std::max(duration_seconds, 0.0);
    double secs = std::clamp(2 * d + 60, 180.0, 31'536'000.0);
    return duration_cast<nanoseconds>(duration<double>(secs));
}

std::optional<std::string> check_conversion_cancelled(const CancelFlag& flag) {
    if (flag && flag->load()) return std::string(kConversionCancelledText);
    return std::nullopt;
}

std::string io_error_text_media(const std::error_code& ec) { return error_code_failure_text(ec); }

std::string sql_error_text_media(const SqlError& error) { return sql_error_text(error); }

std::string make_no_real_frame_error() { return "Kein tatsächliches Videobild gefunden"; }

std::string make_frame_preview_error() {
    return "Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden";
}

std::optional<double> parse_decimal_text(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_rate_fraction(std::string_view numerator, std::string_view denominator) {
    auto n = parse_decimal_text(numerator);
    auto d = parse_decimal_text(denominator);
    if (!n || !d) return std::nullopt;
    return *n / *d;
}

std::optional<std::string> find_timecode_tag(const nlohmann::json& tags) {
    if (!tags.is_object()) return std::nullopt;
    std::vector<const std::string*> names;
    for (auto it = tags.begin(); it != tags.end(); ++it) names.push_back(&it.key());
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    for (auto* n : names) {
        if (n->size() != 8 || ascii_lower(*n) != "timecode") continue;
        const auto& v = tags.at(*n);
        if (!v.is_string()) return std::nullopt;
        std::string t(trim_unicode(v.get_ref<const std::string&>()));
        if (t.empty()) return std::nullopt;
        return t;
    }
    return std::nullopt;
}

bool is_jpeg_or_png_extension(std::string_view extension) {
    std::string e = ascii_lower(extension);
    return e == "jpg" || e == "jpeg" || e == "png";
}

std::expected<std::string, std::string> decode_package_file(const nlohmann::json& files, const std::string& name,
                                                            std::size_t limit) {
    const nlohmann::json* v = nullptr;
    if (files.is_object()) {
        auto it = files.find(name);
        if (it != files.end()) v = &*it;
    }
    if (!v || !v->is_string()) return std::unexpected(fmt::format("Katalogdatei fehlt: {}", name));
    const auto& text = v->get_ref<const std::string&>();
    if (text.size() > 2 * limit) return std::unexpected(std::string("Katalogdatei zu groß"));
    auto bytes = decode_base64_strict(text);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > limit) return std::unexpected(std::string("Katalogdatei zu groß"));
    return std::move(*bytes);
}

std::string lowercase_extension(const fs::path& path) {
    std::string name = path.filename().string();
    if (name == "..") return {};
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    if (!check_utf8(ext).valid) return {};
    return ascii_lower(ext);
}

std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
    auto bytes = decode_base64_strict(text);
    if (!bytes) return std::unexpected(bytes.error());
    if (!check_utf8(*bytes).valid) return std::unexpected(std::string("Ungültiges UTF-8 im dekodierten Text"));
    return std::move(*bytes);
}

void remember_last_frame_time(MediaCaches& caches, LastFrameTimeEntry entry) {
    auto times = caches.get<LastFrameTimes>();
    std::lock_guard g(times->mutex);
    insert_entry(times->entries, std::move(entry));
}

std::optional<double> cached_last_frame_time(MediaCaches& caches, const fs::path& path, std::uint64_t file_size,
                                             std::optional<fs::file_time_type> modified) {
    auto times = caches.get<LastFrameTimes>();
    std::lock_guard g(times->mutex);
    if (const auto* e = find_entry(times->entries, path, file_size, modified)) return e->last_frame_time;
    return std::nullopt;
}

void remember_cut_points(MediaCaches& caches, CutPointsEntry entry) {
    auto lists = caches.get<CutPointLists>();
    std::lock_guard g(lists->mutex);
    insert_entry(lists->entries, std::move(entry));
}

void forget_cut_points(MediaCaches& caches, const fs::path& path) {
    auto lists = caches.get<CutPointLists>();
    std::lock_guard g(lists->mutex);
    std::erase_if(lists->entries, [&](const CutPointsEntry& e) { return e.path == path; });
}

std::optional<std::vector<double>> cached_cut_points(MediaCaches& caches, const fs::path& path,
                                                     std::uint64_t file_size,
                                                     std::optional<fs::file_time_type> modified) {
    auto lists = caches.get<CutPointLists>();
    std::lock_guard g(lists->mutex);
    if (const auto* e = find_entry(lists->entries, path, file_size, modified)) return e->cut_points;
    return std::nullopt;
}

std::string lossy_utf8_trimmed(std::string_view bytes) {
    return std::string(trim_unicode(utf8_lossy(bytes, Utf8Repair::each_byte)));
}

std::string tool_path_argument(const fs::path& path) {
    std::error_code ec;
    fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) abs = fs::current_path(ec) / path;
    return abs.string();
}

std::string seconds_argument(double seconds, int decimals) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

std::vector<std::string> stream_copy_cut_args(const std::string& source, const AudioRegion& region, double start_time) {
    // Times as the frames carry them. FFmpeg's own -ss counts from the file's earliest stream (a
    // sound track may start before the picture), is rounded to the stream's time base (Matroska:
    // 1 ms), and its seek for H.264 steps back a few frames; a cut exactly on a key frame so lands
    // one key frame early. Instead the seek goes a little before the key frame and -copypriorss 0
    // drops what lies before the seek point, so each stream starts there, the picture at the key
    // frame. A region from the video's start keeps sound that begins before the first picture.
    constexpr double kBefore = 0.001;
    constexpr double kBeforeFirstFrame = 1.0;
    const double start = region.start + start_time;
    const double end = region.end + start_time;
    const double seek = start - (region.start > 0 ? kBefore : kBeforeFirstFrame);
    // -t ends by decoding time stamps, which with reordered frames lag behind, so the key frame
    // that starts the next region would come along: pictures are dropped from the region's end
    // on by their presentation time (half a millisecond inside the end, for the rounding).
    const std::string drop = fmt::format("noise=amount=0:drop=gte(pts*tb\\,{})", seconds_argument(end - seek - kBefore / 2, 9));
    return {"-v", "error", "-nostdin", "-y", "-seek_timestamp", "1", "-ss", seconds_argument(seek, 9),
            "-i", source, "-t", seconds_argument(end - seek, 9),
            "-map", "0:V:0", "-map", "0:a:0?", "-map_metadata", "0", "-c", "copy", "-copypriorss", "0",
            "-bsf:v", drop, "-avoid_negative_ts", "make_zero"};
}

std::string ffmpeg_start_error(std::string_view start_error) {
    return fmt::format("FFmpeg konnte nicht gestartet werden: {}", start_error);
}

std::string ffmpeg_error_text(std::string_view stderr_bytes) {
    const std::string text = utf8_lossy(stderr_bytes);
    log_raw_failure("FFmpeg", trim_ascii(text));
    return ffmpeg_cause_text(text);
}

std::optional<std::string> mp4_conversion_error(bool succeeded, std::string_view error_output) {
    if (succeeded) return std::nullopt;
    return fmt::format("MP4-Konvertierung fehlgeschlagen: {}", ffmpeg_error_text(error_output));
}

}  // namespace lumarko
