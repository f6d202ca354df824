/*
 * Maps text through ICU one code point at a time. The case functions share one loop that decodes,
 * maps and re-encodes, and the comparison folds both texts and compares the results. The
 * base-letter lookup tries a small table first, then takes the head of the canonical
 * decomposition.
 */
#include "base/unicode.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace base {
namespace {

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  // Only a first guess, since a mapping can change the byte length: U+023A takes two bytes, its
  // lower case U+2C65 three.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // ASCII fast path: the Unicode mappings agree with these for every ASCII letter.
      out.push_back(static_cast<char>(map(static_cast<char32_t>(b))));
      ++i;
      continue;
    }
    // DecodeUtf8At moves i itself, by one even on an invalid byte, so the loop always ends.
    AppendUtf8(out, map(DecodeUtf8At(s, i)));
  }
  return out;
}

}  // namespace

std::string UnicodeLower(std::string_view s) {
  return mapRunes(s, [](char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); });
}

std::string UnicodeUpper(std::string_view s) {
  return mapRunes(s, [](char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); });
}

std::string FoldCase(std::string_view s) {
  return mapRunes(s, [](char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  });
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Invalid bytes all fold to U+FFFD, so "\xFF" equals "\xFE" here.
  return FoldCase(a) == FoldCase(b);
}

}  // namespace base

namespace base {

char32_t BaseLetter(char32_t c) {
  // Latin letters whose mark is part of the letter, so no decomposition reaches the base.
  struct Stroked {
    char32_t letter, base;
  };
  static constexpr Stroked kStroked[] = {
      {U'\u00D0', U'D'}, {U'\u00D8', U'O'}, {U'\u0110', U'D'}, {U'\u0126', U'H'},
      {U'\u0141', U'L'}, {U'\u0166', U'T'}, {U'\u00F0', U'd'}, {U'\u00F8', U'o'},
      {U'\u0111', U'd'}, {U'\u0127', U'h'}, {U'\u0142', U'l'}, {U'\u0167', U't'},
  };
  for (const Stroked& s : kStroked) {
    if (s.letter == c) return s.base;
  }
  // front() needs a non-empty string; CanonicalDecomposition gives at least the character itself.
  return CanonicalDecomposition(c).front();
}

std::u32string CanonicalDecomposition(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  if (U_FAILURE(err) || nfd == nullptr) return std::u32string(1, c);
  icu::UnicodeString parts;
  if (!nfd->getDecomposition(static_cast<UChar32>(c), parts) || parts.isEmpty()) {
    return std::u32string(1, c);
  }
  std::u32string out;
  // ICU strings hold UTF-16, so moveIndex32 steps over a surrogate pair as one character.
  for (int32_t i = 0; i < parts.length(); i = parts.moveIndex32(i, 1)) {
    out.push_back(static_cast<char32_t>(parts.char32At(i)));
  }
  return out;
}

}  // namespace base
