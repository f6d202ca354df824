/*
 * Checks what the enhancement does to small synthetic pictures: which inputs come back unchanged,
 * how far tone and colour may move, and that serial and pooled runs agree. Many tests start from a
 * preset with every strength at zero and switch on one setting, so a change in the output can be
 * traced to it. Flat pictures allow exact expected levels, while the busy scene is judged by mean
 * luminance or by equality of bytes. The look table test passes its own table or none, and the
 * last test calls the filmic curve directly.
 */
#include "engine/enhance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/parallel.h"
#include "engine/vignette.h"

namespace engine {
namespace {

// Alpha is left as the Image constructor set it.
Image Uniform(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image img(w, h);
  for (size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b;
  }
  return img;
}

// A busy test picture: gradients, a dark subject and coloured patches.
Image Scene(int w, int h) {
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.at(x, y);
      // The dark subject is a centred rectangle. At 240x160 it reaches 47 pixels to either side
      // and 39 up and down.
      const bool subject = std::abs(x - w / 2) < w / 5 && std::abs(y - h / 2) < h / 4;
      p[0] = static_cast<std::uint8_t>(subject ? 30 + (x % 7) : (x * 255) / w);
      p[1] = static_cast<std::uint8_t>(subject ? 24 : (y * 255) / h);
      // The modulo makes blue drop from near 255 back to near 0 along diagonals, which puts hard
      // colour edges into the smooth gradients.
      p[2] = static_cast<std::uint8_t>(subject ? 20 + (y % 5) : ((x + y) * 3) % 256);
    }
  return img;
}

// Every strength 0 under a key that is not an off word.
EnhancementPresetParams Zero() {
  EnhancementPresetParams p;
  p.Key = "custom";
  return p;
}

// Mean luma in 8-bit levels over a half-open rectangle, which must not be empty because its area
// is the divisor.
double MeanLuma(const Image& img, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = img.at(x, y);
      sum += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  return sum / ((x1 - x0) * (y1 - y0));
}

TEST(EnhanceRGBA, OffWordsReturnACopyOrOnlyTheVignette) {
  Image src = Scene(64, 48);
  // One odd alpha value shows that the off path copies alpha too.
  src.at(3, 3)[3] = 9;
  for (const char* key : {"off", " OFF ", "Originale", "0", "none", "false"}) {
    SCOPED_TRACE(key);
    EnhancementPresetParams p = GetEnhancementPreset("off", "", "");
    p.Key = key;
    EXPECT_EQ(EnhanceRGBA(src, p).pixels, src.pixels);
    p.Vignette = -30;
    Image out = EnhanceRGBA(src, p);
    EXPECT_EQ(out.pixels, applyVignetteOnlyRGBA(src, p).pixels);
    // Makes sure the vignette had an effect; otherwise the comparison above could pass with both
    // sides unchanged.
    EXPECT_NE(out.pixels, src.pixels);
  }
}

TEST(EnhanceRGBA, LeavesTinyAndEmptyImagesAlone) {
  const PresetMap presets = BuiltinPresets();
  struct Case {
    int w, h;
  };
  // One side of 3 is enough to stop the processing, however long the other side is.
  for (const Case c : {Case{3, 500}, Case{500, 3}, Case{1, 1}, Case{3, 3}}) {
    for (const char* key : {"low", "standard", "editorial", "hard"}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << key);
      const Image src = Scene(c.w, c.h);
      const Image out = EnhanceRGBA(src, presets.at(key));
      EXPECT_EQ(out.width, c.w);
      EXPECT_EQ(out.pixels, src.pixels);
    }
  }
  EXPECT_TRUE(EnhanceRGBA(Image{}, presets.at("low")).empty());
  EXPECT_TRUE(EnhanceRGBA(Image(0, 7), presets.at("low")).pixels.empty());
}

TEST(EnhanceRGBA, WithZeroStrengthsKeepsGreyAndKneesWhite) {
  struct Case {
    std::string name;
    std::uint8_t in;
    float warmth;
    int want[3];
  };
  // Warmth w adds and removes 4 Y (1 − Y) × clamp(w, ±20) × 0.0038.
  const float y = 128 * kByteToUnit;
  // y is 0.502, so 4 y (1 - y) is almost 1 and d is close to the full 0.076. Red and blue move to
  // about 0.578 and 0.426 while green stays.
  const float d = 4.0f * y * (1.0f - y) * (20 * 0.0038f);
  const int up = UnitToByte(y + d), down = UnitToByte(y - d);
  const Case cases[] = {
      {"mid-grey stays", 128, 0, {128, 128, 128}},
      {"white is kneed to 0.975", 255, 0, {249, 249, 249}},
      {"black stays", 0, 0, {0, 0, 0}},
      {"warmth 20", 128, 20, {up, 128, down}},
      {"warmth 40 acts as 20", 128, 40, {up, 128, down}},
      {"cool", 128, -25, {down, 128, up}},
  };
  EXPECT_NEAR(d, 0.076f, 0.0002f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnhancementPresetParams p = Zero();
    p.Warmth = c.warmth;
    const Image out = EnhanceRGBA(Uniform(16, 12, c.in, c.in, c.in), p);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.at(5, 5)[ch], c.want[ch]) << ch;
    EXPECT_EQ(out.at(5, 5)[3], 255);
  }
}

