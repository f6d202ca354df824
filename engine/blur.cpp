#include "engine/blur.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"

namespace engine {
namespace {

// One running mean along a line of n samples read at src[i * step], written at dst[i * step].
// The accumulation order is fixed so results are the same serial or parallel.
void RunningMean(const float* src, float* dst, int n, size_t step, int r, float inv) {
  const int last = n - 1;
  float sum = static_cast<float>(r + 1) * src[0];
  for (int i = 1; i <= r; ++i) sum += src[static_cast<size_t>(std::min(i, last)) * step];
  dst[0] = sum * inv;
  for (int x = 1; x < n; ++x) {
    sum += src[static_cast<size_t>(std::min(x + r, last)) * step];
    sum -= src[static_cast<size_t>(std::max(x - r - 1, 0)) * step];
    dst[static_cast<size_t>(x) * step] = sum * inv;
  }
}

}  // namespace

std::vector<float> boxBlurSinglePassF(std::span<const float> plane, int w, int h, int radius) {
  if (radius <= 0 || w <= 0 || h <= 0) return std::vector<float>(plane.begin(), plane.end());
  std::vector<float> out(static_cast<size_t>(w) * h);
  const float inv = 1.0f / static_cast<float>(2 * radius + 1);
  std::vector<float> tmp(static_cast<size_t>(w) * h);
  ParallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      size_t at = static_cast<size_t>(y) * w;
      RunningMean(plane.data() + at, tmp.data() + at, w, 1, radius, inv);
    }
  });
  // Vertical pass over column strips, walking down the rows so reads stay sequential.
  ParallelRows(
      w,
      [&](int x0, int x1) {
        const int cols = x1 - x0;
        const int last = h - 1;
        std::vector<float> sum(cols);
        const auto at = [&](int y, int x) { return static_cast<size_t>(y) * w + x; };
        for (int c = 0; c < cols; ++c) {
          const int x = x0 + c;
          float s = static_cast<float>(radius + 1) * tmp[at(0, x)];
          for (int i = 1; i <= radius; ++i) s += tmp[at(std::min(i, last), x)];
          sum[c] = s;
          out[at(0, x)] = s * inv;
        }
        for (int y = 1; y < h; ++y) {
          const float* add = tmp.data() + at(std::min(y + radius, last), x0);
          const float* sub = tmp.data() + at(std::max(y - radius - 1, 0), x0);
          float* dst = out.data() + at(y, x0);
          for (int c = 0; c < cols; ++c) {
            sum[c] += add[c];
            sum[c] -= sub[c];
            dst[c] = sum[c] * inv;
          }
        }
      },
      64);
  return out;
}

std::vector<float> boxBlurTwoPassF(std::span<const float> plane, int w, int h, int radius) {
  if (radius < 1) return std::vector<float>(plane.begin(), plane.end());
  const int r = std::max(1, static_cast<int>(std::lround(0.7 * radius)));
  std::vector<float> once = boxBlurSinglePassF(plane, w, h, r);
  return boxBlurSinglePassF(once, w, h, r);
}

}  // namespace engine
