/*
 * Checks the vignette at three depths: the numbers derived from the settings, the gain for one
 * colour at one offset, and whole images. Expected gains are written out as powers of two, so each
 * case shows the exponent it stands for. The image test ties its corner pixel back to the
 * single-colour function with the same offsets and byte conversion, and to the rounded factor
 * 0.492.
 */
#include "engine/vignette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/parallel.h"
#include "engine/presets.h"

namespace engine {
namespace {

EnhancementPresetParams WithVignette(float v, float mid, float feather, float hl) {
  EnhancementPresetParams p;
  p.Key = "off";
  p.Vignette = v;
  p.VignetteMidpoint = mid;
  p.VignetteFeather = feather;
  p.VignetteHighlights = hl;
  return p;
}

Image Grey(int w, int h, std::uint8_t v) {
  Image img(w, h);
  // Steps over whole pixels and leaves the fourth byte, alpha, as the Image constructor set it.
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = img.pixels[i + 1] = img.pixels[i + 2] = v;
  }
  return img;
}

TEST(VignetteSetup, DerivesStrengthAndEdges) {
  struct Case {
    std::string name;
    float v, mid, feather, hl;
    bool active;
    float vig, edge0, edge1, hlStr;
  };
  // Worked for "editorial": the middle is 0.18 + 0.7 x 0.52 = 0.544 and the half width 0.75 x
  // (0.06 + 0.66 x 0.68) = 0.3816, which gives the edges 0.1624 and 0.9256.
  const Case cases[] = {
      {"too weak", 0.05f, 50, 55, 25, false, 0, 0, 0, 0},
      {"too weak below", -0.09f, 50, 55, 25, false, 0, 0, 0, 0},
      {"default shape", -100, 0, 0, 80, true, -1, 0.21275f, 0.84725f, 0.25f},
      {"editorial", -18, 52, 68, 45, true, -0.18f, 0.1624f, 0.9256f, 0.45f},
      {"strength clamped", 250, 50, 55, 25, true, 1, 0.21275f, 0.84725f, 0.25f},
      {"outer edge capped", -40, 100, 100, 0, true, -0.4f, 0.34f, 1.35f, 0},
      {"inner edge floored", 30, 0, 100, 150, true, 0.3f, 0.05f, 0.72f, 1},
      {"narrow band widened", -50, 60, 0, 10, true, -0.5f, 0.555f, 0.655f, 0.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VignetteSetup s = vignetteSetup(c.v, c.mid, c.feather, c.hl);
    EXPECT_EQ(s.active, c.active);
    if (!c.active) continue;
    EXPECT_NEAR(s.vig, c.vig, 1e-6);
    EXPECT_NEAR(s.edge0, c.edge0, 1e-5);
    EXPECT_NEAR(s.edge1, c.edge1, 1e-5);
    EXPECT_NEAR(s.hlStr, c.hlStr, 1e-6);
  }
}

TEST(VignetteGain, ScalesTheCornersAndSparesTheCentre) {
  const VignetteSetup dark = vignetteSetup(-100, 0, 0, 0);
  const VignetteSetup light = vignetteSetup(100, 0, 0, 0);
  // Built by hand because equal edges are needed for the hard step, and vignetteSetup keeps its
  // edges at least 0.1 apart.
  const VignetteSetup step{true, -1, 0.5f, 0.5f, 0};
  struct Case {
    std::string name;
    VignetteSetup v;
    float in;
    float dx, dy;
    float want;
  };
  // Offsets of 1 in both directions give distance 1, beyond the outer edge 0.84725, so the gain is
  // at full strength. For the step, 0.6 gives 0.424 and 0.8 gives 0.566, on either side of 0.5.
  const Case cases[] = {
      {"centre untouched", dark, 0.2f, 0, 0, 0.2f},
      {"inside the inner edge", dark, 0.2f, 0.2f, 0.1f, 0.2f},
      {"dark corner", dark, 0.2f, 1, -1, 0.2f * std::pow(2.0f, -2.25f / 2.2f)},
      // Luminance 0.9: protection 1 − 0.78 × 0.25.
      {"bright corner protected", dark, 0.9f, -1, 1,
       0.9f * std::pow(2.0f, -(1 - 0.78f * 0.25f) * 2.25f / 2.2f)},
      {"brightening corner", light, 0.5f, 1, 1, Clamp01(0.5f * std::pow(2.0f, 1.4f / 2.2f))},
      {"brightening clamps", light, 0.9f, 1, 1, 1.0f},
      {"hard step inside", step, 0.4f, 0.6f, 0.0f, 0.4f},
      {"hard step outside", step, 0.4f, 0.8f, 0.0f, 0.4f * std::pow(2.0f, -2.25f / 2.2f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RgbF got = applyVignetteGainSRGB(c.in, c.in, c.in, c.v, c.dx, c.dy);
    EXPECT_NEAR(got.r, c.want, 2e-6);
    EXPECT_EQ(got.r, got.g);
    EXPECT_EQ(got.g, got.b);
  }
  EXPECT_NEAR(std::pow(2.0, -2.25 / 2.2), 0.492, 0.001);
}

TEST(VignetteOnly, DarkensTheCornersOfAnImage) {
  const Image src = Grey(401, 301, 60);
  const Image out = applyVignetteOnlyRGBA(src, WithVignette(-100, 0, 0, 0));
  ASSERT_EQ(out.width, 401);
  ASSERT_EQ(out.height, 301);
  // Odd sizes give the image one exact centre pixel, (200, 150).
  EXPECT_EQ(out.at(200, 150)[0], 60);  // centre pixel
  const VignetteSetup v = vignetteSetup(-100, 0, 0, 0);
  const RgbF corner = applyVignetteGainSRGB(60 * kByteToUnit, 60 * kByteToUnit, 60 * kByteToUnit, v,
                                            VignetteOffset(0, 401), VignetteOffset(0, 301));
  EXPECT_EQ(out.at(0, 0)[0], UnitToByte(corner.r));
  // Grey 60 has luminance 0.235, below the 0.32 where highlight protection begins, so the full
  // factor applies: about 29.5.
  EXPECT_NEAR(out.at(0, 0)[0], 60 * 0.492, 1.0);
  EXPECT_EQ(out.at(400, 300)[0], out.at(0, 0)[0]);
  EXPECT_EQ(out.at(0, 0)[3], 255);
  SerialPixelWorkScope serial;
  // Repeats the run while the serial scope is alive; the way rows are divided must not change a
  // single byte.
  EXPECT_EQ(applyVignetteOnlyRGBA(src, WithVignette(-100, 0, 0, 0)).pixels, out.pixels);
}

TEST(VignetteOnly, CopiesWhenInactiveOrTooSmall) {
  Image src = Grey(5, 4, 90);
  // The active path writes alpha 255, so a surviving 7 shows that the source was returned as it
  // was.
  src.at(1, 1)[3] = 7;
  struct Case {
    std::string name;
    Image img;
    EnhancementPresetParams p;
  };
  const Case cases[] = {
      {"inactive", src, WithVignette(0.05f, 50, 55, 25)},
      {"one pixel wide", Grey(1, 50, 90), WithVignette(-100, 0, 0, 0)},
      {"one pixel high", Grey(50, 1, 90), WithVignette(-100, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image out = applyVignetteOnlyRGBA(c.img, c.p);
    EXPECT_EQ(out.width, c.img.width);
    EXPECT_EQ(out.pixels, c.img.pixels);
  }
}

}  // namespace
}  // namespace engine
