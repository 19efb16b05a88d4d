// Random version-4 UUIDs: asset identities, request ids, cache ids.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumarko {

// A random version-4 UUID, hyphenated lower case.
std::string new_uuid_v4();
// `n` random characters of A-Z, a-z and 0-9 (names of temporary files).
std::string random_name_chars(std::size_t n);
// True for 8-4-4-4-12 hexadecimal digits.
bool is_uuid_text(std::string_view text);

}  // namespace lumarko
