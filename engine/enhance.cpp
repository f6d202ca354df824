#include "engine/enhance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "engine/blur.h"
#include "engine/parallel.h"
#include "engine/pixel_math.h"
#include "engine/scene_stats.h"
#include "engine/vignette.h"

namespace engine {
namespace {

using Table = std::array<float, 1025>;

constexpr double kPi = std::numbers::pi;

// Runs fn(i) for every sample index, row range by row range on the pixel pool.
template <typename Fn>
void ForEachPixel(int w, int h, Fn&& fn) {
  ParallelRows(h, [&](int y0, int y1) {
    const size_t end = static_cast<size_t>(y1) * w;
    for (size_t i = static_cast<size_t>(y0) * w; i < end; ++i) fn(i);
  });
}

// Working strengths derived from a preset.
struct Strengths {
  float k, hb, effLift, effHi, effVeil, fine, micro, fb, ck, damp, ceil, roll, vib, shift, warm;
};

Strengths Derive(const EnhancementPresetParams& c, const SceneStats& s) {
  Strengths t;
  t.k = Clamp01(c.ShadowChromaDenoise / 100.0f);
  t.hb = Clamp01(c.TalvexHueBlend / 100.0f);
  t.effLift = c.MaxShadowRecovery / 55.0f * s.NeedLift;
  t.effHi = c.MaxHighlightProtection / 45.0f * s.HighlightExcess;
  t.effVeil = c.BlackPointAnchor / 35.0f * s.VeilIndex;
  t.fine = c.FineContrast / 100.0f;
  t.micro = c.Microcontrast / 100.0f;
  t.fb = Clamp01(c.FilmicCurve / 100.0f);
  t.ck = ClampF(c.Contrast / 100.0f, -1.0f, 1.0f);
  t.damp = Clamp01(c.ChromaDampingOnLift / 100.0f);
  t.ceil = std::max(c.SaturationCeiling / 100.0f, 0.2f);
  t.roll = Clamp01(c.SoftColorRollOff / 100.0f);
  t.vib = ClampF(c.MaxDullVibrance / 100.0f, 0.0f, 0.3f);
  t.shift = ClampF(c.SaturationShift / 100.0f, -0.5f, 0.5f);
  t.warm = ClampF(c.Warmth, -20.0f, 20.0f) * 0.0038f;
  return t;
}

// Veil term: deepens values below 0.45 and raises those above (sine in double).
float VeilTerm(float y, float effVeil) {
  const float c = ClampF((y - 0.45f) / 0.55f, -1.0f, 1.0f);
  return 0.048f * effVeil * static_cast<float>(std::sin(kPi * static_cast<double>(c)));
}

// Reusable full-size planes of one call, allocated on first use.
class Buffers {
 public:
  explicit Buffers(size_t n) : n_(n) {}
  std::span<float> operator[](int i) {
    if (planes_[i].size() != n_) planes_[i].resize(n_);
    return planes_[i];
  }

