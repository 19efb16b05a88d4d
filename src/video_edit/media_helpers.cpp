// Run control (time budgets, the conversion registry) and the small media helpers: error
// texts, FFprobe value readers, package decoding, extensions and the last-frame cache.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalogue/sqlite.h"
#include "video_edit/video_edit.h"

namespace fs = std::filesystem;

namespace lumarko {

namespace {

// At most eight entries, one per path, oldest first.
std::mutex last_frame_mutex;
std::vector<LastFrameTimeEntry> last_frame_cache;

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i, or nullopt (i+1).
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. Zero marks a
    // stray continuation byte or an impossible lead byte. The caller must ensure i < s.size().
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return std::nullopt;
    }
    // Strips the length bits, then the loop adds six bits per byte: C3 BC starts as 3 and becomes
    // (3 << 6) | 0x3C = 0xFC, the letter ü.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // Only the lead byte is skipped, since the byte that broke the sequence may start a valid
        // one itself.
        if ((c >> 6) != 2) {
            ++i;
            return std::nullopt;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    // Smallest code point per length, indexed by len, to refuse overlong forms: C0 80 decodes to
    // 0, which is below 0x80. Surrogates and values above 0x10FFFF are refused too.
    static constexpr char32_t mins[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < mins[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return std::nullopt;
    }
    i += len;
    return cp;
}

// Zero-width characters such as U+200B do not count as space here.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
    // Valid UTF-8 is assumed here (JSON strings are).
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        // A separate cursor, so begin moves only after the character has proved to be a space.
        std::size_t j = begin;
        auto cp = next_code_point(s, j);
        if (!cp || !is_unicode_space(*cp)) break;
        begin = j;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
        std::size_t j = start;
        auto cp = next_code_point(s, j);
        // j has to land exactly on end; otherwise the bytes found by stepping back do not form one
        // whole character.
        if (!cp || j != end || !is_unicode_space(*cp)) break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

// Also returns -1 for '=', so padding in a wrong place is reported as a bad character.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with canonical padding and no stray bits.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    // An empty text passes this test and decodes to an empty string.
    if (text.size() % 4 != 0) return std::unexpected(std::string("Ungültige Base64-Länge"));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is recognised in the last group only, and a '=' in third place counts only if
        // the fourth is one too.
        if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
        int v[4];
        for (int k = 0; k < 4; ++k) {
            if (k >= 4 - pad) {
                v[k] = 0;
                continue;
            }
            v[k] = base64_value(text[i + k]);
            if (v[k] < 0) return std::unexpected(fmt::format("Ungültiges Base64-Zeichen an Stelle {}", i + k));
        }
        // Four 6-bit values make 24 bits. "TQ==" gives 19 and 16, so n is 5046272 and n >> 16 is
        // 77, the letter M; the two padded bytes are not written.
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // With two pads the low four bits of the second value belong to no byte. "TR==" sets one
        // of them and is refused, so two different texts cannot decode to the same bytes.
        if (pad == 2 && (v[1] & 0x0F)) return std::unexpected(std::string("Ungültiges letztes Base64-Zeichen"));
        if (pad == 1 && (v[2] & 0x03)) return std::unexpected(std::string("Ungültiges letztes Base64-Zeichen"));
        out.push_back(static_cast<char>(n >> 16));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

// Treats both slash styles as equal, and doubled separators do not matter. Case and "." components
// still make paths differ.
bool same_path(const fs::path& a, const fs::path& b) {
    auto norm = [](const fs::path& p) {
        std::string s = p.string();
        std::replace(s.begin(), s.end(), '\\', '/');
        return fs::path(s);
    };
    return norm(a) == norm(b);  // compares component by component
}

}  // namespace

// Twice the duration plus a minute, but at least 180 seconds: 30 s of video gives 180, 600 s gives
// 1260. The upper limit of 365 days keeps the conversion to nanoseconds within range. An unknown
// (NaN) or infinite duration gets 180.
std::chrono::nanoseconds media_run_time_budget(double duration_seconds) {
    using namespace std::chrono;
    if (!std::isfinite(duration_seconds)) return seconds(180);
    double d = std::max(duration_seconds, 0.0);
    double secs = std::clamp(2 * d + 60, 180.0, 31'536'000.0);
    return duration_cast<nanoseconds>(duration<double>(secs));
}

// A value means cancelled, and is the text to show. A null flag means the work cannot be
// cancelled.
std::optional<std::string> check_conversion_cancelled(const CancelFlag& flag) {
    if (flag && flag->load()) return std::string("Konvertierung abgebrochen");
    return std::nullopt;
}

std::string io_error_text_media(const std::error_code& ec) { return ec.message(); }

std::string persist_error_text_media(const std::error_code& ec) {
    return fmt::format("failed to persist temporary file: {}", ec.message());
}

std::string sql_error_text_media(const SqlError& error) { return sql_error_text(error); }

std::string make_no_real_frame_error() { return "Kein tatsächliches Videobild gefunden"; }

std::string make_frame_preview_error() {
    return "Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden";
}

// "30000" and "1001" give about 29.97. A zero denominator is not refused but yields infinity or
// NaN, so callers have to test the result with isfinite, as shown_video_frame does.
std::optional<double> parse_rate_fraction(std::string_view numerator, std::string_view denominator) {
    auto parse = [](std::string_view s) -> std::optional<double> {
        // std::from_chars does not accept a leading plus sign.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        double v = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole text must be used up, so "25fps" is refused rather than read as 25.
        if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
        return v;
    };
    auto n = parse(numerator);
    auto d = parse(denominator);
    if (!n || !d) return std::nullopt;
    return *n / *d;
}

// Matches the name in any ASCII case. The first match in byte order decides, so "TIMECODE" comes
// before "timecode"; if its value is blank or not a string, the other spellings are not tried.
std::optional<std::string> find_timecode_tag(const nlohmann::json& tags) {
    if (!tags.is_object()) return std::nullopt;
    std::vector<const std::string*> names;
    for (auto it = tags.begin(); it != tags.end(); ++it) names.push_back(&it.key());
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return *a < *b; });
    for (auto* n : names) {
        if (n->size() != 8) continue;
        std::string lower = *n;
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower != "timecode") continue;
        const auto& v = tags.at(*n);
        if (!v.is_string()) return std::nullopt;
        std::string t = trim_unicode(v.get_ref<const std::string&>());
        if (t.empty()) return std::nullopt;
        return t;
    }
    return std::nullopt;
}

