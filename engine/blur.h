#pragma once
// Separable box blurs on float planes (w × h values, row after row): the enhancement's local
// averages. A pass costs the same whatever the radius.

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

namespace engine {

// Horizontal then vertical running mean over 2r + 1 samples, edges clamped to the nearest
// sample. radius 0 gives a copy. The input is not changed.
std::vector<float> boxBlurSinglePassF(std::span<const float> plane, int w, int h, int radius);

// Two one-pass blurs with r = max(1, round(0.7 × radius)), close to a Gaussian; radius < 1
// gives a copy.
std::vector<float> boxBlurTwoPassF(std::span<const float> plane, int w, int h, int radius);

// The one-pass radius used by boxBlurTwoPassF.
int TwoPassRadius(int radius);

// The same into planes the caller owns (each w × h, none aliasing `plane` or each other), so a
// pipeline can reuse its buffers.
void BoxBlurSinglePassInto(std::span<const float> plane, int w, int h, int radius,
                           std::span<float> out, std::span<float> scratch);
void BoxBlurTwoPassInto(std::span<const float> plane, int w, int h, int radius,
                        std::span<float> out, std::span<float> scratch, std::span<float> scratch2);

// Building blocks for pipelines that fuse a blur with the per-pixel work after it. Every blur
// above is made of these, so fused and plain blurs give the same bits.

// The horizontal pass over rows [y0, y1) of `src` into `dst` (radius ≥ 1).
void BoxMeanRows(const float* src, float* dst, int w, int y0, int y1, int radius);
// The horizontal pass over the whole plane, rows spread over the pixel pool.
void BoxMeanRowsParallel(const float* src, float* dst, int w, int h, int radius);

// The vertical running mean down the columns [x0, x0 + cols) of a w × h plane, one row at a
// time from the top: Start gives row 0, each Next the following row. `sums` (cols floats) holds
// the running sums between calls; `out` receives the row's means.
struct ColumnMean {
  const float* plane;
  int w, h, radius;
  float inv;  // 1 / (2 radius + 1)

  ColumnMean(const float* p, int width, int height, int r)
      : plane(p), w(width), h(height), radius(r), inv(1.0f / static_cast<float>(2 * r + 1)) {}

  const float* Row(int y, int x0) const { return plane + static_cast<std::size_t>(y) * w + x0; }

  void Start(int x0, int cols, float* __restrict sums, float* __restrict out) const {
    const int last = h - 1;
    const float* first = Row(0, x0);
    const float lead = static_cast<float>(radius + 1);
    for (int c = 0; c < cols; ++c) sums[c] = lead * first[c];
    for (int i = 1; i <= radius; ++i) {
      const float* add = Row(std::min(i, last), x0);
      for (int c = 0; c < cols; ++c) sums[c] += add[c];
    }
    for (int c = 0; c < cols; ++c) out[c] = sums[c] * inv;
  }

  void Next(int y, int x0, int cols, float* __restrict sums, float* __restrict out) const {
    const int last = h - 1;
    const float* __restrict add = Row(std::min(y + radius, last), x0);
    const float* __restrict sub = Row(std::max(y - radius - 1, 0), x0);
    for (int c = 0; c < cols; ++c) {
      float s = sums[c] + add[c];
      s -= sub[c];
      sums[c] = s;
      out[c] = s * inv;
    }
  }
};

// Columns a task of a vertical pass takes at once.
inline constexpr int kColumnGrain = 64;

}  // namespace engine