// The spread between the strongest and weakest channel.
int Chroma(const std::uint8_t* p) {
  return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
}

TEST(EnhanceRGBA, RestrainsColourfulScenesEvenAtZeroStrengths) {
  struct Case {
    std::string name;
    Image img;
    float lo, hi;  // expected chroma ratio range
  };
  const Case cases[] = {
      // Many samples, median 0.5: excess ≈ 0.89, up to 10 % less chroma.
      {"colourful scene", Uniform(40, 30, 200, 100, 100), 0.9f, 0.97f},
      // 16 pixels: too few samples, treated as median 0.18 / 85th 0.30 (excess 0.26).
      {"too few samples", Uniform(4, 4, 200, 40, 40), 0.96f, 0.99f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image out = EnhanceRGBA(c.img, Zero());
    // For 200, 100, 100 the saturation is 0.5 and the reduction 0.1 × 0.89 × 0.59, a ratio of
    // about 0.95. For 200, 40, 40 it is 0.1 × 0.26, a ratio of about 0.97.
    const float ratio = static_cast<float>(Chroma(out.at(1, 1))) / Chroma(c.img.at(1, 1));
    EXPECT_GE(ratio, c.lo);
    EXPECT_LE(ratio, c.hi);
  }
}

TEST(EnhanceRGBA, CapsTheChromaGainOfLiftedPixels) {
  // Saturation 0.18: neither excess nor deficit, so the colour weight is the luminance gain.
  const Image src = Uniform(24, 24, 44, 36, 36);
  struct Case {
    float damp;
    float gain;
  };
  // The gain is capped at 2.8 and then raised to 1 - damp / 200. Damping 50 gives 2.8^0.75 = 2.17
  // and damping 100 gives 2.8^0.5 = 1.67.
  for (const Case c :
       {Case{0, 2.8f}, Case{50, std::pow(2.8f, 0.75f)}, Case{100, std::pow(2.8f, 0.5f)}}) {
    SCOPED_TRACE(c.damp);
    EnhancementPresetParams p = Zero();
    p.MaxShadowRecovery = 300;  // lifts luminance more than 3-fold
    p.ChromaDampingOnLift = c.damp;
    // Puts the ceiling at 1, so the picture's saturation of 0.18 cannot count as excess.
    p.SaturationCeiling = 100;
    const Image out = EnhanceRGBA(src, p);
    const std::uint8_t* px = out.at(10, 10);
    const double lumIn = 0.2126 * 44 + 0.7152 * 36 + 0.0722 * 36;
    const double lumOut = 0.2126 * px[0] + 0.7152 * px[1] + 0.0722 * px[2];
    // The luminance gain has to exceed 2.8, or the cap on the colour gain would not be reached.
    EXPECT_GT(lumOut / lumIn, 3.0);
    EXPECT_LT(px[0], 240);  // below the knee
    // Red and green start 8 levels apart, so the tolerance of 0.15 allows about one level of
    // rounding in the output.
    const double colourGain = (px[0] - px[1]) / 8.0;
    EXPECT_NEAR(colourGain, c.gain, 0.15);
  }
}

TEST(EnhanceRGBA, BlackPixelsFollowTheCurveWithoutColour) {
  EnhancementPresetParams p = Zero();
  p.FilmicCurve = 100;  // maps 0 to 0.015
  const Image out = EnhanceRGBA(Uniform(10, 10, 0, 0, 0), p);
  // 0.015 × 255 is 3.8, stored as 4. The colour differences of a black pixel are zero, so all
  // channels land on the same level.
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.at(4, 4)[ch], 4);
}

TEST(EnhanceRGBA, LiftsADarkSubject) {
  const Image src = Scene(240, 160);
  const Image low = EnhanceRGBA(src, GetEnhancementPreset("low", "", ""));
  const Image off = EnhanceRGBA(src, GetEnhancementPreset("off", "", ""));
  // This box lies wholly inside the dark subject, so the bright surroundings do not enter the
  // mean.
  const int x0 = 240 / 2 - 40, x1 = 240 / 2 + 40, y0 = 80 - 30, y1 = 80 + 30;
  EXPECT_EQ(off.pixels, src.pixels);
  EXPECT_GT(MeanLuma(low, x0, y0, x1, y1), MeanLuma(off, x0, y0, x1, y1) + 3);
}

