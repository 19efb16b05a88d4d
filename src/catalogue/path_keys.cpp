// Extensions and the media kinds of file names.
#include <array>

#include "base/text.h"
#include "catalogue/catalogue.h"

namespace lumarko {

namespace {

// Sorts files into image, audio and video by extension alone, never by content. The path tests cut
// the final name out of the path, take what follows its last dot and compare that, in ASCII lower
// case, with these lists, so entries must be lower case and have no dot.
constexpr std::array<std::string_view, 15> kImageExtensions = {
    "jpg", "jpeg", "png", "webp", "tif", "tiff", "bmp", "gif", "heic", "heif", "avif", "pict", "pct", "psd", "af"};
constexpr std::array<std::string_view, 12> kAudioExtensions = {
    "mp3", "m4a", "aac", "wav", "aif", "aiff", "flac", "ogg", "opus", "wma", "alac", "sd2"};
constexpr std::array<std::string_view, 10> kVideoExtensions = {
    "mp4", "m4v", "mov", "avi", "mkv", "webm", "mpg", "mpeg", "mts", "m2ts"};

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

}  // namespace


// Trailing slashes are ignored, so "/a/b.jpg/" gives "b.jpg"; "/" and ".." have no final name. The
// result is a view into the argument and must not outlive its text.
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
    // A leading dot starts a hidden name, not an extension: ".jpg" has none. "a." has an empty
    // one, "a.tar.gz" has "gz".
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

// Expects the extension without its dot; ".jpg" is not found.
bool is_supported_media_extension(std::string_view extension) {
    std::string e = ascii_lower(extension);
    return contains(kImageExtensions, e) || contains(kAudioExtensions, e) || contains(kVideoExtensions, e);
}

// Leading dots are dropped here, so ".MP3" and "mp3" both match.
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

bool is_psd_path(std::string_view path) {
    auto ext = lower_extension(path);
    return ext && *ext == "psd";
}

}  // namespace lumarko
