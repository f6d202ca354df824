// The fused, vectorised enhancement against a plain serial rendering of the same steps: one
// stage after the other on whole planes, the look table walked through its branch tree, the veil
// sine from libm. Both must give the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/enhance.h"
#include "engine/parallel.h"
#include "engine/pixel_math.h"
#include "engine/scene_stats.h"
#include "engine/tests/reference_lookup.h"
#include "engine/vignette.h"

namespace engine {
namespace {

using Plane = std::vector<float>;
constexpr double kPi = std::numbers::pi;

// Box blur with repeated edges, rows first and then columns, each with a running sum. The sum
// carries its rounding along the line, so the order of additions is part of the result that the
// byte comparison depends on.
Plane BlurOnce(const Plane& in, int w, int h, int r) {
  if (r <= 0) return in;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  Plane mid(in.size()), out(in.size());
  for (int y = 0; y < h; ++y) {
    const float* s = &in[static_cast<size_t>(y) * w];
    float* d = &mid[static_cast<size_t>(y) * w];
    // At x = 0 the r places left of the edge and the pixel itself all read s[0], hence r + 1
    // copies. With r = 3 the window is 4 s[0] + s[1] + s[2] + s[3], seven samples to match inv.
    float sum = static_cast<float>(r + 1) * s[0];
    for (int i = 1; i <= r; ++i) sum += s[std::min(i, w - 1)];
    d[0] = sum * inv;
    for (int x = 1; x < w; ++x) {
      // The entering sample is added before the leaving one is subtracted; swapping the two could
      // change the low bits. The clamped indices also cover planes narrower than the window.
      sum += s[std::min(x + r, w - 1)];
      sum -= s[std::max(x - r - 1, 0)];
      d[x] = sum * inv;
    }
  }
  for (int x = 0; x < w; ++x) {
    const auto at = [&](int y) { return mid[static_cast<size_t>(y) * w + x]; };
    float sum = static_cast<float>(r + 1) * at(0);
    for (int i = 1; i <= r; ++i) sum += at(std::min(i, h - 1));
    out[x] = sum * inv;
    for (int y = 1; y < h; ++y) {
      sum += at(std::min(y + r, h - 1));
      sum -= at(std::max(y - r - 1, 0));
      out[static_cast<size_t>(y) * w + x] = sum * inv;
    }
  }
  return out;
}

// The variances of two box passes add up, so shrinking the radius by 0.7, about 1/√2, keeps the
// spread near that of one pass at full radius. A radius of 8 becomes round(5.6) = 6.
Plane BlurTwice(const Plane& in, int w, int h, int radius) {
  if (radius < 1) return in;
  const int r = std::max(1, static_cast<int>(std::lround(0.7 * radius)));
  return BlurOnce(BlurOnce(in, w, h, r), w, h, r);
}

// One sine swing around the pivot 0.45: tones below it get darker and tones above it brighter, by
// at most 0.048 × effVeil. At y = 0.45 and y = 1 the change is zero.
float Veil(float y, float effVeil) {
  const float c = ClampF((y - 0.45f) / 0.55f, -1.0f, 1.0f);
  return 0.048f * effVeil * static_cast<float>(std::sin(kPi * static_cast<double>(c)));
}

// Above 0.95 the excess is squeezed towards 1 without a jump or a kink at 0.95. For v = 1 the
// excess is 0.05, which gives 0.95 + 0.05 × 0.5 = 0.975.
float Knee(float v) {
  if (v <= 0.0f) return 0.0f;
  if (v > 0.95f) return Clamp01(0.95f + 0.05f * (v - 0.95f) / ((v - 0.95f) + 0.05f));
  return v;
}

// Luminance moves through Y, ytone, yc and yf, one plane per stage, so that no stage reads its own
// output. The last loop joins yf with the colour still held in R, G, B and Y.
Image Reference(const Image& src, const EnhancementPresetParams& c, const TalvexLut* look) {
  if (src.empty()) return Image{};
  // Tested before the size check, so an off preset still applies its vignette to a tiny image.
  if (ParseEnhancementLevel(c.Key) == "off") {
    return vignetteSetup(c).active ? applyVignetteOnlyRGBA(src, c) : src;
  }
  if (src.width <= 3 || src.height <= 3) return src;
  const int w = src.width, h = src.height, shortSide = std::min(w, h);
  const size_t n = static_cast<size_t>(w) * h;
  // Measured once on the source, so the denoise and the look do not change the strengths derived
  // from it.
  const SceneStats st = extractBuffersAndAnalyze(src).stats;
  Plane R(n), G(n), B(n), Y(n);
  for (size_t i = 0; i < n; ++i) {
    R[i] = src.pixels[4 * i] * kByteToUnit;
    G[i] = src.pixels[4 * i + 1] * kByteToUnit;
    B[i] = src.pixels[4 * i + 2] * kByteToUnit;
    Y[i] = Luma(R[i], G[i], B[i]);
  }
  const float k = Clamp01(c.ShadowChromaDenoise / 100.0f);
  const float hb = Clamp01(c.TalvexHueBlend / 100.0f);
  // The preset's maximum is scaled by the measured need: 55 gives NeedLift itself and 200 gives
  // 3.6 times it, as there is no upper clamp.
  const float effLift = c.MaxShadowRecovery / 55.0f * st.NeedLift;
  const float effHi = c.MaxHighlightProtection / 45.0f * st.HighlightExcess;
  const float effVeil = c.BlackPointAnchor / 35.0f * st.VeilIndex;
  const float fine = c.FineContrast / 100.0f, micro = c.Microcontrast / 100.0f;
  const float fb = Clamp01(c.FilmicCurve / 100.0f);
  const float ck = ClampF(c.Contrast / 100.0f, -1.0f, 1.0f);
  const float damp = Clamp01(c.ChromaDampingOnLift / 100.0f);
  const float ceil = std::max(c.SaturationCeiling / 100.0f, 0.2f);
  const float roll = Clamp01(c.SoftColorRollOff / 100.0f);
  const float vib = ClampF(c.MaxDullVibrance / 100.0f, 0.0f, 0.3f);
  const float shift = ClampF(c.SaturationShift / 100.0f, -0.5f, 0.5f);
  const float warm = ClampF(c.Warmth, -20.0f, 20.0f) * 0.0038f;

  if (k > 0.01f && st.ShadowFraction > 0.05f) {
    Plane cb(n), cr(n);
    for (size_t i = 0; i < n; ++i) cb[i] = B[i] - Y[i], cr[i] = R[i] - Y[i];
    // All three blurs are taken before the loop below writes to R, G and B, so its result does not
    // depend on the order of the pixels.
    const Plane cbB = BlurOnce(cb, w, h, 3), crB = BlurOnce(cr, w, h, 3), yB = BlurOnce(Y, w, h, 3);
    for (size_t i = 0; i < n; ++i) {
      const float y = Y[i];
      if (!(y < 0.36f)) continue;
      // The weight falls from 1 at y = 0.14 to 0 at y = 0.36, so skipping the brighter pixels
      // above leaves no visible step.
      const float s = 1.0f - Smoothstep((y - 0.14f) / 0.22f);
      // Fades the denoise out where luminance differs from its blur, from full at 0.015 to none at
      // 0.055, so colour is not smeared across edges.
      const float e = 1.0f - Smoothstep((std::fabs(y - yB[i]) - 0.015f) / 0.04f);
      const float hh = s * k * e;
      if (!(hh > 0.005f)) continue;
      const float crN = cr[i] + (crB[i] - cr[i]) * hh, cbN = cb[i] + (cbB[i] - cb[i]) * hh;
      R[i] = Clamp01(y + crN);
      B[i] = Clamp01(y + cbN);
      // Solves the luma equation for green, 1.3982103 being 1 / 0.7152. Luma stays at y unless a
      // channel clamps, which is why Y is not recomputed here.
      G[i] = Clamp01(y - (0.2126f * crN + 0.0722f * cbN) * 1.3982103f);
    }
  }
  if (hb > 0.01f && look != nullptr && !look->data.empty()) {
    for (size_t i = 0; i < n; ++i) {
      const RgbF l = ReferenceLookup(look, R[i], G[i], B[i]);
      R[i] = R[i] + (l.r - R[i]) * hb;
      G[i] = G[i] + (l.g - G[i]) * hb;
      B[i] = B[i] + (l.b - B[i]) * hb;
      // The look can change luminance, so the later stages need Y taken from the blended colour.
      Y[i] = Luma(R[i], G[i], B[i]);
    }
  }
  // Nearest entry of a 1025-entry table; the clamp keeps the index within 0 to 1024.
  const auto idx = [](float v) { return static_cast<int>(Clamp01(v) * 1024.0f + 0.5f); };

  Plane ytone = Y;
  const bool lift = effLift > 0.005f, hi = effHi > 0.01f, veil = effVeil > 0.01f;
  if (lift || hi) {
    // The blur radius is 8.5 % of the short side but at least 8: a side of 120 gives 10, a side of
    // 64 would give 5 and takes 8. Without the lift the blur is not read, so Y stands in.
    const Plane illum =
        lift ? BlurTwice(Y, w, h, std::max(8, static_cast<int>(std::lround(0.085 * shortSide))))
             : Y;
    std::array<float, 1025> L, I, H;
    for (int j = 0; j <= 1024; ++j) {
      const double t = j / 1024.0;
      // The product of powers is rounded to float before it is multiplied by 2.8 in double.
      // Dropping the inner cast could change the last bit of an entry.
      L[j] = static_cast<float>(
          2.8 * static_cast<double>(static_cast<float>(std::pow(t, 0.72) * std::pow(1 - t, 1.55))));
      const double ib = std::clamp((0.54 - t) / 0.54, 0.0, 1.0);
      I[j] = ib > 0 ? static_cast<float>(std::pow(ib, 1.15)) : 0.0f;
      const double hb2 = std::clamp((t - 0.66) / 0.34, 0.0, 1.0);
      H[j] = hb2 > 0 ? static_cast<float>(std::pow(hb2, 1.4)) : 0.0f;
    }
    for (size_t i = 0; i < n; ++i) {
      const float y0 = Y[i];
      float y = y0;
      // The lift is full where the surroundings are dark and falls to 45 % where illum reaches
      // 0.54.
      if (lift) y = y0 + 0.22f * effLift * L[idx(y0)] * (0.55f * I[idx(illum[i])] + 0.45f);
      // The threshold and the table use the original y0, so a pixel that the lift alone raised
      // past 0.66 is not pulled down.
      if (hi && y0 > 0.66f) y = y - 0.085f * effHi * H[idx(y0)];
      // Works on the tone already lifted and protected, so it has to come last.
      if (veil) y = y + Veil(y, effVeil);
      ytone[i] = Clamp01(y);
    }
  } else if (veil) {
    for (size_t i = 0; i < n; ++i) ytone[i] = Clamp01(Y[i] + Veil(Y[i], effVeil));
  }

  Plane yc = ytone;
  if (fine > 0.001f || micro > 0.001f) {
    // Stays empty when fine contrast is off; the loop reads it under the same condition.
    const Plane FB =
        fine > 0.001f
            ? BlurTwice(ytone, w, h, std::max(3, static_cast<int>(std::lround(0.012 * shortSide))))
            : Plane();
    const Plane MB = micro > 0.001f ? BlurOnce(ytone, w, h, 1) : Plane();
    for (size_t i = 0; i < n; ++i) {
      const float f = ytone[i];
      float y = f;
      if (fine > 0.001f) {
        // The boost is strongest at mid-grey and fades towards black and white, but not below
        // 0.15.
        const float m = ClampF(4.0f * f * (1.0f - f), 0.15f, 1.0f);
        // Detail up to 0.07 gets the full boost and edges from 0.22 on get none.
        const float t = Clamp01((std::fabs(f - FB[i]) - 0.07f) / 0.15f);
        y = f + (f - FB[i]) * 0.95f * fine * m * (1.0f - Smoothstep(t));
      }
      if (micro > 0.001f) {
        // The shadow gate looks at Y from before the tone steps, the highlight gate at the toned
        // f. Faint shadows that were lifted therefore do not get their noise sharpened.
        const float a = Smoothstep((Y[i] - 0.025f) / 0.075f);
        const float b = 1.0f - Smoothstep((f - 0.8f) / 0.16f);
        const float cc = 1.0f - Smoothstep((std::fabs(f - MB[i]) - 0.09f) / 0.17f);
        y = y + cc * 1.1f * micro * (f - MB[i]) * a * b;
      }
      yc[i] = Clamp01(y);
    }
  }

  Plane yf = yc;
  if (fb > 0.005f || std::fabs(static_cast<double>(ck)) > 0.005) {
    // Filmic curve and contrast share one table, with the contrast acting on the blended filmic
    // value. A single lookup rounds the index once; two tables would round it twice.
    std::array<float, 1025> t;
    for (int j = 0; j <= 1024; ++j) {
      double v = j / 1024.0;
      if (fb > 0.005f) v = v + (evalFilmicCurve5(v) - v) * fb;
      // Leaves 0, 0.5 and 1 in place. A positive ck darkens the lower half and brightens the upper
      // one, and a negative ck flattens both.
      if (std::fabs(static_cast<double>(ck)) > 0.005) v = v - ck * 0.11 * std::sin(2 * kPi * v);
      t[j] = static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
    for (size_t i = 0; i < n; ++i) yf[i] = t[idx(yc[i])];
  }

  float excess = 0, deficit = 0;
  if (st.SatP85 > ceil || st.SatMedian > 0.25f) {
    // The larger of the two overshoots counts. A median of 0.5 gives 0.25 / 0.28 = 0.89.
    excess = Clamp01(std::max((st.SatMedian - 0.25f) / 0.28f, (st.SatP85 - ceil) / 0.38f));
  } else if (st.SatMedian < 0.17f) {
    deficit = Clamp01((0.17f - st.SatMedian) / 0.13f);
  }
  std::array<float, 1025> gain;
  for (int j = 0; j <= 1024; ++j) {
    // Entry j stands for a luminance gain of 1 + 1.8 j / 1024, so the table spans 1 to 2.8. Full
    // damping takes the square root.
    gain[j] =
        static_cast<float>(std::pow(1.0 + 1.8 * j / 1024.0, 1.0 - 0.5 * static_cast<double>(damp)));
  }
  const VignetteSetup vig = vignetteSetup(c);
  Image out(w, h);
  for (int yy = 0; yy < h; ++yy)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(yy) * w + x;
      const float r = R[i], g = G[i], b = B[i], yp = Y[i], f = yf[i];
      // A nearly black pixel would divide by about zero, so its gain is taken as 1.
      float o = yp > 0.0001f ? f / yp : 1.0f;
      // 0.5555556 is 1 / 1.8, the inverse of the table's span, and the clamp makes gains above 2.8
      // act as 2.8. Gains up to 1 bypass the table.
      if (o > 1.0f) o = gain[static_cast<int>(Clamp01((o - 1.0f) * 0.5555556f) * 1024.0f + 0.5f)];
      const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
      const float sat = mx > 0.0001f ? (mx - mn) / mx : 0.0f;
      float u = 1.0f;
      if (excess > 0.005f) {
        u = 1.0f - 0.1f * excess * Smoothstep((sat - 0.18f) / 0.57f);
      } else if (deficit > 0.005f && vib > 0.0f) {
        u = 1.0f + (1.0f - sat) * vib * deficit;
      }
      const float wgt = u * o * (1.0f - Smoothstep((sat - 0.45f) / 0.47f) * roll) * (1.0f + shift);
      // The luma-weighted colour differences sum to zero, so scaling them by wgt changes the
      // chroma and leaves the luminance at f.
      RgbF v{f + (r - yp) * wgt, f + (g - yp) * wgt, f + (b - yp) * wgt};
      if (warm != 0.0f) {
        const float d = 4.0f * f * (1.0f - f) * warm;
        v.r = v.r + d;
        v.b = v.b - d;
      }
      v = {Knee(v.r), Knee(v.g), Knee(v.b)};
      if (vig.active) {
        // Pixel centres are mapped to the range -1 to 1: with w = 4 the first column lies at 0.5 ×
        // 2 / 4 - 1 = -0.75.
        v = applyVignetteGainSRGB(v.r, v.g, v.b, vig, (x + 0.5f) * 2.0f / w - 1.0f,
                                  (yy + 0.5f) * 2.0f / h - 1.0f);
      }
      std::uint8_t* px = out.at(x, yy);
      px[0] = UnitToByte(v.r), px[1] = UnitToByte(v.g), px[2] = UnitToByte(v.b), px[3] = 255;
    }
  return out;
}

// Photo-like pictures of a few kinds: smooth light with noise and a dark subject, a hazy flat
// one, a bright one, a colourful one, and hard texture.
Image Picture(int w, int h, int kind, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, kind == 4 ? 60.0f : 6.0f);
  Image img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float fx = x / float(w), fy = y / float(h);
      const float dx = fx - 0.5f, dy = fy - 0.55f;
      const bool subject = dx * dx * 4 + dy * dy * 2.5f < 0.08f;
      float r, g, b;
      switch (kind) {
        case 0:
          r = subject ? 25 + 20 * fy : 120 + 90 * fx;
          g = subject ? 20 + 15 * fx : 140 + 60 * std::sin(fy * 6.0f);
          b = subject ? 18 : 180 - 100 * fy;
          break;
        case 1:  // hazy: raised black point, little spread
          r = 110 + 30 * fx, g = 115 + 20 * fy, b = 120 + 10 * fx;
          break;
        case 2:  // bright, near white
          r = 200 + 55 * fx, g = 210 + 45 * fy, b = 220 + 35 * fx;
          break;
        case 3:  // colourful
          r = 220 * fx, g = 40 + 200 * fy, b = subject ? 230 : 30;
          break;
        default:  // mid-grey with hard texture
          r = g = b = 128;
          break;
      }
      // One draw serves all three channels with slightly different factors, so the noise is mostly
      // in luminance with a little colour.
      const float nz = noise(rng);
      std::uint8_t* p = img.at(x, y);
      // Clamped before the cast, because converting a float outside the range of the byte is
      // undefined.
      p[0] = static_cast<std::uint8_t>(std::clamp(r + nz, 0.0f, 255.0f));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + nz * 0.9f, 0.0f, 255.0f));
      p[2] = static_cast<std::uint8_t>(std::clamp(b + nz * 1.1f, 0.0f, 255.0f));
    }
  return img;
}

