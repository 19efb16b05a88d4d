// The search's case rule: one folded form for every letter's cases, in C++ and (as the SQL
// function fold_case) in the catalogue's statements.
#pragma once

#include <string>
#include <string_view>

namespace lumarko {

// ICU's simple case folding, code point by code point ("Ä" and "ä", "É" and "é", "Σ", "σ" and "ς"
// give one text; "ß" stays apart from "SS", "ẞ" folds to "ß"), in canonical composition (NFC):
// "é" written as "e" + U+0301 (as names from a Mac are) folds like "é". Ill-formed bytes are kept
// as they are. The search folds both sides of every comparison with it, so LIKE's "_" reads the
// same characters on both.
std::string fold_case(std::string_view s);

}  // namespace lumarko
