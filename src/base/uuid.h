// Random version-4 UUIDs: asset identities, request ids, cache ids.
#pragma once

#include <string>
#include <string_view>

namespace lumarko {

// A random version-4 UUID, hyphenated lower case.
std::string new_uuid_v4();
// True for 8-4-4-4-12 hexadecimal digits.
bool is_uuid_text(std::string_view text);

}  // namespace lumarko
