// The nesting check that runs before every nlohmann parse of outside text.
#include "base/json/nesting.h"

namespace lumarko::jsonio {

bool json_nesting_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skipping the byte after a backslash keeps an escaped quote from ending the string,
            // so brackets behind it stay uncounted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > kMaxJsonNesting) return true;
                break;
            case ']':
            case '}':
                // An unmatched closer leaves the depth at zero; a negative depth would let later
                // openers go past the limit.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

nlohmann::json parse_json_bounded(std::string_view text) {
    // Callers see the same discarded value here as for malformed text below, where exceptions are
    // switched off.
    if (json_nesting_too_deep(text)) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace lumarko::jsonio
