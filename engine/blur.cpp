#include "engine/blur.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"

namespace engine {
namespace {

// One running mean along a row of n samples. The accumulation order is fixed (and the same as
// the column pass below) so results are identical serial or parallel.
void RowMean(const float* src, float* dst, int n, int r, float inv) {
  const int last = n - 1;
  float sum = static_cast<float>(r + 1) * src[0];
  for (int i = 1; i <= r; ++i) sum += src[std::min(i, last)];
  dst[0] = sum * inv;
  for (int x = 1; x < n; ++x) {
    sum += src[std::min(x + r, last)];
    sum -= src[std::max(x - r - 1, 0)];
    dst[x] = sum * inv;
  }
}

int TwoPassRadius(int radius) {
  return std::max(1, static_cast<int>(std::lround(0.7 * radius)));
}

}  // namespace

void BoxBlurSinglePassInto(std::span<const float> plane, int w, int h, int radius,
                           std::span<float> out, std::span<float> scratch) {
  if (w <= 0 || h <= 0) return;
  if (radius <= 0) {
    std::copy(plane.begin(), plane.begin() + static_cast<size_t>(w) * h, out.begin());
    return;
  }
  const float inv = 1.0f / static_cast<float>(2 * radius + 1);
  float* tmp = scratch.data();
  ParallelRows(h, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const size_t at = static_cast<size_t>(y) * w;
      RowMean(plane.data() + at, tmp + at, w, radius, inv);
    }
  });
  // Vertical pass over column strips, walking down the rows so reads stay sequential.
  ParallelRows(
      w,
      [&](int x0, int x1) {
        const int cols = x1 - x0;
        const int last = h - 1;
        std::vector<float> sum(cols);
        const auto row = [&](int y) { return tmp + static_cast<size_t>(y) * w + x0; };
        for (int c = 0; c < cols; ++c) {
          float s = static_cast<float>(radius + 1) * row(0)[c];
          for (int i = 1; i <= radius; ++i) s += row(std::min(i, last))[c];
          sum[c] = s;
          out[static_cast<size_t>(x0) + c] = s * inv;
        }
        for (int y = 1; y < h; ++y) {
          const float* add = row(std::min(y + radius, last));
          const float* sub = row(std::max(y - radius - 1, 0));
          float* dst = out.data() + static_cast<size_t>(y) * w + x0;
          for (int c = 0; c < cols; ++c) {
            sum[c] += add[c];
            sum[c] -= sub[c];
            dst[c] = sum[c] * inv;
          }
        }
      },
      64);
}

void BoxBlurTwoPassInto(std::span<const float> plane, int w, int h, int radius,
                        std::span<float> out, std::span<float> scratch, std::span<float> scratch2) {
  if (w <= 0 || h <= 0) return;
  if (radius < 1) {
    std::copy(plane.begin(), plane.begin() + static_cast<size_t>(w) * h, out.begin());
    return;
  }
  const int r = TwoPassRadius(radius);
  BoxBlurSinglePassInto(plane, w, h, r, scratch2, scratch);
  BoxBlurSinglePassInto(scratch2, w, h, r, out, scratch);
}

std::vector<float> boxBlurSinglePassF(std::span<const float> plane, int w, int h, int radius) {
  if (radius <= 0 || w <= 0 || h <= 0) return std::vector<float>(plane.begin(), plane.end());
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> out(n), tmp(n);
  BoxBlurSinglePassInto(plane, w, h, radius, out, tmp);
  return out;
}

std::vector<float> boxBlurTwoPassF(std::span<const float> plane, int w, int h, int radius) {
  if (radius < 1 || w <= 0 || h <= 0) return std::vector<float>(plane.begin(), plane.end());
  return boxBlurSinglePassF(boxBlurSinglePassF(plane, w, h, TwoPassRadius(radius)), w, h,
                            TwoPassRadius(radius));
}

}  // namespace engine
