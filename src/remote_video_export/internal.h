// Splitting local paths into components, shared by the settings rules and the path mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumarko {

// One component of a local path. Components compare by kind and text; the offsets locate the
// component in the path it came from.
struct LocalComponent {
    enum class Kind { root, current, parent, name };
    Kind kind = Kind::name;
    std::string text;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const LocalComponent& o) const { return kind == o.kind && text == o.text; }
};

// Split at "/" only: a leading "/" is the root, empty names from repeated or trailing "/" are
// dropped, and so is "." except at the very start of a relative path; ".." is a parent.
std::vector<LocalComponent> local_components(std::string_view path);

}  // namespace lumarko
