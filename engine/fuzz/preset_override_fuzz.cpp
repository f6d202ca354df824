// The presets override file over hostile text: never throws, and every accepted value stays
// inside its allowed range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/presets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  engine::PresetMap presets = engine::BuiltinPresets();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  engine::ApplyPresetOverride(presets, text);
  for (const auto& [key, p] : presets) {
    if (p.Warmth < -20 || p.Warmth > 20 || p.SaturationCeiling < 15 || p.SaturationCeiling > 100 ||
        p.MaxDullVibrance < 0 || p.MaxDullVibrance > 30 || p.Vignette < -100 || p.Vignette > 100 ||
        p.TalvexHueBlend < 0 || p.TalvexHueBlend > 100) {
      __builtin_trap();
    }
  }
  return 0;
}
