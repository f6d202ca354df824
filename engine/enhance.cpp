#include "engine/enhance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "engine/blur.h"
#include "engine/parallel.h"
#include "engine/pixel_math.h"
#include "engine/plane_pool.h"
#include "engine/scene_stats.h"
#include "engine/select_math.h"
#include "engine/sin_pi.h"
#include "engine/vignette.h"

// The stages run as few passes over the planes as their order allows: the denoise and the tone
// run inside the last (vertical) pass of the blur they read, column strip by column strip, the
// illumination blur starts on the look blend's rows, and the per-pixel stages work on short runs
// of pixels in plain loops the compiler vectorises.
// Every value is computed with the same operations in the same order as one stage after the
// other would, so the bytes do not depend on the fusion or on the threads.

namespace engine {
namespace {

using Table = std::array<float, 1025>;

constexpr double kPi = std::numbers::pi;
// Rows a task of a row pass takes at once.
constexpr int kRowGrain = 8;
// Pixels a row kernel works on at once; its scratch stays in the first-level cache.
constexpr int kBlock = 256;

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

// The full-size planes of one call, leased from the plane cache on first use.
class Planes {
 public:
  explicit Planes(size_t n) : n_(n) {}
  float* operator[](int i) {
    if (leases_[i].data() == nullptr) leases_[i] = PlaneLease(n_);
    return leases_[i].data();
  }

