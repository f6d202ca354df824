#pragma once
// Branch-free forms of the helpers in pixel_math.h, for the enhancement's per-pixel loops. They
// give exactly the same values (tests compare them), but evaluate every comparison whatever
// its outcome: GCC does not speculate a floating-point comparison or division that sits in one
// arm of a condition (it might trap), so the nested conditions of the plain forms keep a loop
// from being vectorised, while these become vector min, max and blend.

#include <algorithm>
#include <bit>
#include <cstdint>

// Compiles a per-pixel kernel for AVX-512 and AVX2 as well as the base instruction set, the
// best one picked at load time. The values are the same on each: every operation is a single
// IEEE one (no fused multiply-add, contraction is off), so only the vector width differs.
#define KORVANE_PIXEL_KERNEL __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))

namespace engine {

// c ? a : b, as a bit blend: both values are computed before, so the compiler cannot move
// either into a branch of its own.
inline float Pick(bool c, float a, float b) {
  const std::uint32_t m = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & m) |
                              (std::bit_cast<std::uint32_t>(b) & ~m));
}

// v < lo ? lo : (v > hi ? hi : v)
inline float MaxSel(float a, float b) {
  return Pick(a < b, b, a);
}
inline float MinSel(float a, float b) {
  return Pick(b < a, b, a);
}
inline float ClampSel(float v, float lo, float hi) {
  return MinSel(MaxSel(v, lo), hi);
}
inline float Clamp01Sel(float v) {
  return ClampSel(v, 0.0f, 1.0f);
}
inline float SmoothstepSel(float t) {
  t = Clamp01Sel(t);
  return t * t * (3.0f - 2.0f * t);
}
inline int CurveIndexSel(float v) {
  return static_cast<int>(Clamp01Sel(v) * 1024.0f + 0.5f);
}
// For v that is not NaN.
inline std::uint8_t UnitToByteSel(float v) {
  return static_cast<std::uint8_t>(static_cast<int>(Clamp01Sel(v) * 255.0f + 0.5f));
}

}  // namespace engine
