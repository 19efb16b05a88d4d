// Track URLs and the export time text of the playlist document.
#include "base/records/collection_export_records.h"

#include <ctime>

#include <fmt/format.h>

namespace lumarko {

std::string playlist_url_encode(std::string_view relative_path) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(relative_path.size());
    for (char ch : relative_path) {
        // The unsigned value keeps bytes from 0x80 up positive where char is signed; a negative
        // one would index kHex out of bounds below.
        auto c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '/' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first, then low: byte 0xC3 gives 12 and 3, so "%C3".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> playlist_track_url(const std::filesystem::path& file, const std::filesystem::path& library_root) {
    auto f = file.begin(), r = library_root.begin();
    for (; r != library_root.end(); ++r) {
        if (r->empty()) continue;  // a trailing separator of the root
        while (f != file.end() && f->empty()) ++f;
        // Comparing whole components keeps a root "/music" from matching "/music2/a.mp3". The
        // comparison is purely textual: links and ".." are not resolved.
        if (f == file.end() || *f != *r) return std::nullopt;
        ++f;
    }
    std::string relative;
    for (; f != file.end(); ++f) {
        if (f->empty()) continue;
        if (!relative.empty()) relative += '/';
        relative += f->native();
    }
    // Nothing is left when the file is the root itself, and that has no track URL either.
    if (relative.empty()) return std::nullopt;
    return playlist_url_encode(relative);
}

std::string playlist_exported_at(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    auto secs = static_cast<std::time_t>(ms / 1000);
    auto frac = ms % 1000;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1 ms,
    // secs 0 and frac -1 become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

}  // namespace lumarko