 private:
  size_t n_;
  std::array<PlaneLease, 9> leases_;
};
// R, G, B, Y from the analysis (R, G, B, Y after stages 1-2 later), then temporaries.
enum Slot { kR, kG, kB, kY, kT1, kT2, kT3, kT4, kT5 };

size_t At(int x, int y, int w) {
  return static_cast<size_t>(y) * w + x;
}

// Rows ahead of the one being worked on whose strips are fetched into the cache early: a strip
// row is only 64 values, too short for the processor to see the stream on its own.
constexpr int kFetchAhead = 2;

// Fetches the strip [x0, x0 + n) of row y of a w-wide plane.
void FetchStrip(const float* plane, int w, int x0, int n, int y) {
  const char* p = reinterpret_cast<const char*>(plane + At(x0, y, w));
  const char* end = reinterpret_cast<const char*>(plane + At(x0 + n, y, w));
  for (; p < end; p += 64) __builtin_prefetch(p);
}

// Runs fn(x0, cols, y, means) for every row y of every column strip, top to bottom, with the
// vertical means of the given planes (each with its own radius; null entries are skipped) for
// that strip row. `reads` are the planes fn reads or writes at the same positions (null entries
// are skipped).
template <size_t K, size_t P, typename Fn>
void ForEachColumnRow(const std::array<const ColumnMean*, K>& cols,
                      const std::array<const float*, P>& reads, int w, int h, Fn&& fn) {
  ParallelChunks(w, kColumnGrain, [&](int x0, int x1) {
    const int n = x1 - x0;
    alignas(64) float sums[K][kColumnGrain];
    alignas(64) float means[K][kColumnGrain];
    for (int y = 0; y < h; ++y) {
      const int ahead = std::min(y + kFetchAhead, h - 1);
      for (const float* plane : reads) {
        if (plane != nullptr) FetchStrip(plane, w, x0, n, ahead);
      }
      for (size_t k = 0; k < K; ++k) {
        const ColumnMean* c = cols[k];
        if (c == nullptr) continue;
        FetchStrip(c->plane, w, x0, n, std::min(ahead + c->radius, h - 1));
        if (y == 0) {
          c->Start(x0, n, sums[k], means[k]);
        } else {
          c->Next(y, x0, n, sums[k], means[k]);
        }
      }
      fn(x0, n, y, means);
    }
  });
}

// A plain vertical pass from one plane into another.
void ColumnPass(const float* src, float* dst, int w, int h, int radius) {
  const ColumnMean col(src, w, h, radius);
  ForEachColumnRow<1, 1>({&col}, {dst}, w, h,
                         [&](int x0, int n, int y, const float(*means)[kColumnGrain]) {
                           std::copy(means[0], means[0] + n, dst + At(x0, y, w));
                         });
}

// Stage 1 on n pixels: smooths colour in dark flat areas; edges and luminance stay.
KORVANE_PIXEL_KERNEL void DenoiseRow(float* __restrict R, float* __restrict G, float* __restrict B,
                                     const float* __restrict Y, const float* __restrict cbB,
                                     const float* __restrict crB, const float* __restrict yB, int n,
                                     float k) {
  for (int i = 0; i < n; ++i) {
    const float y = Y[i], r = R[i], g = G[i], b = B[i];
    const float cb = b - y, cr = r - y;
    const float s = 1.0f - SmoothstepSel((y - 0.14f) / 0.22f);
    const float e = 1.0f - SmoothstepSel((std::fabs(y - yB[i]) - 0.015f) / 0.04f);
    const float hh = s * k * e;
    const float crN = cr + (crB[i] - cr) * hh;
    const float cbN = cb + (cbB[i] - cb) * hh;
    const float nr = Clamp01Sel(y + crN);
    const float nb = Clamp01Sel(y + cbN);
    const float ng = Clamp01Sel(y - (0.2126f * crN + 0.0722f * cbN) * 1.3982103f);
    const bool apply = (y < 0.36f) & (hh > 0.005f);
    R[i] = Pick(apply, nr, r);
    G[i] = Pick(apply, ng, g);
    B[i] = Pick(apply, nb, b);
  }
}

// Stage 2 on n pixels: moves each colour towards the look by hb and recomputes luminance.
KORVANE_PIXEL_KERNEL void LookRow(float* __restrict R, float* __restrict G, float* __restrict B,
                                  float* __restrict Y, int n, const TalvexLut* look, float hb) {
  alignas(64) float lr[kBlock], lg[kBlock], lb[kBlock];
  for (int at = 0; at < n; at += kBlock) {
    const int m = std::min(kBlock, n - at);
    EvalLutRow(look, R + at, G + at, B + at, lr, lg, lb, m);
    float* __restrict r = R + at;
    float* __restrict g = G + at;
    float* __restrict b = B + at;
    float* __restrict y = Y + at;
    for (int i = 0; i < m; ++i) {
      const float nr = r[i] + (lr[i] - r[i]) * hb;
      const float ng = g[i] + (lg[i] - g[i]) * hb;
      const float nb = b[i] + (lb[i] - b[i]) * hb;
      r[i] = nr;
      g[i] = ng;
      b[i] = nb;
      y[i] = Luma(nr, ng, nb);
    }
  }
}

struct ToneParams {
  bool lift, hi, veil;
  float effLift, effHi, effVeil;
  Table L, I, H;
};

// Stage 3 on n pixels: shadow lift (by the pixel and its surroundings `illum`), highlight
// protection and the veil term (sine in double precision).
KORVANE_PIXEL_KERNEL void ToneRow(const ToneParams& t, const float* __restrict Y,
                                  const float* __restrict illum, float* __restrict out, int n) {
  alignas(64) float y[kBlock], c[kBlock], lv[kBlock], iv[kBlock];
  alignas(64) int li[kBlock], ii[kBlock];
  const float lift = 0.22f * t.effLift, hi = 0.085f * t.effHi, veil = 0.048f * t.effVeil;
  for (int at = 0; at < n; at += kBlock) {
    const int m = std::min(kBlock, n - at);
    const float* __restrict y0s = Y + at;
    if (t.lift) {
      const float* __restrict il = illum + at;
      for (int i = 0; i < m; ++i) {
        li[i] = CurveIndexSel(y0s[i]);
        ii[i] = CurveIndexSel(il[i]);
      }
      for (int i = 0; i < m; ++i) {
        lv[i] = t.L[li[i]];
        iv[i] = t.I[ii[i]];
      }
      for (int i = 0; i < m; ++i) y[i] = y0s[i] + lift * lv[i] * (0.55f * iv[i] + 0.45f);
    } else {
      std::copy(y0s, y0s + m, y);
    }
    if (t.hi) {
      for (int i = 0; i < m; ++i) li[i] = CurveIndexSel(y0s[i]);
      for (int i = 0; i < m; ++i) lv[i] = t.H[li[i]];
      for (int i = 0; i < m; ++i) {
        const float lowered = y[i] - hi * lv[i];
        y[i] = Pick(y0s[i] > 0.66f, lowered, y[i]);
      }
    }
    if (t.veil) {
      for (int i = 0; i < m; ++i) c[i] = ClampSel((y[i] - 0.45f) / 0.55f, -1.0f, 1.0f);
      SinPiRow(c, c, m);
      for (int i = 0; i < m; ++i) y[i] = y[i] + veil * c[i];
    }
    for (int i = 0; i < m; ++i) out[at + i] = Clamp01Sel(y[i]);
  }
}

struct ComposeParams {
  bool fine, micro, curve;
  float fineK, microK;
  Table curveTable;
  // Stage 6.
  int satMode;  // 0 none, 1 excess, 2 deficit with vibrance
  float excess, deficit, vib, roll, shift, warm;
  Table gain;
  VignetteSetup vig;
  int w, h;
};

// Values above 0.95 bend towards 1; values at or below 0 become 0.
float SoftKnee(float v) {
  const float over = v - 0.95f;
  const float kneed = Clamp01Sel(0.95f + 0.05f * over / (MaxSel(over, 0.0f) + 0.05f));
  return Pick(v > 0.95f, kneed, MaxSel(v, 0.0f));
}

// Stage 4 on m pixels: yc from ytone f, its fine mean FB and micro mean MB, and Y after stage 2.
// Inlined so each instruction-set build of ComposeRow gets its own copy.
template <bool kFine, bool kMicro>
[[gnu::always_inline]] inline void LocalContrastRow(const float* __restrict f0,
                                                    const float* __restrict FB,
                                                    const float* __restrict MB,
                                                    const float* __restrict yp0, float fineK,
                                                    float microK, float* __restrict yc, int m) {
  for (int i = 0; i < m; ++i) {
    const float f = f0[i];
    float y = f;
    if constexpr (kFine) {
      const float fb = FB[i];
      const float mm = ClampSel(4.0f * f * (1.0f - f), 0.15f, 1.0f);
      const float t = Clamp01Sel((std::fabs(f - fb) - 0.07f) / 0.15f);
      y = f + (f - fb) * 0.95f * fineK * mm * (1.0f - SmoothstepSel(t));
    }
    if constexpr (kMicro) {
      const float mb = MB[i];
      const float a = SmoothstepSel((yp0[i] - 0.025f) / 0.075f);
      const float b = 1.0f - SmoothstepSel((f - 0.8f) / 0.16f);
      const float c = 1.0f - SmoothstepSel((std::fabs(f - mb) - 0.09f) / 0.17f);
      y = y + c * 1.1f * microK * (f - mb) * a * b;
    }
    yc[i] = Clamp01Sel(y);
  }
}

// Stages 4-6 on the n pixels of row `row`: local contrast from the means FB
// and MB, the tone curve, then the colour rebuilt around the new luminance, warmth, knee,
// vignette, bytes.
KORVANE_PIXEL_KERNEL void ComposeRow(const ComposeParams& p, const float* __restrict R,
                                     const float* __restrict G, const float* __restrict B,
                                     const float* __restrict Yp, const float* __restrict ytone,
                                     const float* __restrict FB, const float* __restrict MB, int n,
                                     int row, std::uint8_t* __restrict out) {
  alignas(64) float yc[kBlock], o[kBlock], capped[kBlock], vr[kBlock], vg[kBlock], vb[kBlock];
  alignas(64) int idx[kBlock];
  const bool fine = p.fine, micro = p.micro, curve = p.curve, warmOn = p.warm != 0.0f;
  const int satMode = p.satMode;
  const float excess = 0.1f * p.excess, vib = p.vib, deficit = p.deficit, roll = p.roll;
  const float shift = 1.0f + p.shift, warm = p.warm;
  for (int at = 0; at < n; at += kBlock) {
    const int m = std::min(kBlock, n - at);
    const float* __restrict f0 = ytone + at;
    const float* __restrict yp0 = Yp + at;
    if (fine && micro) {
      LocalContrastRow<true, true>(f0, FB + at, MB + at, yp0, p.fineK, p.microK, yc, m);
    } else if (fine) {
      LocalContrastRow<true, false>(f0, FB + at, MB, yp0, p.fineK, p.microK, yc, m);
    } else if (micro) {
      LocalContrastRow<false, true>(f0, FB, MB + at, yp0, p.fineK, p.microK, yc, m);
    } else {
      std::copy(f0, f0 + m, yc);
    }
    if (curve) {
      for (int i = 0; i < m; ++i) idx[i] = CurveIndexSel(yc[i]);
      for (int i = 0; i < m; ++i) yc[i] = p.curveTable[idx[i]];
    }
    // Luminance gain, and the chroma gain table's index for gains above 1.
    for (int i = 0; i < m; ++i) {
      const float yp = yp0[i];
      const bool lit = yp > 0.0001f;
      const float q = yc[i] / MaxSel(yp, 0.0001f);
      o[i] = Pick(lit, q, 1.0f);
      idx[i] = static_cast<int>(Clamp01Sel((o[i] - 1.0f) * 0.5555556f) * 1024.0f + 0.5f);
    }
    for (int i = 0; i < m; ++i) capped[i] = p.gain[idx[i]];
    const float* __restrict r0 = R + at;
    const float* __restrict g0 = G + at;
    const float* __restrict b0 = B + at;
    for (int i = 0; i < m; ++i) {
      const float r = r0[i], g = g0[i], b = b0[i], yp = yp0[i], f = yc[i];
      const float gain = Pick(o[i] > 1.0f, capped[i], o[i]);
      const float mx = MaxSel(r, MaxSel(g, b));
      const float mn = MinSel(r, MinSel(g, b));
      const float sat = Pick(mx > 0.0001f, (mx - mn) / MaxSel(mx, 0.0001f), 0.0f);
      const float uExcess = 1.0f - excess * SmoothstepSel((sat - 0.18f) / 0.57f);
      const float uDull = 1.0f + (1.0f - sat) * vib * deficit;
      const float u = Pick(satMode == 1, uExcess, Pick(satMode == 2, uDull, 1.0f));
      const float wgt = u * gain * (1.0f - SmoothstepSel((sat - 0.45f) / 0.47f) * roll) * shift;
      float cr = f + (r - yp) * wgt, cg = f + (g - yp) * wgt, cb = f + (b - yp) * wgt;
      const float d = 4.0f * f * (1.0f - f) * warm;
      cr = Pick(warmOn, cr + d, cr);
      cb = Pick(warmOn, cb - d, cb);
      vr[i] = SoftKnee(cr);
      vg[i] = SoftKnee(cg);
      vb[i] = SoftKnee(cb);
    }
    if (p.vig.active) {
      const float dy = VignetteOffset(row, p.h);
      for (int i = 0; i < m; ++i) {
        const RgbF c =
            applyVignetteGainSRGB(vr[i], vg[i], vb[i], p.vig, VignetteOffset(at + i, p.w), dy);
        vr[i] = c.r;
        vg[i] = c.g;
        vb[i] = c.b;
      }
    }
    std::uint8_t* __restrict px = out + 4 * static_cast<size_t>(at);
    for (int i = 0; i < m; ++i) {
      px[4 * i] = UnitToByteSel(vr[i]);
      px[4 * i + 1] = UnitToByteSel(vg[i]);
      px[4 * i + 2] = UnitToByteSel(vb[i]);
      px[4 * i + 3] = 255;
    }
  }
}

Table ToneCurveTable(const Strengths& s, bool filmic, bool contrast) {
  Table t;
  for (int k = 0; k <= 1024; ++k) {
    double v = k / 1024.0;
    if (filmic) v = v + (evalFilmicCurve5(v) - v) * s.fb;
    if (contrast) v = v - s.ck * 0.11 * std::sin(2.0 * kPi * v);
    t[k] = static_cast<float>(std::clamp(v, 0.0, 1.0));
  }
  return t;
}

void FillToneTables(ToneParams& t) {
  for (int k = 0; k <= 1024; ++k) {
    const double v = k / 1024.0;
    const float pw = static_cast<float>(std::pow(v, 0.72) * std::pow(1.0 - v, 1.55));
    t.L[k] = static_cast<float>(2.8 * static_cast<double>(pw));
    const double ib = std::clamp((0.54 - v) / 0.54, 0.0, 1.0);
    t.I[k] = ib > 0.0 ? static_cast<float>(std::pow(ib, 1.15)) : 0.0f;
    const double hb = std::clamp((v - 0.66) / 0.34, 0.0, 1.0);
    t.H[k] = hb > 0.0 ? static_cast<float>(std::pow(hb, 1.4)) : 0.0f;
  }
}

// Stages 1 and 2: the blurred colour differences and luminance for the denoise are made row by
// row; their vertical pass runs fused with both stages.
// The radius of the illumination blur's passes, 0 when the shadow lift is off.
int IlluminationRadius(const Strengths& s, int w, int h) {
  if (!(s.effLift > 0.005f)) return 0;
  return TwoPassRadius(std::max(8, static_cast<int>(std::lround(0.085 * std::min(w, h)))));
}

// Returns whether the illumination blur's first horizontal pass is done (into kT1): it runs
// with the look blend when that goes row by row, while the rows are still in the cache.
bool ColourStages(Planes& P, const Strengths& s, bool denoise, const TalvexLut* look, bool blend,
                  int w, int h) {
  float *R = P[kR], *G = P[kG], *B = P[kB], *Y = P[kY];
  if (!denoise) {
    if (!blend) return false;
    const int illumR = IlluminationRadius(s, w, h);
    float* illumH = illumR > 0 ? P[kT1] : nullptr;
    ParallelChunks(h, kRowGrain, [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        const size_t o = At(0, y, w);
        LookRow(R + o, G + o, B + o, Y + o, w, look, s.hb);
      }
      if (illumH != nullptr) BoxMeanRows(Y, illumH, w, y0, y1, illumR);
    });
    return illumH != nullptr;
  }
  constexpr int r = 3;
  float *cbH = P[kT1], *crH = P[kT2], *yH = P[kT3];
  ParallelChunks(h, kRowGrain, [&](int y0, int y1) {
    const int rows = y1 - y0;
    std::vector<float> diff(2 * static_cast<size_t>(rows) * w);
    float* cb = diff.data();
    float* cr = cb + static_cast<size_t>(rows) * w;
    for (size_t i = 0, o = At(0, y0, w); i < static_cast<size_t>(rows) * w; ++i, ++o) {
      cb[i] = B[o] - Y[o];
      cr[i] = R[o] - Y[o];
    }
    BoxMeanRows(cb, cbH + At(0, y0, w), w, 0, rows, r);
    BoxMeanRows(cr, crH + At(0, y0, w), w, 0, rows, r);
    BoxMeanRows(Y, yH, w, y0, y1, r);
  });
  const ColumnMean cbC(cbH, w, h, r), crC(crH, w, h, r), yC(yH, w, h, r);
  ForEachColumnRow<3, 4>({&cbC, &crC, &yC}, {R, G, B, Y}, w, h,
                         [&](int x0, int n, int y, const float(*means)[kColumnGrain]) {
                           const size_t o = At(x0, y, w);
                           DenoiseRow(R + o, G + o, B + o, Y + o, means[0], means[1], means[2], n,
                                      s.k);
                           if (blend) LookRow(R + o, G + o, B + o, Y + o, n, look, s.hb);
                         });
  return false;
}

// Stage 3. Returns the plane holding Ytone (the luminance itself when nothing is active).
const float* ToneStage(Planes& P, const Strengths& s, bool illumRowsDone, int w, int h) {
  ToneParams t;
  t.lift = s.effLift > 0.005f;
  t.hi = s.effHi > 0.01f;
  t.veil = s.effVeil > 0.01f;
  t.effLift = s.effLift, t.effHi = s.effHi, t.effVeil = s.effVeil;
  if (!t.lift && !t.hi && !t.veil) return P[kY];
  if (t.lift || t.hi) FillToneTables(t);
  const float* Y = P[kY];
  float* out = P[kT2];
  if (!t.lift) {
    ParallelChunks(h, kRowGrain, [&](int y0, int y1) {
      const size_t o = At(0, y0, w);
      ToneRow(t, Y + o, Y + o, out + o, (y1 - y0) * w);
    });
    return out;
  }
  // Illumination: the two-pass blur of Y, its last vertical pass fused with the tone.
  const int radius = IlluminationRadius(s, w, h);
  float *t1 = P[kT1], *t2 = P[kT2];
  if (!illumRowsDone) BoxMeanRowsParallel(Y, t1, w, h, radius);
  ColumnPass(t1, t2, w, h, radius);
  BoxMeanRowsParallel(t2, t1, w, h, radius);
  const ColumnMean illum(t1, w, h, radius);
  ForEachColumnRow<1, 2>({&illum}, {Y, out}, w, h,
                         [&](int x0, int n, int y, const float(*means)[kColumnGrain]) {
                           const size_t o = At(x0, y, w);
                           ToneRow(t, Y + o, means[0], out + o, n);
                         });
  return out;
}

// The local means of stage 4 into kT4 (fine: the two-pass blur) and kT5 (micro: one pass of
// radius 1); both start with one row pass over Ytone and end with one column pass.
void LocalMeans(Planes& P, const float* ytone, bool fine, bool micro, int w, int h) {
  const int fineR =
      TwoPassRadius(std::max(3, static_cast<int>(std::lround(0.012 * std::min(w, h)))));
  constexpr int microR = 1;
  float* fineH = fine ? P[kT1] : nullptr;
  float* microH = micro ? P[kT3] : nullptr;
  ParallelChunks(h, kRowGrain, [&](int y0, int y1) {
    if (fineH != nullptr) BoxMeanRows(ytone, fineH, w, y0, y1, fineR);
    if (microH != nullptr) BoxMeanRows(ytone, microH, w, y0, y1, microR);
  });
  if (fine) {
    ColumnPass(fineH, P[kT4], w, h, fineR);
    BoxMeanRowsParallel(P[kT4], fineH, w, h, fineR);
  }
  std::optional<ColumnMean> fineC, microC;
  if (fine) fineC.emplace(fineH, w, h, fineR);
  if (micro) microC.emplace(microH, w, h, microR);
  float* fb = fine ? P[kT4] : nullptr;
  float* mb = micro ? P[kT5] : nullptr;
  ForEachColumnRow<2, 2>({fineC ? &*fineC : nullptr, microC ? &*microC : nullptr}, {fb, mb}, w, h,
                         [&](int x0, int n, int y, const float(*means)[kColumnGrain]) {
                           const size_t o = At(x0, y, w);
                           if (fb != nullptr) std::copy(means[0], means[0] + n, fb + o);
                           if (mb != nullptr) std::copy(means[1], means[1] + n, mb + o);
                         });
}

// Stages 4-6 into the output image.
void FinalStages(Planes& P, const float* ytone, const Strengths& s, const SceneStats& st,
                 const VignetteSetup& vig, int w, int h, Image& out) {
  ComposeParams p;
  p.fine = s.fine > 0.001f;
  p.micro = s.micro > 0.001f;
  p.fineK = s.fine, p.microK = s.micro;
  const bool filmic = s.fb > 0.005f;
  const bool contrast = std::fabs(static_cast<double>(s.ck)) > 0.005;
  p.curve = filmic || contrast;
  if (p.curve) p.curveTable = ToneCurveTable(s, filmic, contrast);
  p.excess = 0, p.deficit = 0;
  if (st.SatP85 > s.ceil || st.SatMedian > 0.25f) {
    p.excess = Clamp01(std::max((st.SatMedian - 0.25f) / 0.28f, (st.SatP85 - s.ceil) / 0.38f));
  } else if (st.SatMedian < 0.17f) {
    p.deficit = Clamp01((0.17f - st.SatMedian) / 0.13f);
  }
  p.satMode = p.excess > 0.005f ? 1 : (p.deficit > 0.005f && s.vib > 0.0f ? 2 : 0);
  p.vib = s.vib, p.roll = s.roll, p.shift = s.shift, p.warm = s.warm;
  for (int k = 0; k <= 1024; ++k) {
    p.gain[k] = static_cast<float>(
        std::pow(1.0 + 1.8 * k / 1024.0, 1.0 - 0.5 * static_cast<double>(s.damp)));
  }
  p.vig = vig;
  p.w = w, p.h = h;
  const float *R = P[kR], *G = P[kG], *B = P[kB], *Y = P[kY];
  const float* fb = p.fine ? P[kT4] : nullptr;
  const float* mb = p.micro ? P[kT5] : nullptr;
  if (p.fine || p.micro) LocalMeans(P, ytone, p.fine, p.micro, w, h);
  // The colour rebuild row by row, so the output image is written in long runs.
  ParallelChunks(h, kRowGrain, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const size_t o = At(0, y, w);
      ComposeRow(p, R + o, G + o, B + o, Y + o, ytone + o, fb != nullptr ? fb + o : nullptr,
                 mb != nullptr ? mb + o : nullptr, w, y, out.row(y));
    }
  });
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

  const int w = src.width, h = src.height;
  Planes P(static_cast<size_t>(w) * h);
  const SceneStats st = AnalyzeInto(src, P[kR], P[kG], P[kB], P[kY]);
  const Strengths s = Derive(cfg, st);

  const bool denoise = s.k > 0.01f && st.ShadowFraction > 0.05f;
  const bool blend = s.hb > 0.01f && look != nullptr && !look->data.empty();
  const bool illumRowsDone = ColourStages(P, s, denoise, look, blend, w, h);
  const float* ytone = ToneStage(P, s, illumRowsDone, w, h);

  // Every byte is written by the last stage (alpha too), so the image is not filled first.
  Image out;
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<size_t>(w) * h * 4);
  FinalStages(P, ytone, s, st, vignetteSetup(cfg), w, h, out);
  return out;
}

}  // namespace engine
