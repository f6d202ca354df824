#include "base/unicode.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace base {
namespace {

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // ASCII fast path: the Unicode mappings agree with these for every ASCII letter.
      out.push_back(static_cast<char>(map(static_cast<char32_t>(b))));
      ++i;
      continue;
    }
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
  return FoldCase(a) == FoldCase(b);
}

}  // namespace base
