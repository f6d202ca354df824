/*
 * Computes box means of float planes with running sums: a horizontal pass into a scratch plane,
 * then a vertical pass over that plane through ColumnMean. Work is split into blocks of rows, then
 * blocks of columns, each writing its own part of the output. The two-pass blur runs this pair
 * twice with a smaller radius.
 */
#include "engine/blur.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"

namespace engine {
namespace {

// Rows a task of a horizontal pass takes at once.
constexpr int kRowGrain = 16;

// Running means along K rows at once: the rows' sums are independent chains, so they overlap
// in the processor instead of waiting on each other. Each row's additions are in the same order
// as for one row alone.
template <int K>
void RowMeans(const float* const* src, float* const* dst, int n, int r, float inv) {
  const int last = n - 1;
  float sum[K];
  // Seeds the window of x = 0: the first sample counts for itself and for the r places left of it.
  // With r = 2 and the row 1 2 3 4, this gives 3, and the loop adds 2 and 3: sum 8, mean 1.6.
  for (int k = 0; k < K; ++k) sum[k] = static_cast<float>(r + 1) * src[k][0];
  for (int i = 1; i <= r; ++i) {
    const int at = std::min(i, last);
    for (int k = 0; k < K; ++k) sum[k] += src[k][at];
  }
  for (int k = 0; k < K; ++k) dst[k][0] = sum[k] * inv;
  for (int x = 1; x < n; ++x) {
    // One sample enters on the right and one leaves on the left, both clamped to the row. In the
    // same example x = 1 adds 4 and drops 1: sum 11, mean 2.2.
    const int add = std::min(x + r, last);
    const int sub = std::max(x - r - 1, 0);
    for (int k = 0; k < K; ++k) {
      sum[k] += src[k][add];
      sum[k] -= src[k][sub];
      dst[k][x] = sum[k] * inv;
    }
  }
}

}  // namespace

int TwoPassRadius(int radius) {
  // Radius 4 gives 2.8, rounded to 3; the lower bound of 1 keeps the pass a real blur.
  return std::max(1, static_cast<int>(std::lround(0.7 * radius)));
}

void BoxMeanRows(const float* src, float* dst, int w, int y0, int y1, int radius) {
  const float inv = 1.0f / static_cast<float>(2 * radius + 1);
  const auto row = [w](auto* p, int y) { return p + static_cast<std::size_t>(y) * w; };
  int y = y0;
  // Ten rows go as two groups of four, then two single rows.
  for (; y + 4 <= y1; y += 4) {
    const float* s[4] = {row(src, y), row(src, y + 1), row(src, y + 2), row(src, y + 3)};
    float* d[4] = {row(dst, y), row(dst, y + 1), row(dst, y + 2), row(dst, y + 3)};
    RowMeans<4>(s, d, w, radius, inv);
  }
  for (; y < y1; ++y) {
    const float* s[1] = {row(src, y)};
    float* d[1] = {row(dst, y)};
    RowMeans<1>(s, d, w, radius, inv);
  }
}

void BoxMeanRowsParallel(const float* src, float* dst, int w, int h, int radius) {
  ParallelChunks(h, kRowGrain, [&](int y0, int y1) { BoxMeanRows(src, dst, w, y0, y1, radius); });
}

void BoxBlurSinglePassInto(std::span<const float> plane, int w, int h, int radius,
                           std::span<float> out, std::span<float> scratch) {
  if (w <= 0 || h <= 0) return;
  if (radius <= 0) {
    std::copy(plane.begin(), plane.begin() + static_cast<size_t>(w) * h, out.begin());
    return;
  }
  // Must be complete before the columns start, as each output row reads scratch rows up to radius
  // below it.
  BoxMeanRowsParallel(plane.data(), scratch.data(), w, h, radius);
  const ColumnMean col(scratch.data(), w, h, radius);
  ParallelChunks(w, kColumnGrain, [&](int x0, int x1) {
    const int cols = x1 - x0;
    // Holds one chunk's running sums, so a chunk may not be wider than kColumnGrain.
    float sums[kColumnGrain];
    col.Start(x0, cols, sums, out.data() + x0);
    for (int y = 1; y < h; ++y) {
      col.Next(y, x0, cols, sums, out.data() + static_cast<size_t>(y) * w + x0);
    }
  });
}

void BoxBlurTwoPassInto(std::span<const float> plane, int w, int h, int radius,
                        std::span<float> out, std::span<float> scratch, std::span<float> scratch2) {
  if (w <= 0 || h <= 0) return;
  if (radius < 1) {
    std::copy(plane.begin(), plane.begin() + static_cast<size_t>(w) * h, out.begin());
    return;
  }
  const int r = TwoPassRadius(radius);
  // scratch2 carries the first blur's result into the second, while scratch serves both horizontal
  // passes.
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
