#pragma once
// Unicode case mapping (ICU): full lower-casing for keys and names that users type in any
// script, and simple case folding for comparisons that ignore case. Invalid UTF-8 is read as
// U+FFFD.

#include <string>
#include <string_view>

namespace base {

// Lower case by the Unicode default mapping, code point by code point (simple mapping, so the
// result has the same number of code points: "İ" stays one code point).
std::string UnicodeLower(std::string_view s);
// Upper case, likewise code point by code point.
std::string UnicodeUpper(std::string_view s);
// Simple case folding of every code point ("Straße" and "STRASSE" differ; "ǅ" folds to "ǆ").
std::string FoldCase(std::string_view s);
// True when the two texts are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// The letter a character is built on: the first code point of its canonical decomposition
// ("À" gives "A", "Ǖ" gives "U"), the letter under a stroke for the few Latin letters that have
// no decomposition ("Ø" gives "O", "Ł" gives "L"), else the character itself.
char32_t BaseLetter(char32_t c);
// The full canonical decomposition of one character: its base followed by its combining marks in
// their canonical order ("Ǖ" gives U, U+0308, U+0304); a character with none gives itself.
std::u32string CanonicalDecomposition(char32_t c);

}  // namespace base