std::vector<EnhancementPresetParams> Presets() {
  const PresetMap builtin = BuiltinPresets();
  std::vector<EnhancementPresetParams> out;
  for (const char* key : {"low", "medium", "hard", "standard", "natural", "editorial"}) {
    out.push_back(builtin.at(key));
  }
  EnhancementPresetParams custom = builtin.at("editorial");
  custom.Key = "custom";
  custom.Warmth = -12, custom.Contrast = -40, custom.Vignette = 35, custom.SaturationShift = 20;
  // 30 sits right at the vibrance clamp and 100 at the denoise clamp, while 200 pushes the
  // unclamped lift strength well past 1.
  custom.MaxDullVibrance = 30, custom.ShadowChromaDenoise = 100, custom.MaxShadowRecovery = 200;
  out.push_back(custom);
  // The look without the denoise (the illumination blur starts with the look's rows), and the
  // denoise without the look.
  EnhancementPresetParams noDenoise = builtin.at("hard");
  noDenoise.Key = "custom";
  noDenoise.ShadowChromaDenoise = 0;
  out.push_back(noDenoise);
  EnhancementPresetParams noLook = builtin.at("hard");
  noLook.Key = "custom";
  noLook.TalvexHueBlend = 0;
  out.push_back(noLook);
  // With no lift and no highlight protection, Reference takes its separate veil branch.
  EnhancementPresetParams bare;
  bare.Key = "custom";
  bare.BlackPointAnchor = 100;  // the veil alone
  out.push_back(bare);
  return out;
}

