// Comparison of secrets (access tokens) whose time does not depend on where two texts differ.
#pragma once

#include <string_view>

namespace lumarko {

// True for equal texts. The time depends on the lengths only, never on the bytes, so a caller
// cannot find a token one character at a time.
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace lumarko
