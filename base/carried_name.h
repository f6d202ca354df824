#pragma once
// File names as the page carries them. A name that is valid UTF-8 is itself; in any other, each
// byte that is not part of a valid sequence becomes U+0000 followed by the character of the
// same code (0xFF -> "\0" "\u00FF"). No file name holds U+0000, so the form never meets a real
// name and maps back to the name's own bytes: "\xFF\xFE.jpg", "\xFE\xFF.jpg" and a real
// "\uFFFD\uFFFD.jpg" stay three names (the JSON writer would make all three the last one).

#include <optional>
#include <string>
#include <string_view>

namespace base {

std::string CarriedName(std::string_view bytes);
// The bytes of a carried name: text without U+0000 is returned unchanged; nullopt for any text
// that is not exactly the carried form of some bytes.
std::optional<std::string> NameFromCarried(std::string_view text);

}  // namespace base
