#pragma once

#include <string>
#include <string_view>

namespace engine {

// Only two enhancement levels are ever applied. Every stored or requested setting becomes one
// of them: "0", "off", "none", "false" and "originale" (trimmed, any case) are "off"; anything
// else, the empty text included, is "low".
std::string ParseEnhancementLevel(std::string_view raw);

}  // namespace engine