// Expects the extension without its dot, as lowercase_extension returns it.
bool is_jpeg_or_png_extension(std::string_view extension) {
    std::string e(extension);
    for (auto& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e == "jpg" || e == "jpeg" || e == "png";
}

// limit counts decoded bytes. A missing entry and one that is not a string give the same error.
std::expected<std::string, std::string> decode_package_file(const nlohmann::json& files, const std::string& name,
                                                            std::size_t limit) {
    const nlohmann::json* v = nullptr;
    if (files.is_object()) {
        auto it = files.find(name);
        if (it != files.end()) v = &*it;
    }
    if (!v || !v->is_string()) return std::unexpected(fmt::format("Katalogdatei fehlt: {}", name));
    const auto& text = v->get_ref<const std::string&>();
    // Base64 takes about four characters for three bytes, so a text this long is refused before
    // any decoding. With a limit of 3,000,000 that means more than 6,000,000 characters; the exact
    // test follows on the bytes.
    if (text.size() > 2 * limit) return std::unexpected(std::string("Katalogdatei zu groß"));
    auto bytes = decode_base64_strict(text);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > limit) return std::unexpected(std::string("Katalogdatei zu groß"));
    return std::move(*bytes);
}

// "Clip.MP4" gives "mp4" and "a.tar.gz" gives "gz". A name without a dot, with a dot only at the
// front or with one at the end gives an empty string.
std::string lowercase_extension(const fs::path& path) {
    std::string name = path.filename().string();
    if (name == "..") return {};
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    // An extension that is not valid UTF-8 counts as none.
    for (std::size_t i = 0; i < ext.size();)
        if (!next_code_point(ext, i)) return {};
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// "50%_a" becomes "50\%\_a". SQLite's LIKE has no default escape character, so the query has to
// name the backslash in an ESCAPE clause.
std::string escape_like_pattern(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '%' || c == '_') {
            out.push_back('\\');
            out.push_back(c);
        } else out.push_back(c);
    }
    return out;
}

