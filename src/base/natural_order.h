// The natural order of file names.
#pragma once

#include <string_view>

namespace lumarko {

// <0, 0, >0: names ordered as people read them (IMG_2 before IMG_10).
int compare_natural_filenames(std::string_view a, std::string_view b);

}  // namespace lumarko
