// The Content-Type of a served file: its first bytes first, then its extension; anything that is
// not a known picture, video or audio type goes out as opaque bytes.
#include <array>
#include <cstring>
#include <utility>

#include "media_server/media_server.h"
#include "media_tools/media_tools.h"

namespace lumarko {

namespace {

// The size test must come first, because substr throws when the offset lies past the end. Input
// too short simply fails to match: 10 bytes tested for a 4-byte magic at offset 8 need 12.
bool at(std::string_view b, std::size_t offset, std::string_view magic) {
    return b.size() >= offset + magic.size() && b.substr(offset, magic.size()) == magic;
}

// The first match wins. An empty result means that no signature fitted and sends
// media_content_type on to the extension; the views point at literals, so they outlive the buffer.
std::string_view sniff(std::string_view b) {
    using namespace std::string_view_literals;
    if (at(b, 4, "ftyp")) {
        // With fewer than 12 bytes the brand stays empty and the answer is video/mp4.
        std::string_view brand = b.size() >= 12 ? b.substr(8, 4) : ""sv;
        if (brand == "qt  ") return "video/quicktime";
        if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
        return "video/mp4";
    }
    if (at(b, 0, "\x1A\x45\xDF\xA3"sv)) {
        // Both formats share the four bytes above, so the name is searched for in all the bytes
        // passed in.
        return b.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
    }
    if (at(b, 0, "RIFF") && at(b, 8, "WAVE")) return "audio/wav";
    if (at(b, 0, "RIFF") && at(b, 8, "AVI ")) return "video/x-msvideo";
    if (at(b, 0, "RIFF") && at(b, 8, "WEBP")) return "image/webp";
    if (at(b, 0, "FORM") && (at(b, 8, "AIFF") || at(b, 8, "AIFC"))) return "audio/aiff";
    if (at(b, 0, "fLaC")) return "audio/flac";
    if (at(b, 0, "OggS")) return "audio/ogg";
    if (at(b, 0, "ID3")) return "audio/mpeg";
    if (at(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"sv)) return "video/x-ms-asf";
    // The sv suffix keeps the zero bytes. As a plain C string this magic would end at once, and an
    // empty magic matches every input.
    if (at(b, 0, "\x00\x00\x01\xBA"sv)) return "video/mpeg";
    if (b.size() > 188 && b[0] == 0x47 && b[188] == 0x47) return "video/mp2t";
    if (at(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (at(b, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
    if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return "image/gif";
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF) {
        auto b1 = static_cast<unsigned char>(b[1]);
        // The mask keeps the sync bits and the two layer bits, which are zero in ADTS. 0xF1 gives
        // 0xF0, so AAC; 0xFB gives 0xF2 and falls to the next test, where its layer bits 0x02 make
        // it MPEG audio.
        if ((b1 & 0xF6) == 0xF0) return "audio/aac";  // ADTS
        if ((b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0) return "audio/mpeg";
    }
    return {};
}

// Keys are compared exactly, so they must be lower case. Keep the count equal to the entries: a
// spare slot would hold an empty key and an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> by_extension{{
    {"mp4", "video/mp4"},     {"m4v", "video/mp4"},        {"mov", "video/quicktime"}, {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"}, {"webm", "video/webm"},   {"mpg", "video/mpeg"},      {"mpeg", "video/mpeg"},
    {"mts", "video/mp2t"},    {"m2ts", "video/mp2t"},      {"mp3", "audio/mpeg"},      {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},     {"wav", "audio/wav"},        {"aif", "audio/aiff"},      {"aiff", "audio/aiff"},
    {"flac", "audio/flac"},   {"ogg", "audio/ogg"},        {"opus", "audio/ogg"},      {"wma", "audio/x-ms-wma"},
    {"alac", "audio/mp4"},    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"},
    {"gif", "image/gif"},     {"webp", "image/webp"},      {"bmp", "image/bmp"},       {"tif", "image/tiff"},
    {"tiff", "image/tiff"},   {"heic", "image/heic"},      {"heif", "image/heif"},     {"avif", "image/avif"},
}};

}  // namespace

// Content outranks the name: PNG bytes in a file called clip.mp4 go out as image/png. An empty
// file matches no signature and is judged by its extension.
std::string media_content_type(std::string_view first_bytes, const std::filesystem::path& path) {
    if (auto t = sniff(first_bytes); !t.empty()) return std::string(t);
    std::string ext = lowercase_extension(path);
    for (const auto& [e, type] : by_extension)
        if (e == ext) return std::string(type);
    // HTML, SVG, scripts and everything else: never a type the web view would run.
    return "application/octet-stream";
}

}  // namespace lumarko