TEST(EnhanceReference, FusedPipelineGivesTheSameBytes) {
  struct Size {
    int w, h;
  };
  const TalvexLut* look = TalvexLutInstance();
  ASSERT_NE(look, nullptr);
  int kind = 0;
  // 130x7 and 5x40 have a side shorter than the illumination blur's window, so the clamped edge
  // reads are exercised on both axes.
  for (const Size s : {Size{96, 64}, Size{61, 83}, Size{130, 7}, Size{5, 40}, Size{160, 120}}) {
    // kind runs on across the sizes, so each picture has its own noise seed, while k selects the
    // scene.
    for (int k = 0; k < 5; ++k, ++kind) {
      const Image src = Picture(s.w, s.h, k, 100 + kind);
      for (const EnhancementPresetParams& p : Presets()) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " kind " << k << " " << p.Key);
        const Image want = Reference(src, p, look);
        EXPECT_EQ(EnhanceRGBAWithLook(src, p, look).pixels, want.pixels);
        // Lives to the end of this iteration, so the call above runs without it and the one below
        // under it.
        SerialPixelWorkScope serial;
        EXPECT_EQ(EnhanceRGBAWithLook(src, p, look).pixels, want.pixels);
      }
    }
  }
}

TEST(EnhanceReference, SameBytesWhenCallsRunAtOnce) {
  // Concurrent calls share the plane cache; each must still see only its own planes.
  const Image a = Picture(200, 150, 0, 1), b = Picture(150, 200, 3, 2);
  const EnhancementPresetParams p = BuiltinPresets().at("hard");
  const Image wantA = Reference(a, p, TalvexLutInstance());
  const Image wantB = Reference(b, p, TalvexLutInstance());
  std::vector<std::thread> threads;
  // Each thread writes its own bool. A std::vector<bool> would pack them into shared words and
  // make these writes a data race.
  std::array<bool, 6> same{};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      bool ok = true;
      for (int i = 0; i < 4; ++i) {
        ok = ok && EnhanceRGBA(t % 2 ? b : a, p).pixels == (t % 2 ? wantB : wantA).pixels;
      }
      same[t] = ok;
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 6; ++t) EXPECT_TRUE(same[t]) << t;
}

}  // namespace
}  // namespace engine
