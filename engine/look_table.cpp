/*
 * Maps RGB colours through a cubic look-up table parsed from a binary blob, either one colour or a
 * row of separate channel planes at a time. The built-in table is parsed once, on first use, into
 * a shared optional that later calls only read. Evaluation goes through one row function, which
 * picks the interpolating kernel when the table is usable and otherwise hands back the input
 * clamped to 0..1. A missing or malformed table therefore leaves colours unchanged within range
 * instead of failing.
 */
#include "engine/look_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/select_math.h"

namespace engine {
namespace {

constexpr std::uint8_t kMagic[4] = {'C', 'L', 'U', 'T'};
constexpr int kMinGrid = 8;
// A grid must exceed this to count as ready: sizes 8 to 16 still parse and evaluate, but 17 is the
// first that IsLutReady accepts.
constexpr int kReadyGrid = 16;
constexpr float kSampleScale = 1.0f / 65535.0f;

// Low byte first whatever the host's byte order: 0x21 0x00 gives 33. The caller must have checked
// that at + 1 is inside the blob.
std::uint16_t U16(std::span<const std::uint8_t> b, size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::once_flag gLoadOnce;
std::optional<TalvexLut> gLut;  // written once under gLoadOnce, read-only afterwards

}  // namespace

std::optional<TalvexLut> ParseTalvexLut(std::span<const std::uint8_t> blob) {
  if (blob.size() < 8) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    if (blob[i] != kMagic[i]) return std::nullopt;
  }
  const int n = U16(blob, 4);
  if (n < kMinGrid) return std::nullopt;
  const size_t count = static_cast<size_t>(n) * n * n * 3;
  // Checked before allocating, so a short blob costs nothing; extra bytes at the end are ignored.
  // A grid of 33 has 107811 samples and needs 215630 bytes.
  if (blob.size() < 8 + 2 * count) return std::nullopt;
  TalvexLut lut;
  lut.size = n;
  lut.data.resize(count);
  for (size_t i = 0; i < count; ++i) {
    lut.data[i] = static_cast<float>(U16(blob, 8 + 2 * i)) * kSampleScale;
  }
  // A second copy with a zero fourth lane per grid point, so the kernel can load 16 bytes at any
  // point, the last included, without running past the end.
  lut.rgbx.assign(count / 3 * 4, 0.0f);
  for (size_t p = 0; p < count / 3; ++p) {
    for (size_t k = 0; k < 3; ++k) lut.rgbx[p * 4 + k] = lut.data[p * 3 + k];
  }
  return lut;
}

namespace {

using V4 = float __attribute__((vector_size(16)));

constexpr int kLutBlock = 128;

// Identity with clamping, for a missing table.
void ClampedRow(const float* r, const float* g, const float* b, float* outR, float* outG,
                float* outB, int n) {
  for (int i = 0; i < n; ++i) {
    outR[i] = Clamp01(r[i]);
    outG[i] = Clamp01(g[i]);
    outB[i] = Clamp01(b[i]);
  }
}

// Tetrahedral interpolation without branches. The four weights are 1 − largest fraction,
// largest − middle, middle − smallest and smallest, the inner corners one step along the axis
// of the largest fraction and one step along both axes but that of the smallest: the same sums
// as the six-case tree. Where fractions tie, the corner picked may differ from the tree's but
// its weight is then exactly 0, so the value does not.
KORVANE_PIXEL_KERNEL void TetraRow(const TalvexLut& lut, const float* r, const float* g,
                                   const float* b, float* outR, float* outG, float* outB, int n) {
  const int grid = lut.size;
  const float scale = static_cast<float>(grid - 1);
  // Offsets in floats within rgbx: red varies fastest, blue slowest.
  const int stepR = 4, stepG = grid * 4, stepB = grid * grid * 4;
  const int far = stepR + stepG + stepB;
  const float* const table = lut.rgbx.data();
  alignas(64) int base[kLutBlock], o1[kLutBlock], o2[kLutBlock];
  alignas(64) float w0[kLutBlock], w1[kLutBlock], w2[kLutBlock], w3[kLutBlock];
  // Indices and weights go to fixed stack arrays first, and the table is read in a second pass; a
  // row of 300 runs as 128, 128 and 44.
  for (int at = 0; at < n; at += kLutBlock) {
    const int m = std::min(kLutBlock, n - at);
    const float* __restrict rr = r + at;
    const float* __restrict gg = g + at;
    const float* __restrict bb = b + at;
    for (int i = 0; i < m; ++i) {
      const float fr = Clamp01Sel(rr[i]) * scale;
      const float fg = Clamp01Sel(gg[i]) * scale;
      const float fb = Clamp01Sel(bb[i]) * scale;
      // The inputs are clamped to 0..1, so truncation is the floor.
      const int ri = std::min(static_cast<int>(fr), grid - 2);
      const int gi = std::min(static_cast<int>(fg), grid - 2);
      const int bi = std::min(static_cast<int>(fb), grid - 2);
      const float dr = fr - static_cast<float>(ri);
      const float dg = fg - static_cast<float>(gi);
      const float db = fb - static_cast<float>(bi);
      const float hi = MaxSel(dr, MaxSel(dg, db));
      const float lo = MinSel(dr, MinSel(dg, db));
      const float mid = MaxSel(MinSel(dr, dg), MinSel(MaxSel(dr, dg), db));
      // The weights sum to 1. Fractions of 0.7 red, 0.2 green and 0.5 blue give 0.3, 0.2, 0.3 and
      // 0.2; o1 is then the red step and o2 the red plus blue steps.
      w0[i] = 1 - hi;
      w1[i] = hi - mid;
      w2[i] = mid - lo;
      w3[i] = lo;
      base[i] = bi * stepB + gi * stepG + ri * stepR;
      const bool redHighest = (dr >= dg) & (dr >= db), greenOverBlue = dg >= db;
      const bool redLowest = (dr <= dg) & (dr <= db), greenUnderBlue = dg <= db;
      o1[i] = redHighest ? stepR : (greenOverBlue ? stepG : stepB);
      o2[i] = far - (redLowest ? stepR : (greenUnderBlue ? stepG : stepB));
    }
    for (int i = 0; i < m; ++i) {
      const float* c = table + base[i];
      V4 c0, c1, c2, c3;
      std::memcpy(&c0, c, sizeof c0);
      std::memcpy(&c1, c + o1[i], sizeof c1);
      std::memcpy(&c2, c + o2[i], sizeof c2);
      std::memcpy(&c3, c + far, sizeof c3);
      V4 v = c0 * w0[i] + c1 * w1[i] + c2 * w2[i] + c3 * w3[i];
      v = v < 0.0f ? V4{} : v;
      v = v > 1.0f ? V4{} + 1.0f : v;
      outR[at + i] = v[0];
      outG[at + i] = v[1];
      outB[at + i] = v[2];
    }
  }
}

}  // namespace

void EvalLutRow(const TalvexLut* lut, const float* r, const float* g, const float* b, float* outR,
                float* outG, float* outB, int n) {
  // The kernel needs at least two points per axis, since a size of 1 would index before the table,
  // and an rgbx copy that matches data.
  if (lut == nullptr || lut->data.empty() || lut->size <= 1 ||
      lut->rgbx.size() != lut->data.size() / 3 * 4) {
    ClampedRow(r, g, b, outR, outG, outB, n);
    return;
  }
  TetraRow(*lut, r, g, b, outR, outG, outB, n);
}

// A row of length one, so a single colour gets the same arithmetic as a whole row.
RgbF EvalLut(const TalvexLut* lut, float r, float g, float b) {
  RgbF out;
  EvalLutRow(lut, &r, &g, &b, &out.r, &out.g, &out.b, 1);
  return out;
}

// A blob that fails to parse leaves gLut empty and is not tried again. Calling this early moves
// the parsing cost away from the first evaluation.
void ensureTalvexLutLoaded() {
  std::call_once(gLoadOnce, [] { gLut = ParseTalvexLut(embeddedTalvexLut()); });
}

// Null when the built-in blob did not parse; otherwise the pointer refers to static storage and
// must not be freed.
const TalvexLut* TalvexLutInstance() {
  ensureTalvexLutLoaded();
  return gLut ? &*gLut : nullptr;
}

RgbF EvalTalvexLut(float r, float g, float b) {
  return EvalLut(TalvexLutInstance(), r, g, b);
}

bool IsLutReady(const TalvexLut* lut) {
  return lut != nullptr && !lut->data.empty() && lut->size > kReadyGrid;
}

bool IsTalvexLutReady() {
  return IsLutReady(TalvexLutInstance());
}

}  // namespace engine