std::expected<std::string, std::string> decode_base64_text(std::string_view text) {
    auto bytes = decode_base64_strict(text);
    if (!bytes) return std::unexpected(bytes.error());
    // The strict decoder checks only the base64 form, so the bytes still have to prove valid
    // UTF-8.
    for (std::size_t i = 0; i < bytes->size();)
        if (!next_code_point(*bytes, i)) return std::unexpected(std::string("Ungültiges UTF-8 im dekodierten Text"));
    return std::move(*bytes);
}

void remember_last_frame_time(LastFrameTimeEntry entry) {
    std::lock_guard g(last_frame_mutex);
    // Removing the path's old entry first keeps one entry per path and frees a place, so an update
    // in a full cache does not push out another video.
    std::erase_if(last_frame_cache, [&](const LastFrameTimeEntry& e) { return same_path(e.path, entry.path); });
    if (last_frame_cache.size() >= 8) last_frame_cache.erase(last_frame_cache.begin());
    last_frame_cache.push_back(std::move(entry));
}

// Size and modification time must both match, and an unknown time on either side is a miss. A hit
// does not move the entry, so the oldest written one is dropped first, however often it is read.
std::optional<double> cached_last_frame_time(const fs::path& path, std::uint64_t file_size,
                                             std::optional<fs::file_time_type> modified) {
    std::lock_guard g(last_frame_mutex);
    for (const auto& e : last_frame_cache)
        if (same_path(e.path, path) && e.file_size == file_size && e.modified && modified && *e.modified == *modified)
            return e.last_frame_time;
    return std::nullopt;
}

std::string lossy_utf8_trimmed(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t start = i;
        // The call has already moved i past the sequence, so i - start is its length. A failure
        // moves by one byte, which gives one replacement character per bad byte: a cut-off E2 82
        // becomes two.
        if (next_code_point(bytes, i)) out.append(bytes.substr(start, i - start));
        else out.append("\xEF\xBF\xBD");
    }
    return trim_unicode(out);
}

// An absolute path keeps a file name that starts with a dash or contains a colon from being read
// as an option or a protocol by the tool.
std::string tool_path_argument(const fs::path& path) {
    std::error_code ec;
    fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
    if (ec) abs = fs::current_path(ec) / path;
    return abs.string();
}

// Fixed notation without exponent, independent of the locale: 8.5 with nine decimals gives
// "8.500000000". A number that does not fit the buffer becomes "0".
std::string seconds_argument(double seconds, int decimals) {
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    return std::string(buf, ptr);
}

bool is_h264_stream(const nlohmann::json& stream) {
    if (!stream.is_object()) return false;
    auto it = stream.find("codec_name");
    return it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == "h264";
}

std::string ffmpeg_start_error(std::string_view start_error) {
    return fmt::format("FFmpeg konnte nicht gestartet werden: {}", start_error);
}

namespace {
// Returns a view into the argument, so the caller's string must outlive it.
std::string_view trim_conversion_output(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}
}  // namespace

// nullopt means success, whatever the tool wrote to its error output.
std::optional<std::string> mp4_conversion_error(bool succeeded, std::string_view error_output) {
    if (succeeded) return std::nullopt;
    std::string text = utf8_lossy(error_output);
    return fmt::format("MP4-Konvertierung fehlgeschlagen: {}", trim_conversion_output(text));
}

}  // namespace lumarko
