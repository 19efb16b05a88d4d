// Counts as the user reads them: German digit grouping and the word in singular or plural.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumarko {

// 2024 -> "2.024".
std::string count_text(std::uint64_t n);
// The count and its word: "1 Datei", "2.024 Dateien".
std::string count_of(std::uint64_t n, std::string_view one, std::string_view many);

}  // namespace lumarko
