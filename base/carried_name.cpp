/*
 * Converts file names to a text form and back; decoding re-encodes its result to prove the text
 * was canonical.
 */
#include "base/carried_name.h"

#include "base/text.h"

namespace base {

std::string CarriedName(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  // Worst case: an escaped byte takes three, U+0000 plus a two-byte character.
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size();) {
    const size_t from = i;
    bool valid = true;
    DecodeUtf8At(bytes, i, &valid);
    if (valid) {
      out.append(bytes.substr(from, i - from));
    } else {
      out += '\0';
      AppendUtf8(out, static_cast<unsigned char>(bytes[from]));
    }
  }
  return out;
}

// Two escapes for C3 and A9 rebuild a valid "é", which CarriedName leaves unescaped, so the final
// comparison refuses them.
std::optional<std::string> NameFromCarried(std::string_view text) {
  if (text.find('\0') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out += text[i];
      continue;
    }
    size_t at = i + 1;
    if (at >= text.size()) return std::nullopt;
    bool valid = true;
    const char32_t cp = DecodeUtf8At(text, at, &valid);
    // Bytes below 0x80 are valid UTF-8 alone, so never escaped.
    if (!valid || cp < 0x80 || cp > 0xFF) return std::nullopt;
    out += static_cast<char>(cp);
    // The loop's ++i then lands on at.
    i = at - 1;
  }
  // Only the one form a name is carried in: a valid sequence spelt byte by byte is not it.
  if (CarriedName(out) != text) return std::nullopt;
  return out;
}

}  // namespace base
