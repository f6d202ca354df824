#include "engine/look_table.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace engine {
namespace {

constexpr std::uint8_t kMagic[4] = {'C', 'L', 'U', 'T'};
constexpr int kMinGrid = 8;
constexpr int kReadyGrid = 16;
constexpr float kSampleScale = 1.0f / 65535.0f;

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
  if (blob.size() < 8 + 2 * count) return std::nullopt;
  TalvexLut lut;
  lut.size = n;
  lut.data.resize(count);
  for (size_t i = 0; i < count; ++i) {
    lut.data[i] = static_cast<float>(U16(blob, 8 + 2 * i)) * kSampleScale;
  }
  return lut;
}

RgbF EvalLut(const TalvexLut* lut, float r, float g, float b) {
  r = Clamp01(r);
  g = Clamp01(g);
  b = Clamp01(b);
  if (lut == nullptr || lut->data.empty() || lut->size <= 1) return {r, g, b};
  const int n = lut->size;
  const float scale = static_cast<float>(n - 1);
  const float fr = r * scale, fg = g * scale, fb = b * scale;
  // The inputs are clamped to 0..1, so truncation is the floor (and needs no libm call).
  const int ri = std::min(static_cast<int>(fr), n - 2);
  const int gi = std::min(static_cast<int>(fg), n - 2);
  const int bi = std::min(static_cast<int>(fb), n - 2);
  const float dr = fr - static_cast<float>(ri);
  const float dg = fg - static_cast<float>(gi);
  const float db = fb - static_cast<float>(bi);

  const size_t sr = 3, sg = static_cast<size_t>(n) * 3, sb = static_cast<size_t>(n) * n * 3;
  const float* c000 = lut->data.data() + bi * sb + gi * sg + ri * sr;
  const float* c100 = c000 + sr;
  const float* c010 = c000 + sg;
  const float* c001 = c000 + sb;
  const float* c110 = c000 + sr + sg;
  const float* c101 = c000 + sr + sb;
  const float* c011 = c000 + sg + sb;
  const float* c111 = c000 + sr + sg + sb;

  // Four corners and their weights of the tetrahedron that holds the point.
  const float *p0 = c000, *p1, *p2, *p3 = c111;
  float w0, w1, w2, w3;
  if (dr >= dg && dg >= db) {
    p1 = c100, p2 = c110;
    w0 = 1 - dr, w1 = dr - dg, w2 = dg - db, w3 = db;
  } else if (dr >= db && db > dg) {
    p1 = c100, p2 = c101;
    w0 = 1 - dr, w1 = dr - db, w2 = db - dg, w3 = dg;
  } else if (db > dr && dr >= dg) {
    p1 = c001, p2 = c101;
    w0 = 1 - db, w1 = db - dr, w2 = dr - dg, w3 = dg;
  } else if (dg > dr && dr >= db) {
    p1 = c010, p2 = c110;
    w0 = 1 - dg, w1 = dg - dr, w2 = dr - db, w3 = db;
  } else if (dg >= db && db > dr) {
    p1 = c010, p2 = c011;
    w0 = 1 - dg, w1 = dg - db, w2 = db - dr, w3 = dr;
  } else {
    p1 = c001, p2 = c011;
    w0 = 1 - db, w1 = db - dg, w2 = dg - dr, w3 = dr;
  }
  float out[3];
  for (int k = 0; k < 3; ++k) {
    out[k] = Clamp01(p0[k] * w0 + p1[k] * w1 + p2[k] * w2 + p3[k] * w3);
  }
  return {out[0], out[1], out[2]};
}

void ensureTalvexLutLoaded() {
  std::call_once(gLoadOnce, [] { gLut = ParseTalvexLut(embeddedTalvexLut()); });
}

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
