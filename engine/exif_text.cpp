/*
 * Turns text into and out of the forms EXIF fields store. The UserComment decoder reads UTF-16 or
 * plain bytes depending on the 8-byte header, while its counterpart writes UTF-16 only. The ASCII
 * reduction walks UTF-8 text and tries, in order, plain ASCII, the spelling table, the typographic
 * spaces and the base letter.
 */
#include "engine/exif_text.h"

#include <string>

#include "base/text.h"
#include "base/unicode.h"

namespace engine {

std::string DecodeExifUserComment(std::span<const std::uint8_t> raw) {
  if (raw.size() < 9) return "";
  auto header = AsText(raw.first(8));
  auto body = raw.subspan(8);
  if (header.starts_with("UNICODE")) {
    if (body.size() % 2 == 1) body = body.first(body.size() - 1);
    // Latin text has a zero in one half of its units: "Hi" as 00 48 00 69 gives big 2 and little
    // 0. A tie, such as text without zero bytes, is read as big-endian, the order the encoder
    // below writes.
    size_t big = 0, little = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
      if (body[i] == 0 && body[i + 1] != 0) ++big;
      if (body[i] != 0 && body[i + 1] == 0) ++little;
    }
    Endian order = little > big ? Endian::Little : Endian::Big;
    std::u16string units;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
      char16_t u = LoadU16(body.data() + i, order);
      if (u == 0) break;
      units.push_back(u);
    }
    return base::Trim(base::Utf16ToUtf8(units));
  }
  std::string_view text = AsText(body);
  // The explicit length 2 makes the NUL part of the set; a bare literal would end at it and leave
  // the set empty.
  size_t end = text.find_last_not_of(std::string_view("\0 ", 2));
  text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  return base::Trim(text);
}

Bytes encodeExifUserCommentUnicode(std::string_view text) {
  Bytes out;
  AppendText(out, std::string_view("UNICODE\0", 8));
  for (size_t i = 0; i < text.size();) {
    // The decoder has to move i on, as the loop has no step of its own.
    char32_t cp = base::DecodeUtf8At(text, i);
    // Above U+FFFF a character takes a surrogate pair: U+1F600 leaves 0xF600, which becomes D83D
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendU16(out, static_cast<std::uint16_t>(0xD800 + (cp >> 10)), Endian::Big);
      AppendU16(out, static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)), Endian::Big);
    } else {
      AppendU16(out, static_cast<std::uint16_t>(cp), Endian::Big);
    }
  }
  return out;
}

namespace {

// Signs and letters that have an ASCII spelling but no decomposition to an ASCII letter.
struct AsciiSpellingOf {
  char32_t cp;
  std::string_view ascii;
};
constexpr AsciiSpellingOf kAsciiSpellings[] = {
    {0xA9, "(C)"},   {0xAE, "(R)"},   {0x2122, "(TM)"}, {0xDF, "ss"},   {0x1E9E, "SS"},
    {0xE6, "ae"},    {0xC6, "AE"},    {0x153, "oe"},    {0x152, "OE"},  {0xFE, "th"},
    {0xDE, "Th"},    {0xF0, "d"},     {0xD0, "D"},      {0x131, "i"},   {0x2018, "'"},
    {0x2019, "'"},   {0x201A, "'"},   {0x201B, "'"},    {0x2032, "'"},  {0xB4, "'"},
    {0x201C, "\""},  {0x201D, "\""},  {0x201E, "\""},   {0x201F, "\""}, {0x2033, "\""},
    {0xAB, "\""},    {0xBB, "\""},    {0x2010, "-"},    {0x2011, "-"},  {0x2012, "-"},
    {0x2013, "-"},   {0x2014, "-"},   {0x2015, "-"},    {0x2212, "-"},  {0xB7, "-"},
    {0x2022, "-"},   {0x2026, "..."}, {0xA0, " "},      {0x2007, " "},  {0x202F, " "},
    {0x20AC, "EUR"},
};

std::string_view AsciiSpelling(char32_t cp) {
  for (const auto& s : kAsciiSpellings) {
    if (s.cp == cp) return s.ascii;
  }
  return {};
}

}  // namespace

std::string toASCIISafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // Control characters and DEL vanish without a space in their place, so a tab between "a" and
      // "b" gives "ab".
      if (b >= 32 && b <= 126) out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t cp = base::DecodeUtf8At(text, i);
    if (std::string_view s = AsciiSpelling(cp); !s.empty()) {
      out += s;
      continue;
    }
    // En quad to hair space become a plain space, so the words they part stay apart.
    if (cp >= 0x2000 && cp <= 0x200A) {
      out.push_back(' ');
      continue;
    }
    // An accented letter reads as its letter ("Città" as "Citta"); a character with no ASCII
    // letter under it (another script, a mark, an invalid byte) is left out, never a "?".
    const char32_t base = base::BaseLetter(cp);
    if (base >= 32 && base <= 126) out.push_back(static_cast<char>(base));
  }
  return out;
}

}  // namespace engine
