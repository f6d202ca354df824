/*
 * Resamples in two separable passes. BuildAxis works out, for one axis, which source samples an
 * output position reads and with what weights; ScaleCatmullRom builds one such table per axis and
 * applies the vertical one, then the horizontal one, to every output row. The functions that take
 * a target side only choose the new size, or return a copy when the image would not shrink.
 */
#include "engine/resize.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/parallel.h"

namespace engine {
namespace {

int RoundHalfAway(double v) {
  return static_cast<int>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// Keys cubic with B = 0, C = 0.5 (Catmull-Rom), support 2.
double CatmullRom(double x) {
  // The curve is even, so the sign of the distance does not matter: 0 gives 1, 0.5 gives 0.5625, 1
  // gives 0 and 1.5 gives -0.0625. The negative part is why ToByte has to clamp.
  x = std::fabs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// For every output position along one axis: the first source index and the normalised
// weights of the source samples it reads (taps weights per position, zero padded).
struct AxisWeights {
  int taps = 0;
  std::vector<int> first;
  std::vector<float> weights;
};

// Both lengths must be at least 1; ScaleCatmullRom checks this. Halving 4000 samples to 2000 gives
// factor 0.5, stretch 2, support 4 and 10 taps.
AxisWeights BuildAxis(int srcLen, int dstLen) {
  AxisWeights a;
  const double factor = static_cast<double>(dstLen) / srcLen;
  // On reduction the kernel is stretched over 1/factor source samples per output sample.
  const double stretch = std::max(1.0 / factor, 1.0);
  const double support = 2.0 * stretch;
  const double scale = 1.0 / stretch;
  // Two spare slots cover the rounding of the window ends; the cap at srcLen lets a full window
  // fit in the row.
  a.taps = std::min(srcLen, static_cast<int>(std::ceil(2.0 * support)) + 2);
  a.first.resize(static_cast<size_t>(dstLen));
  a.weights.assign(static_cast<size_t>(dstLen) * a.taps, 0.0f);
  std::vector<double> w(static_cast<size_t>(a.taps));
  for (int i = 0; i < dstLen; ++i) {
    // Sample j has its centre at j + 0.5, so centres are mapped, not indices: when halving, output
    // 0 lands at source 1.0.
    const double center = (i + 0.5) / factor;
    int start = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    int stop = std::min(srcLen, static_cast<int>(std::floor(center + support + 0.5)));
    if (stop <= start) {  // degenerate: take the nearest sample
      start = std::clamp(static_cast<int>(center), 0, srcLen - 1);
      stop = start + 1;
    }
    stop = std::min(stop, start + a.taps);
    double sum = 0.0;
    for (int j = start; j < stop; ++j) {
      w[static_cast<size_t>(j - start)] = CatmullRom(scale * (j - center + 0.5));
      sum += w[static_cast<size_t>(j - start)];
    }
    a.first[static_cast<size_t>(i)] = start;
    float* out = &a.weights[static_cast<size_t>(i) * a.taps];
    if (sum == 0.0) {
      out[0] = 1.0f;
      continue;
    }
    // Dividing by the sum keeps a flat colour flat, also at the borders where part of the kernel
    // is cut off.
    for (int j = start; j < stop; ++j) {
      out[j - start] = static_cast<float>(w[static_cast<size_t>(j - start)] / sum);
    }
  }
  // A window near the end may start late: shift it so every read stays inside the row.
  for (int i = 0; i < dstLen; ++i) {
    int& start = a.first[static_cast<size_t>(i)];
    const int over = start + a.taps - srcLen;
    if (over > 0) {
      float* out = &a.weights[static_cast<size_t>(i) * a.taps];
      // In the halving example the last window starts at 3995 and runs over by 5, so it moves to
      // 3990 and its weights move 5 slots right. Only zero padding drops off, since a window stops
      // at srcLen.
      const int shift = std::min(over, start);
      std::copy_backward(out, out + a.taps - shift, out + a.taps);
      std::fill(out, out + shift, 0.0f);
      start -= shift;
    }
  }
  return a;
}

// Clamps before the cast, because converting an out-of-range float to a byte is undefined.
inline std::uint8_t ToByte(float v) {
  v += 0.5f;
  if (v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

}  // namespace

Image cloneRGBA(const Image& src) {
  if (src.empty()) return Image();
  return src;
}

Image toRGBA(const Image& src) {
  return cloneRGBA(src);
}

std::pair<int, int> ResizeMaxSideDims(int width, int height, int maxSide) {
  const int limit = std::max(maxSide, 16);
  // Also catches a 0 x 0 source, so the divisions below never see zero.
  if (limit >= std::max(width, height)) return {width, height};
  if (height > width) {
    return {std::max(1, RoundHalfAway(static_cast<double>(width) * limit / height)), limit};
  }
  // 6000 x 4000 at limit 2000 becomes 2000 x 1333; the minimum of 1 keeps a very thin image from
  // vanishing.
  return {limit, std::max(1, RoundHalfAway(static_cast<double>(height) * limit / width))};
}

Image ResizeMaxSide(const Image& src, int maxSide) {
  auto [w, h] = ResizeMaxSideDims(src.width, src.height, maxSide);
  if (w == src.width && h == src.height) return toRGBA(src);
  return ScaleCatmullRom(src, w, h);
}

Image ResizeProvino(const Image& src, int targetPx, std::string_view resizeMode) {
  const int target = std::max(targetPx, 64);
  const std::string mode = base::AsciiLower(base::Trim(resizeMode));
  // Only the named side is held to the target, so the other may exceed it: 3000 x 4500 at width
  // 1000 gives 1000 x 1500.
  if (mode == "width") {
    if (target >= src.width) return toRGBA(src);
    return ScaleCatmullRom(
        src, target,
        std::max(1, RoundHalfAway(static_cast<double>(src.height) * target / src.width)));
  }
  if (mode == "height") {
    if (target >= src.height) return toRGBA(src);
    return ScaleCatmullRom(
        src, std::max(1, RoundHalfAway(static_cast<double>(src.width) * target / src.height)),
        target);
  }
  return ResizeMaxSide(src, target);
}

Image ScaleCatmullRom(const Image& src, int width, int height) {
  if (src.empty() || width < 1 || height < 1) return Image();
  Image dst(width, height);
  const AxisWeights xs = BuildAxis(src.width, width);
  const AxisWeights ys = BuildAxis(src.height, height);
  const int srcRowLen = src.width * 4;
  // Each output row: first the vertical taps into one float row of source width, then the
  // horizontal taps from it. Rows are independent, so they split across the pool.
  ParallelRows(
      height,
      [&](int y0, int y1) {
        std::vector<float> acc(static_cast<size_t>(srcRowLen));
        for (int y = y0; y < y1; ++y) {
          // The taps below add into this row, so the previous row's sums must go first.
          std::fill(acc.begin(), acc.end(), 0.0f);
          const int sy = ys.first[static_cast<size_t>(y)];
          const float* wy = &ys.weights[static_cast<size_t>(y) * ys.taps];
          float* a = acc.data();
          for (int k = 0; k < ys.taps; ++k) {
            const float w = wy[k];
            if (w == 0.0f) continue;
            const std::uint8_t* s = src.row(sy + k);
            for (int i = 0; i < srcRowLen; ++i) a[i] += w * static_cast<float>(s[i]);
          }
          std::uint8_t* out = dst.row(y);
          for (int x = 0; x < width; ++x) {
            const float* wx = &xs.weights[static_cast<size_t>(x) * xs.taps];
            const float* p = a + static_cast<size_t>(xs.first[static_cast<size_t>(x)]) * 4;
            float r = 0, g = 0, b = 0, al = 0;
            for (int k = 0; k < xs.taps; ++k) {
              const float w = wx[k];
              r += w * p[4 * k];
              g += w * p[4 * k + 1];
              b += w * p[4 * k + 2];
              al += w * p[4 * k + 3];
            }
            // Values are rounded to bytes only here; the vertical sums keep their fractions.
            out[4 * x] = ToByte(r);
            out[4 * x + 1] = ToByte(g);
            out[4 * x + 2] = ToByte(b);
            out[4 * x + 3] = ToByte(al);
          }
        }
      },
      8);
  return dst;
}

}  // namespace engine
