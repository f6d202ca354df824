/*
 * Text helpers built around one strict UTF-8 decoder and one encoder. Validation, sanitizing and
 * trimming walk a string through the decoder, which reports bad input one byte at a time; the
 * Windows-1252 and UTF-16 converters compute code points and pass them to the encoder, which puts
 * U+FFFD in place of what UTF-8 cannot carry. The functions share no mutable state. Case helpers
 * touch ASCII letters only and leave other bytes alone.
 */
#include "base/text.h"

#include <cstdint>

namespace base {

// Needs i < s.size(), since the first byte is read unchecked. A bad sequence gives U+FFFD and
// moves i by one byte; as a real U+FFFD in the text gives the same value, only valid tells them
// apart.
char32_t DecodeUtf8At(std::string_view s, size_t& i, bool* valid) {
  auto fail = [&]() -> char32_t {
    ++i;
    if (valid) *valid = false;
    return 0xFFFD;
  };
  if (valid) *valid = true;
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int n;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so neither is a
  // lead. n counts the bytes after the lead; min is the smallest value that needs this length.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return fail();
  }
  // i + n is the index of the last byte needed: for E2 82 at i = 0, n is 2 and the size is 2, so
  // it fails before reading outside.
  if (i + n >= s.size()) return fail();
  for (int k = 1; k <= n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return fail();
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone lets through, such as E0 80 AF (overlong), ED A0 80
  // (surrogate) and F4 90 80 80 (too high).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
  i += n + 1;
  return cp;
}

namespace {

// The length of the UTF-8 sequence at s[i], or 0 when it is invalid.
size_t Utf8SequenceLength(std::string_view s, size_t i, char32_t* cp) {
  size_t next = i;
  bool valid = false;
  *cp = DecodeUtf8At(s, next, &valid);
  return valid ? next - i : 0;
}

}  // namespace

// The result points into s, so it must not outlive the bytes behind s. An invalid byte counts as
// text and stops the trimming.
std::string_view TrimView(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    char32_t c;
    size_t n = Utf8SequenceLength(s, start, &c);
    if (n == 0 || !IsSpaceRune(c)) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    char32_t c;
    size_t n = Utf8SequenceLength(s, k, &c);
    // The sequence must end exactly at end. In "x" space 0x80, stepping back from the stray 0x80
    // lands on the space, whose length 1 stops short of end, so nothing is cut.
    if (n == 0 || k + n != end || !IsSpaceRune(c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

bool IsBlank(std::string_view s) {
  return TrimView(s).empty();
}

bool IsSpaceRune(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clips the count, so an s shorter than prefix just compares unequal.
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the unsigned subtraction would wrap around.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = Utf8SequenceLength(s, i, &c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    size_t n = Utf8SequenceLength(s, i, &c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the output is always valid UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Windows-1252 at 0x80-0x9F; the five unassigned bytes keep their ISO-8859-1 code.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    // Bytes outside 0x80-0x9F are their own code point: 0xE9 becomes U+00E9, while 0x80 goes
    // through the table to U+20AC.
    AppendUtf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i then skips the low half.
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, u);  // a lone surrogate goes in as U+FFFD
  }
  return out;
}

// Gives one part more than there are separators, so an empty s yields one empty part.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    // After a trailing separator start equals s.size(); find then fails and substr adds the empty
    // last part.
    start = at + 1;
  }
}

}  // namespace base
