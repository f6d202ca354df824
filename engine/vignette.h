#pragma once
// The radial vignette: the enhancement's last per-pixel step, and the only step left when
// enhancement is off but a vignette is set.

#include "engine/image.h"
#include "engine/pixel_math.h"

namespace engine {

struct EnhancementPresetParams;

struct VignetteSetup {
  bool active = false;
  float vig = 0;    // −1..1; negative darkens the edges
  float edge0 = 0;  // radial distance where the effect starts
  float edge1 = 0;  // ... and where it is complete
  float hlStr = 0;  // 0..1, highlight protection of a darkening vignette
};

// From the preset's Vignette, VignetteMidpoint, VignetteFeather and VignetteHighlights.
VignetteSetup vignetteSetup(float vignette, float midpoint, float feather, float highlights);
VignetteSetup vignetteSetup(const EnhancementPresetParams& p);

// The colour under the vignette at (dx, dy), each −1 at one edge and +1 at the other.
RgbF applyVignetteGainSRGB(float r, float g, float b, const VignetteSetup& v, float dx, float dy);

// Only the vignette, on a new image; a copy when inactive or smaller than 2 × 2.
Image applyVignetteOnlyRGBA(const Image& src, const EnhancementPresetParams& p);

// The pixel-centre offset used by the vignette: (i + 0.5) × 2 ÷ n − 1.
inline float VignetteOffset(int i, int n) {
  return (static_cast<float>(i) + 0.5f) * 2.0f / static_cast<float>(n) - 1.0f;
}

}  // namespace engine
