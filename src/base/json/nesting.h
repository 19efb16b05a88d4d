// One nesting limit for every JSON text the program reads, whichever parser reads it: a text
// nested deeper is refused before a tree is built, so no reader, copy or writer recurses deep.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace lumarko::jsonio {

// At most this many arrays and objects open at once (the record reader fails one more with
// "recursion limit exceeded").
inline constexpr int kMaxJsonNesting = 127;
// The answer where a message or command line is refused for its depth.
inline constexpr std::string_view kJsonTooDeep = "JSON-Text zu tief verschachtelt (mehr als 127 Ebenen)";

// True when the text opens more than kMaxJsonNesting arrays and objects at once; brackets inside
// strings do not count. Malformed text is not judged here.
bool json_nesting_too_deep(std::string_view text);
// nlohmann's parse behind the limit: a discarded value when the text is malformed or too deep.
nlohmann::json parse_json_bounded(std::string_view text);

}  // namespace lumarko::jsonio
