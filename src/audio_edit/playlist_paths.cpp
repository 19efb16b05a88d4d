// Percent-encoded track paths of exported playlists.
#include "audio_edit/audio_edit.h"

#include <fmt/format.h>

namespace lumarko {

// Keeps ASCII letters, digits and "-", ".", "/", "_", "~", and writes every other byte as "%" with
// two uppercase hex digits, so "ü" in UTF-8 becomes "%C3%BC".
std::string percent_encode_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '/' || c == '_' || c == '~';
        if (plain) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace lumarko