// A flat, textured grey without a dark subject may come out darker under "low" than "off",
// as the steps intend: on a flat scene the veil correction is strong and deepens every tone
// below 0.45; where the texture reaches white, highlight protection and the knee (1.0 to 0.975)
// lower the bright pixels while the lift, zero at black, cannot raise the dark ones.
TEST(EnhanceRGBA, MayDarkenFlatTexturedGreyAsTheStepsIntend) {
  struct Case {
    std::string name;
    int base, amp;
    bool checker;  // ±amp alternately, else an even spread of ±amp
    // A pointer to member lets each case name the preset field that the test sets to zero.
    float EnhancementPresetParams::*cause;
    double drop, dropWithoutCause;  // at least, at most (levels of mean luminance)
  };
  const Case cases[] = {
      {"grey below the veil's pivot", 100, 40, false, &EnhancementPresetParams::BlackPointAnchor,
       1.5, 0.5},
      {"texture reaching black and white", 128, 127, true,
       &EnhancementPresetParams::MaxHighlightProtection, 5.0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image src(160, 120);
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) {
        // The checker gives just 1 and 255 for base 128 and amp 127. The other pattern spreads
        // over -amp to +amp, so base 100 and amp 40 gives 60 to 140.
        const int d = c.checker ? ((x + y) % 2 ? c.amp : -c.amp)
                                : ((x * 37 + y * 91) % (2 * c.amp + 1)) - c.amp;
        std::uint8_t* p = src.at(x, y);
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::clamp(c.base + d, 0, 255));
      }
    EnhancementPresetParams low = GetEnhancementPreset("low", "", "");
    const double before = MeanLuma(src, 40, 30, 120, 90);
    EXPECT_LT(MeanLuma(EnhanceRGBA(src, low), 40, 30, 120, 90), before - c.drop);
    // With the named setting at zero most of the darkening has to disappear, which ties the drop
    // to that one step.
    low.*c.cause = 0;
    EXPECT_GT(MeanLuma(EnhanceRGBA(src, low), 40, 30, 120, 90), before - c.dropWithoutCause);
  }
}

TEST(EnhanceRGBA, GivesTheSameBitsOnThePoolAndSerially) {
  const Image src = Scene(333, 250);
  const PresetMap presets = BuiltinPresets();
  for (const char* key : {"low", "editorial", "hard"}) {
    SCOPED_TRACE(key);
    // Computed before the serial scope below begins, so this run may use the pool.
    const Image pooled = EnhanceRGBA(src, presets.at(key));
    SerialPixelWorkScope serial;
    EXPECT_EQ(EnhanceRGBA(src, presets.at(key)).pixels, pooled.pixels);
  }
}

TEST(EnhanceRGBA, UsesASmallLookTableToo) {
  // A 12-point table that swaps red and blue: not "ready", but applied.
  std::vector<std::uint8_t> blob = {'C', 'L', 'U', 'T', 12, 0, 0, 0};
  for (int b = 0; b < 12; ++b)
    for (int g = 0; g < 12; ++g)
      for (int r = 0; r < 12; ++r)
        for (int v : {b, g, r}) {
          // Scales a grid index from 0..11 to the full 16 bits, so 11 becomes 65535 and 1 becomes
          // 5958. The low byte is stored first.
          const unsigned q = static_cast<unsigned>(std::lround(v * 65535.0 / 11));
          blob.push_back(static_cast<std::uint8_t>(q & 0xff));
          blob.push_back(static_cast<std::uint8_t>(q >> 8));
        }
  auto lut = ParseTalvexLut(blob);
  ASSERT_TRUE(lut);
  // The result is a usable table that does not count as ready, so the assertions below show that
  // the enhancement applies it without that status.
  EXPECT_FALSE(IsLutReady(&*lut));
  EnhancementPresetParams p = Zero();
  p.TalvexHueBlend = 100;
  const Image src = Uniform(20, 20, 200, 60, 30);
  const Image swapped = EnhanceRGBAWithLook(src, p, &*lut);
  const Image plain = EnhanceRGBAWithLook(src, p, nullptr);
  EXPECT_GT(swapped.at(3, 3)[2], swapped.at(3, 3)[0]);
  EXPECT_GT(plain.at(3, 3)[0], plain.at(3, 3)[2]);
  // 0.5 / 100 is 0.005, so the look step is skipped and the output has to match a run without a
  // table.
  p.TalvexHueBlend = 0.5f;  // below the 1 % threshold
  EXPECT_EQ(EnhanceRGBAWithLook(src, p, &*lut).pixels, EnhanceRGBAWithLook(src, p, nullptr).pixels);
}

TEST(EvalFilmicCurve5, PassesThroughItsKnots) {
  struct Case {
    double t, want;
  };
  // Halfway through a segment the smooth part is 0.5, so s is 0.325 + 0.175 = 0.5. At t = 0.125
  // the curve is therefore midway between 0.015 and 0.22, at 0.1175.
  const double u = 0.5, s = 0.65 * u + 0.35 * u * u * (3 - 2 * u);
  // Inputs outside 0 to 1 take the value of the nearer end knot, as -1 and 7 show.
  for (const Case c :
       {Case{-1, 0.015}, Case{0, 0.015}, Case{0.25, 0.22}, Case{0.5, 0.5}, Case{0.75, 0.78},
        Case{1, 0.99}, Case{7, 0.99}, Case{0.125, 0.015 + s * (0.22 - 0.015)},
        Case{0.875, 0.78 + s * (0.99 - 0.78)}}) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(evalFilmicCurve5(c.t), c.want, 1e-12);
  }
}

}  // namespace
}  // namespace engine
