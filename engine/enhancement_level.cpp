/*
 * Reduces a free-form enhancement setting to one of two fixed strings, falling back to "low".
 */
#include "engine/enhancement_level.h"

#include "base/text.h"

namespace engine {

std::string ParseEnhancementLevel(std::string_view raw) {
  const std::string v = base::AsciiLower(base::TrimView(raw));
  if (v == "0" || v == "off" || v == "none" || v == "false" || v == "originale") return "off";
  return "low";
}

}  // namespace engine
