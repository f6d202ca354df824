/*
 * Measures an image in one parallel pass and turns the counts into scores. RowValues writes a
 * row's float planes and gives each pixel a brightness and a saturation bin; the bins go into
 * histograms local to the chunk, which are added to a shared total under a lock. Percentiles are
 * then read from the totals, and the lift, highlight and veil scores follow from them. The planes
 * need no lock because chunks cover different rows.
 */
#include "engine/scene_stats.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/parallel.h"
#include "engine/pixel_math.h"
#include "engine/select_math.h"

namespace engine {
namespace {

// The 0.22 literals in the scores at the end are separate numbers and do not follow this one.
constexpr float kShadowBrightness = 0.22f;
constexpr int kMinSatSamples = 32;
constexpr float kDefaultSatMedian = 0.18f;
constexpr float kDefaultSatP85 = 0.30f;
constexpr int kAnalysisRowGrain = 32;

struct Counts {
  std::array<long long, 256> bright{};
  std::array<long long, 256> sat{};
  long long shadows = 0;
  long long satSamples = 0;
};

// One row: the planes' values, each pixel's brightness bin and saturation bin (−1 when not
// sampled); returns the number of shadow pixels. Plain loops the compiler vectorises.
KORVANE_PIXEL_KERNEL int RowValues(const std::uint8_t* __restrict px, int w, float* __restrict pr,
                                   float* __restrict pg, float* __restrict pb, float* __restrict py,
                                   int* __restrict bb, int* __restrict sb) {
  for (int x = 0; x < w; ++x) {
    pr[x] = px[4 * x] * kByteToUnit;
    pg[x] = px[4 * x + 1] * kByteToUnit;
    pb[x] = px[4 * x + 2] * kByteToUnit;
  }
  int shadows = 0;
  for (int x = 0; x < w; ++x) {
    const float r = pr[x], g = pg[x], b = pb[x];
    const float y = Luma(r, g, b);
    const float mx = MaxSel(r, MaxSel(g, b));
    const float mn = MinSel(r, MinSel(g, b));
    py[x] = y;
    // Mixing in the largest channel keeps saturated colours from counting as dark: pure blue gets
    // at least 0.35 whatever its luma.
    const float bright = 0.35f * mx + 0.65f * y;
    bb[x] = static_cast<int>(Clamp01Sel(bright) * 255.0f + 0.5f);
    shadows += static_cast<int>(bright < kShadowBrightness);
    const float s = (mx - mn) / MaxSel(mx, 0.08f);  // only used where mx > 0.08
    const bool sampled = (mx > 0.08f) & (y < 0.92f) & (s > 0.05f);
    const int bin = static_cast<int>(Clamp01Sel(s) * 255.0f + 0.5f);
    sb[x] = bin - static_cast<int>(!sampled) * (bin + 1);  // -1 when not sampled
  }
  return shadows;
}

}  // namespace

float HistogramPercentile(const std::array<long long, 256>& hist, long long total, float p) {
  const float want = p * static_cast<float>(total);
  // A small total would otherwise give target 0, which bin 0 meets even when empty. With 300
  // counts in bin 10 and 700 in bin 40, the median's target is 500, so bin 40 answers: 40 ÷ 255,
  // about 0.157. A total of 0 never reaches the target and yields 1.
  const long long target = std::max<long long>(1, static_cast<long long>(want));
  long long sum = 0;
  for (int i = 0; i < 256; ++i) {
    sum += hist[i];
    if (sum >= target) return static_cast<float>(i) / 255.0f;
  }
  return 1.0f;
}

SceneAnalysis extractBuffersAndAnalyze(const Image& src) {
  SceneAnalysis out;
  ScenePlanes& pl = out.planes;
  pl.width = std::max(0, src.width);
  pl.height = std::max(0, src.height);
  const size_t n = static_cast<size_t>(pl.width) * pl.height;
  pl.r.resize(n);
  pl.g.resize(n);
  pl.b.resize(n);
  pl.y.resize(n);
  // The planes need their full size before this call, which writes through bare pointers.
  out.stats = AnalyzeInto(src, pl.r.data(), pl.g.data(), pl.b.data(), pl.y.data());
  return out;
}

SceneStats AnalyzeInto(const Image& src, float* planeR, float* planeG, float* planeB,
                       float* planeY) {
  const int w = std::max(0, src.width), h = std::max(0, src.height);
  const size_t n = static_cast<size_t>(w) * h;
  Counts total;
  std::mutex mu;  // guards total
  ParallelChunks(h, kAnalysisRowGrain, [&, w](int y0, int y1) {
    Counts c;
    std::vector<int> brightBin(static_cast<size_t>(w)), satBin(static_cast<size_t>(w));
    for (int yy = y0; yy < y1; ++yy) {
      const size_t at = static_cast<size_t>(yy) * w;
      const int shadows = RowValues(src.row(yy), w, planeR + at, planeG + at, planeB + at,
                                    planeY + at, brightBin.data(), satBin.data());
      const int* bb = brightBin.data();
      const int* sb = satBin.data();
      c.shadows += shadows;
      for (int x = 0; x < w; ++x) {
        c.bright[bb[x]]++;
        if (sb[x] >= 0) {
          c.sat[sb[x]]++;
          c.satSamples++;
        }
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    for (int i = 0; i < 256; ++i) {
      total.bright[i] += c.bright[i];
      total.sat[i] += c.sat[i];
    }
    total.shadows += c.shadows;
    total.satSamples += c.satSamples;
  });

  SceneStats s;
  const long long count = static_cast<long long>(n);
  s.P02 = HistogramPercentile(total.bright, count, 0.02f);
  s.P10 = HistogramPercentile(total.bright, count, 0.10f);
  s.P25 = HistogramPercentile(total.bright, count, 0.25f);
  s.P50 = HistogramPercentile(total.bright, count, 0.50f);
  s.P75 = HistogramPercentile(total.bright, count, 0.75f);
  s.P90 = HistogramPercentile(total.bright, count, 0.90f);
  s.P95 = HistogramPercentile(total.bright, count, 0.95f);
  s.ShadowFraction =
      count > 0 ? static_cast<float>(total.shadows) / static_cast<float>(count) : 0.0f;
  if (total.satSamples < kMinSatSamples) {
    s.SatMedian = kDefaultSatMedian;
    s.SatP85 = kDefaultSatP85;
  } else {
    s.SatMedian = HistogramPercentile(total.sat, total.satSamples, 0.50f);
    s.SatP85 = HistogramPercentile(total.sat, total.satSamples, 0.85f);
  }
  // General darkness: full at P25 up to 0.06 and P50 up to 0.14, none from 0.22 and 0.38 on. P25
  // 0.14 with P50 0.26 gives 0.5.
  const float a =
      0.35f * Clamp01((0.22f - s.P25) / 0.16f) + 0.65f * Clamp01((0.38f - s.P50) / 0.24f);
  // Dark parts in a bright scene: the factors multiply, so both the spread and the shadow share
  // must be there. P25 0.10, P95 0.91 and a shadow share of 0.11 give 0.46.
  const float b =
      0.92f * Clamp01((s.P95 - s.P25 - 0.45f) / 0.36f) * Clamp01(s.ShadowFraction / 0.22f);
  s.NeedLift = Clamp01(std::max(a, b));
  s.HighlightExcess = Clamp01((s.P95 - 0.8f) / 0.18f);
  // Both a raised black point and a narrow spread are needed: P02 0.085 with P90 - P10 at 0.38
  // gives 0.5 × 0.5 = 0.25.
  s.VeilIndex = Clamp01((s.P02 - 0.035f) / 0.1f) * Clamp01((0.52f - (s.P90 - s.P10)) / 0.28f);
  return s;
}

}  // namespace engine
