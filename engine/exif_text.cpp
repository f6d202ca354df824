#include "engine/exif_text.h"

#include <string>

#include "base/text.h"

namespace engine {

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
    char32_t cp = base::DecodeUtf8At(text, i);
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
    char32_t cp = base::DecodeUtf8At(text, i);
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
