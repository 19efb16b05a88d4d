// The search's case rule: one folded form for every letter's cases, in C++ and (as the SQL
// function fold_case) in the catalogue's statements.
#pragma once

#include <string>
#include <string_view>

namespace lumarko {

// ICU's simple case folding, code point by code point ("Ä" and "ä", "É" and "é", "Σ", "σ" and "ς"
// give one text; "ß" stays apart from "SS", "ẞ" folds to "ß"). Each code point stays one code
// point and ill-formed bytes are kept as they are, so LIKE's "_" and SQLite's own reading of the
// text see the same characters before and after.
std::string fold_case(std::string_view s);

}  // namespace lumarko