 private:
  size_t n_;
  std::array<FloatPlane, 7> planes_;
};
enum Slot { kA, kB, kC, kD, kE, kScratch, kScratch2 };

// Stage 1: smooths colour in dark flat areas; edges and luminance stay.
void ShadowChromaDenoise(ScenePlanes& p, float k, Buffers& buf) {
  const int w = p.width, h = p.height;
  std::span<float> cb = buf[kA], cr = buf[kB], cbB = buf[kC], crB = buf[kD], yB = buf[kE];
  ForEachPixel(w, h, [&](size_t i) {
    cb[i] = p.b[i] - p.y[i];
    cr[i] = p.r[i] - p.y[i];
  });
  BoxBlurSinglePassInto(cb, w, h, 3, cbB, buf[kScratch]);
  BoxBlurSinglePassInto(cr, w, h, 3, crB, buf[kScratch]);
  BoxBlurSinglePassInto(p.y, w, h, 3, yB, buf[kScratch]);
  ForEachPixel(w, h, [&](size_t i) {
    const float y = p.y[i];
    if (!(y < 0.36f)) return;
    const float s = 1.0f - Smoothstep((y - 0.14f) / 0.22f);
    const float e = 1.0f - Smoothstep((std::fabs(y - yB[i]) - 0.015f) / 0.04f);
    const float hh = s * k * e;
    if (!(hh > 0.005f)) return;
    const float crN = cr[i] + (crB[i] - cr[i]) * hh;
    const float cbN = cb[i] + (cbB[i] - cb[i]) * hh;
    p.r[i] = Clamp01(y + crN);
    p.b[i] = Clamp01(y + cbN);
    p.g[i] = Clamp01(y - (0.2126f * crN + 0.0722f * cbN) * 1.3982103f);
  });
}

// Stage 2: moves each colour towards the look by hb and recomputes luminance.
void LookBlend(ScenePlanes& p, const TalvexLut* look, float hb) {
  ForEachPixel(p.width, p.height, [&](size_t i) {
    const RgbF l = EvalLut(look, p.r[i], p.g[i], p.b[i]);
    p.r[i] = p.r[i] + (l.r - p.r[i]) * hb;
    p.g[i] = p.g[i] + (l.g - p.g[i]) * hb;
    p.b[i] = p.b[i] + (l.b - p.b[i]) * hb;
    p.y[i] = Luma(p.r[i], p.g[i], p.b[i]);
  });
}

// Stage 3: shadow lift, highlight protection and veil on the luminance. Returns the plane
// holding Ytone (the luminance itself when nothing is active).
std::span<const float> Tone(const ScenePlanes& p, const Strengths& s, int shortSide, Buffers& buf) {
  const int w = p.width, h = p.height;
  const bool lift = s.effLift > 0.005f;
  const bool hi = s.effHi > 0.01f;
  const bool veil = s.effVeil > 0.01f;
  if (!lift && !hi && !veil) return p.y;
  std::span<float> out = buf[kC];
  if (lift || hi) {
    std::span<const float> illum = p.y;
    if (lift) {
      const int radius = std::max(8, static_cast<int>(std::lround(0.085 * shortSide)));
      BoxBlurTwoPassInto(p.y, w, h, radius, buf[kB], buf[kScratch], buf[kA]);
      illum = buf[kB];
    }
    Table L, I, H;
    for (int k = 0; k <= 1024; ++k) {
      const double t = k / 1024.0;
      const float pw = static_cast<float>(std::pow(t, 0.72) * std::pow(1.0 - t, 1.55));
      L[k] = static_cast<float>(2.8 * static_cast<double>(pw));
      const double ib = std::clamp((0.54 - t) / 0.54, 0.0, 1.0);
      I[k] = ib > 0.0 ? static_cast<float>(std::pow(ib, 1.15)) : 0.0f;
      const double hb = std::clamp((t - 0.66) / 0.34, 0.0, 1.0);
      H[k] = hb > 0.0 ? static_cast<float>(std::pow(hb, 1.4)) : 0.0f;
    }
    ForEachPixel(w, h, [&](size_t i) {
      const float y0 = p.y[i];
      float y = y0;
      if (lift) {
        y = y0 + 0.22f * s.effLift * L[CurveIndex(y0)] * (0.55f * I[CurveIndex(illum[i])] + 0.45f);
      }
      if (hi && y0 > 0.66f) y = y - 0.085f * s.effHi * H[CurveIndex(y0)];
      if (veil) y = y + VeilTerm(y, s.effVeil);
      out[i] = Clamp01(y);
    });
  } else {
    ForEachPixel(w, h, [&](size_t i) { out[i] = Clamp01(p.y[i] + VeilTerm(p.y[i], s.effVeil)); });
  }
  return out;
}

// Stage 4: fine (large radius) and micro (radius 1) local contrast, damped on strong edges.
// yp is the luminance after stage 2.
std::span<const float> LocalContrast(std::span<const float> ytone, std::span<const float> yp,
                                     const Strengths& s, int w, int h, int shortSide,
                                     Buffers& buf) {
  const bool fine = s.fine > 0.001f;
  const bool micro = s.micro > 0.001f;
  if (!fine && !micro) return ytone;
  std::span<float> fb, mb;
  if (fine) {
    fb = buf[kE];
    BoxBlurTwoPassInto(ytone, w, h, std::max(3, static_cast<int>(std::lround(0.012 * shortSide))),
                       fb, buf[kScratch], buf[kA]);
  }
  if (micro) {
    mb = buf[kB];
    BoxBlurSinglePassInto(ytone, w, h, 1, mb, buf[kScratch]);
  }
  std::span<float> out = buf[kD];
  ForEachPixel(w, h, [&](size_t i) {
    const float f = ytone[i];
    float y = f;
    if (fine) {
      const float m = ClampF(4.0f * f * (1.0f - f), 0.15f, 1.0f);
      const float t = Clamp01((std::fabs(f - fb[i]) - 0.07f) / 0.15f);
      y = f + (f - fb[i]) * 0.95f * s.fine * m * (1.0f - Smoothstep(t));
    }
    if (micro) {
      const float a = Smoothstep((yp[i] - 0.025f) / 0.075f);
      const float b = 1.0f - Smoothstep((f - 0.8f) / 0.16f);
      const float c = 1.0f - Smoothstep((std::fabs(f - mb[i]) - 0.09f) / 0.17f);
      y = y + c * 1.1f * s.micro * (f - mb[i]) * a * b;
    }
    out[i] = Clamp01(y);
  });
  return out;
}

// Stage 5: the filmic curve and the contrast sine through one table.
std::span<const float> ToneCurve(std::span<const float> yc, const Strengths& s, int w, int h,
                                 Buffers& buf) {
  const bool filmic = s.fb > 0.005f;
  const bool contrast = std::fabs(static_cast<double>(s.ck)) > 0.005;
  if (!filmic && !contrast) return yc;
  Table t;
  for (int k = 0; k <= 1024; ++k) {
    double v = k / 1024.0;
    if (filmic) v = v + (evalFilmicCurve5(v) - v) * s.fb;
    if (contrast) v = v - s.ck * 0.11 * std::sin(2.0 * kPi * v);
    t[k] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
  std::span<float> out = buf[kE];
  ForEachPixel(w, h, [&](size_t i) { out[i] = t[CurveIndex(yc[i])]; });
  return out;
}

float SoftKnee(float v) {
  if (v <= 0.0f) return 0.0f;
  if (v > 0.95f) return Clamp01(0.95f + 0.05f * (v - 0.95f) / ((v - 0.95f) + 0.05f));
  return v;
}

// Stage 6: rebuilds each colour around the new luminance, with warmth, knee and vignette.
Image Compose(const ScenePlanes& p, std::span<const float> yf, const SceneStats& st,
              const Strengths& s, const VignetteSetup& vig) {
  float excess = 0, deficit = 0;
  if (st.SatP85 > s.ceil || st.SatMedian > 0.25f) {
    excess = Clamp01(std::max((st.SatMedian - 0.25f) / 0.28f, (st.SatP85 - s.ceil) / 0.38f));
  } else if (st.SatMedian < 0.17f) {
    deficit = Clamp01((0.17f - st.SatMedian) / 0.13f);
  }
  Table gain;
  for (int k = 0; k <= 1024; ++k) {
    gain[k] = static_cast<float>(
        std::pow(1.0 + 1.8 * k / 1024.0, 1.0 - 0.5 * static_cast<double>(s.damp)));
  }
  const int w = p.width, h = p.height;
  Image out(w, h);
  ParallelRows(h, [&](int y0, int y1) {
    for (int yy = y0; yy < y1; ++yy) {
      const float dy = VignetteOffset(yy, h);
      std::uint8_t* px = out.row(yy);
      size_t i = static_cast<size_t>(yy) * w;
      for (int x = 0; x < w; ++x, ++i, px += 4) {
        const float r = p.r[i], g = p.g[i], b = p.b[i], yp = p.y[i], f = yf[i];
        float o = yp > 0.0001f ? f / yp : 1.0f;
        if (o > 1.0f) o = gain[static_cast<int>(Clamp01((o - 1.0f) * 0.5555556f) * 1024.0f + 0.5f)];
        const float mx = std::max(r, std::max(g, b));
        const float mn = std::min(r, std::min(g, b));
        const float sat = mx > 0.0001f ? (mx - mn) / mx : 0.0f;
        float u = 1.0f;
        if (excess > 0.005f) {
          u = 1.0f - 0.1f * excess * Smoothstep((sat - 0.18f) / 0.57f);
        } else if (deficit > 0.005f && s.vib > 0.0f) {
          u = 1.0f + (1.0f - sat) * s.vib * deficit;
        }
        const float wgt =
            u * o * (1.0f - Smoothstep((sat - 0.45f) / 0.47f) * s.roll) * (1.0f + s.shift);
        RgbF c{f + (r - yp) * wgt, f + (g - yp) * wgt, f + (b - yp) * wgt};
        if (s.warm != 0.0f) {
          const float d = 4.0f * f * (1.0f - f) * s.warm;
          c.r = c.r + d;
          c.b = c.b - d;
        }
        c = {SoftKnee(c.r), SoftKnee(c.g), SoftKnee(c.b)};
        if (vig.active) c = applyVignetteGainSRGB(c.r, c.g, c.b, vig, VignetteOffset(x, w), dy);
        px[0] = UnitToByte(c.r);
        px[1] = UnitToByte(c.g);
        px[2] = UnitToByte(c.b);
        px[3] = 255;
      }
    }
  });
  return out;
}

}  // namespace

double evalFilmicCurve5(double t) {
  static constexpr double kX[5] = {0, 0.25, 0.5, 0.75, 1};
  static constexpr double kY[5] = {0.015, 0.22, 0.5, 0.78, 0.99};
  if (t <= 0) return kY[0];
  if (t >= 1) return kY[4];
  int i = 0;
  while (i < 3 && kX[i + 1] < t) ++i;
  const double u = (t - kX[i]) / (kX[i + 1] - kX[i]);
  const double s = 0.65 * u + 0.35 * u * u * (3 - 2 * u);
  return kY[i] + s * (kY[i + 1] - kY[i]);
}

Image EnhanceRGBA(const Image& src, const EnhancementPresetParams& cfg) {
  return EnhanceRGBAWithLook(src, cfg, TalvexLutInstance());
}

Image EnhanceRGBAWithLook(const Image& src, const EnhancementPresetParams& cfg,
                          const TalvexLut* look) {
  if (src.empty()) return Image{};
  if (ParseEnhancementLevel(cfg.Key) == "off") {
    return vignetteSetup(cfg).active ? applyVignetteOnlyRGBA(src, cfg) : src;
  }
  if (src.width <= 3 || src.height <= 3) return src;

  SceneAnalysis scene = extractBuffersAndAnalyze(src);
  ScenePlanes& p = scene.planes;
  const SceneStats& st = scene.stats;
  const int w = p.width, h = p.height;
  const int shortSide = std::min(w, h);
  const Strengths s = Derive(cfg, st);

  // Planes: A, B scratch of stages; C Ytone; D Yc; E blurs and Yf (the stage reading a plane
  // never writes the same one).
  Buffers buf(static_cast<size_t>(w) * h);
  if (s.k > 0.01f && st.ShadowFraction > 0.05f) ShadowChromaDenoise(p, s.k, buf);
  if (s.hb > 0.01f && look != nullptr && !look->data.empty()) LookBlend(p, look, s.hb);
  std::span<const float> ytone = Tone(p, s, shortSide, buf);
  std::span<const float> yc = LocalContrast(ytone, p.y, s, w, h, shortSide, buf);
  std::span<const float> yf = ToneCurve(yc, s, w, h, buf);
  return Compose(p, yf, st, s, vignetteSetup(cfg));
}

}  // namespace engine
