// Path keys, containment, extensions, media kinds, ignored names and the small shared helpers.
#include <array>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "catalogue/sqlite.h"
#include "import/import.h"

namespace lumarko {

namespace {

constexpr std::array<std::string_view, 15> kImageExtensions = {
    "jpg", "jpeg", "png", "webp", "tif", "tiff", "bmp", "gif", "heic", "heif", "avif", "pict", "pct", "psd", "af"};
constexpr std::array<std::string_view, 12> kAudioExtensions = {
    "mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus", "wma", "alac", "sd2"};
constexpr std::array<std::string_view, 10> kVideoExtensions = {
    "mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "mts", "m2ts"};

// Names that other platforms leave in media folders; compared exactly.
constexpr std::array<std::string_view, 7> kIgnoredNames = {
    ".DS_Store", ".Trashes", "__MACOSX", ".fseventsd", ".AppleDouble", ".Spotlight-V100", ".TemporaryItems"};

constexpr std::string_view kMissingCoverText = "Kein eingebettetes Albumcover vorhanden";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    for (auto v : list)
        if (v == value) return true;
    return false;
}

// The lower-cased extension of a path, when it has one that is valid text.
std::optional<std::string> lower_extension(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext || !is_valid_utf8(*ext)) return std::nullopt;
    return ascii_lower(*ext);
}

// Path components split at "/" and "\", empty ones and "." dropped.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            auto part = path.substr(start, i - start);
            if (!part.empty() && part != ".") out.push_back(part);
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return check_utf8(text).valid; }

std::string normalize_path_slashes(std::string_view path) {
    std::string key(path);
    for (char& c : key)
        if (c == '\\') c = '/';
    if (key.size() == 1) return key;
    while (!key.empty() && key.back() == '/') key.pop_back();
    return key;
}

std::string resolve_dot_dot(std::string_view key) {
    bool has = key == ".." || key.starts_with("../") || key.ends_with("/..") ||
               key.find("/../") != std::string_view::npos;
    if (!has) return std::string(key);
    bool absolute = key.starts_with('/');
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (i < key.size() && key[i] != '/') continue;
        auto part = key.substr(start, i - start);
        start = i + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);  // above the root stays at the root
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return out;
}

bool key_is_within(std::string_view key, std::string_view folder_key) {
    if (key == folder_key) return true;
    // The file-system root holds every absolute path.
    if (folder_key == "/") return key.starts_with('/');
    return key.size() > folder_key.size() && key[folder_key.size()] == '/' && key.starts_with(folder_key);
}

bool path_is_within(std::string_view path, std::string_view folder) {
    return key_is_within(resolve_dot_dot(normalize_path_slashes(path)), resolve_dot_dot(normalize_path_slashes(folder)));
}

std::string escape_like_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

std::optional<std::string_view> path_final_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return name;
}

std::optional<std::string_view> path_extension(std::string_view path) {
    auto name = path_final_name(path);
    if (!name || *name == ".") return std::nullopt;
    auto dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

bool is_supported_media_extension(std::string_view extension) {
    std::string e = ascii_lower(extension);
    return contains(kImageExtensions, e) || contains(kAudioExtensions, e) || contains(kVideoExtensions, e);
}

bool is_audio_extension(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
    return contains(kAudioExtensions, ascii_lower(extension));
}

bool is_audio_path(std::string_view path) {
    auto ext = path_extension(path);
    return ext && is_valid_utf8(*ext) && is_audio_extension(*ext);
}

bool is_video_path(std::string_view path) {
    auto ext = lower_extension(path);
    return ext && contains(kVideoExtensions, *ext);
}

bool is_heic_path(std::string_view path) {
    auto ext = lower_extension(path);
    return ext && (*ext == "heic" || *ext == "heif");
}

bool is_psd_path(std::string_view path) {
    auto ext = lower_extension(path);
    return ext && *ext == "psd";
}

bool is_ignored_import_path(std::string_view path, std::string_view root) {
    if (auto name = path_final_name(path); name && utf8_lossy(*name).starts_with('.')) return true;
    auto parts = components(path);
    auto root_parts = components(root);
    // Absolute and relative paths never contain each other.
    bool path_abs = !path.empty() && (path.front() == '/' || path.front() == '\\');
    bool root_abs = !root.empty() && (root.front() == '/' || root.front() == '\\');
    if (path_abs != root_abs || root_parts.size() > parts.size()) return false;
    for (std::size_t i = 0; i < root_parts.size(); ++i)
        if (parts[i] != root_parts[i]) return false;
    for (std::size_t i = root_parts.size(); i < parts.size(); ++i)
        if (parts[i].starts_with("._") || contains(kIgnoredNames, parts[i])) return true;
    return false;
}

bool is_missing_cover_error(std::string_view path, std::string_view thumbnail_error) {
    return is_audio_path(path) && thumbnail_error == kMissingCoverText;
}

bool is_h264_stream(const nlohmann::json& stream) {
    if (!stream.is_object()) return false;
    auto it = stream.find("codec_name");
    return it != stream.end() && it->is_string() && it->get_ref<const std::string&>() == "h264";
}

std::string bits_to_hex(std::span<const std::uint8_t> bits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve((bits.size() + 3) / 4);
    for (std::size_t i = 0; i < bits.size(); i += 4) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 1) | (i + k < bits.size() && bits[i + k] ? 1u : 0u);
        out += kDigits[v];
    }
    return out;
}

bool any_rebased_file_exists(const std::vector<std::string>& paths, std::size_t prefix_len,
                             std::string_view new_prefix) {
    for (const auto& p : paths) {
        if (p.size() < prefix_len) continue;
        std::string candidate(new_prefix);
        candidate.append(p, prefix_len);
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return true;
    }
    return false;
}

std::string preview_unreadable_error(std::string_view kind_label, std::string_view decoder_error) {
    return fmt::format("{}-Vorschau nicht lesbar: {}", kind_label, decoder_error);
}

std::string file_name_error() { return "Dateiname konnte nicht bestimmt werden"; }

std::string folder_assignment_save_error(std::string_view database_error) {
    return fmt::format("Ordnerzuweisung konnte nicht gespeichert werden: {}", database_error);
}

std::string ffmpeg_start_error(std::string_view start_error) {
    return fmt::format("FFmpeg konnte nicht gestartet werden: {}", start_error);
}

std::optional<std::string> mp4_conversion_error(bool succeeded, std::string_view error_output) {
    if (succeeded) return std::nullopt;
    std::string text = utf8_lossy(error_output);
    return fmt::format("MP4-Konvertierung fehlgeschlagen: {}", trim_ascii(text));
}

}  // namespace lumarko
