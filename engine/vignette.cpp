/*
 * Darkens or brightens an image towards its corners. vignetteSetup turns the settings into a
 * strength and two distances, applyVignetteGainSRGB turns a pixel's distance from the centre into
 * one factor for its three channels, and applyVignetteOnlyRGBA applies that to rows handed out by
 * ParallelRows, each call writing just its own rows.
 */
#include "engine/vignette.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"
#include "engine/presets.h"

namespace engine {

VignetteSetup vignetteSetup(float vignette, float midpoint, float feather, float highlights) {
  VignetteSetup v;
  if (std::fabs(static_cast<double>(vignette)) < 0.1) return v;
  v.vig = ClampF(vignette / 100.0f, -1.0f, 1.0f);
  // Midpoint and feather both at zero or below select the default shape, which replaces the
  // highlights too: a passed 80 becomes 25.
  if (midpoint <= 0.0f && feather <= 0.0f) {
    midpoint = 50.0f;
    feather = 55.0f;
    highlights = 25.0f;
  }
  const float m = Clamp01(midpoint / 100.0f);
  const float f = Clamp01(feather / 100.0f);
  const float mid = 0.18f + 0.7f * m;
  const float half = 0.75f * (0.06f + 0.66f * f);
  v.edge0 = std::max(mid - half, 0.05f);
  // Keeps the edges at least 0.1 apart: midpoint 60 with feather 0 gives 0.555 and 0.645, and the
  // outer one becomes 0.655.
  v.edge1 = std::min(std::max(v.edge0 + 0.1f, mid + half), 1.35f);
  v.hlStr = Clamp01(highlights / 100.0f);
  v.active = true;
  return v;
}

VignetteSetup vignetteSetup(const EnhancementPresetParams& p) {
  return vignetteSetup(p.Vignette, p.VignetteMidpoint, p.VignetteFeather, p.VignetteHighlights);
}

RgbF applyVignetteGainSRGB(float r, float g, float b, const VignetteSetup& v, float dx, float dy) {
  const float d = 0.70710677f * std::sqrt(dx * dx + dy * dy);
  float t;
  // Equal edges would make the ramp divide by zero, so they give a hard step.
  if (v.edge0 >= v.edge1) {
    t = d >= v.edge1 ? 1.0f : 0.0f;
  } else {
    t = Smoothstep((d - v.edge0) / (v.edge1 - v.edge0));
  }
  if (t <= 0.0001f) return {r, g, b};
  float p = 1.0f;
  if (v.vig < 0.0f && v.hlStr > 0.001f) {
    p = 1.0f - 0.78f * v.hlStr * Smoothstep((Luma(r, g, b) - 0.32f) / 0.56f);
  }
  const float a = Smoothstep(t);
  // At the full effect, vig -1 without protection gives e = -2.25 and a gain of about 0.492.
  const float e = v.vig < 0.0f ? p * 2.25f * v.vig * a : 1.4f * v.vig * a;
  const float gain = static_cast<float>(std::pow(2.0, static_cast<double>(e) / 2.2));
  return {Clamp01(r * gain), Clamp01(g * gain), Clamp01(b * gain)};
}

Image applyVignetteOnlyRGBA(const Image& src, const EnhancementPresetParams& p) {
  const VignetteSetup v = vignetteSetup(p);
  if (!v.active || src.width < 2 || src.height < 2) return src;
  Image out(src.width, src.height);
  ParallelRows(src.height, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const float dy = VignetteOffset(y, src.height);
      const std::uint8_t* in = src.row(y);
      std::uint8_t* o = out.row(y);
      for (int x = 0; x < src.width; ++x, in += 4, o += 4) {
        const RgbF c =
            applyVignetteGainSRGB(in[0] * kByteToUnit, in[1] * kByteToUnit, in[2] * kByteToUnit, v,
                                  VignetteOffset(x, src.width), dy);
        o[0] = UnitToByte(c.r);
        o[1] = UnitToByte(c.g);
        o[2] = UnitToByte(c.b);
        o[3] = 255;
      }
    }
  });
  return out;
}

}  // namespace engine
