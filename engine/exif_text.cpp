#include "engine/exif_text.h"

#include <string>

#include "base/text.h"

namespace engine {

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
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return fail();
  }
  if (i + n >= s.size()) return fail();
  for (int k = 1; k <= n; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return fail();
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail();
  i += n + 1;
  return cp;
}

std::string DecodeExifUserComment(std::span<const std::uint8_t> raw) {
  if (raw.size() < 9) return "";
  auto header = AsText(raw.first(8));
  auto body = raw.subspan(8);
  if (header.starts_with("UNICODE")) {
    if (body.size() % 2 == 1) body = body.first(body.size() - 1);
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
  size_t end = text.find_last_not_of(std::string_view("\0 ", 2));
  text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
  return base::Trim(text);
}

Bytes encodeExifUserCommentUnicode(std::string_view text) {
  Bytes out;
  AppendText(out, std::string_view("UNICODE\0", 8));
  for (size_t i = 0; i < text.size();) {
    char32_t cp = DecodeUtf8At(text, i);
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

std::string toASCIISafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b >= 32 && b <= 126) {
        out.push_back(static_cast<char>(b));
      } else if (b == 127) {
        out.push_back('?');
      }
      ++i;
      continue;
    }
    char32_t cp = DecodeUtf8At(text, i);
    if (cp == 0xA9) {
      out += "(C)";
    } else if (cp == 0xAE) {
      out += "(R)";
    } else if (cp == 0x2122) {
      out += "(TM)";
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace engine
