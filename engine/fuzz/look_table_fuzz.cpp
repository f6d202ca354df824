// The look-table parser over hostile blobs, and lookups with whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/look_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Keep grids small enough that the fuzzer explores headers, not allocation sizes.
  if (size > (1u << 20)) return 0;
  auto lut = engine::ParseTalvexLut(std::span<const std::uint8_t>(data, size));
  if (!lut) return 0;
  const size_t n = static_cast<size_t>(lut->size);
  if (lut->data.size() != n * n * n * 3 || 8 + 2 * lut->data.size() > size) __builtin_trap();
  const float probes[] = {-1.0f, 0.0f, 0.3f, 0.999f, 1.0f, 7.0f};
  for (float r : probes)
    for (float b : probes) {
      engine::RgbF c = engine::EvalLut(&*lut, r, 0.5f, b);
      if (!(c.r >= 0 && c.r <= 1 && c.g >= 0 && c.g <= 1 && c.b >= 0 && c.b <= 1)) __builtin_trap();
    }
  return 0;
}
