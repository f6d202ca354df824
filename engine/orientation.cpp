/*
 * Applies a picture's EXIF orientation to its pixels and blends transparency into a white
 * background. The turn works backwards: InverseMap says which source pixel fills a destination
 * pixel, and applyOrientationRGBA turns that into two index steps while it walks the destination
 * in blocks of rows. Both public functions split their work through ParallelRows, and a task
 * writes only the rows of its own range, so no lock is needed.
 */
#include "engine/orientation.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"

namespace engine {
namespace {

// Source position of destination pixel (dx, dy): x = ax*dx + bx*dy + cx, y = ay*dx + by*dy + cy.
struct Map {
  int ax, bx, cx, ay, by, cy;
};

// The caller has already ruled out values outside 2 to 8, so the default case stands for 8 alone.
// With orientation 6 on a 4x3 picture, destination (2, 0) reads x = 0, y = -2 + 2 = 0: the
// source's top left lands at the top right.
Map InverseMap(int orientation, int w, int h) {
  switch (orientation) {
    case 2:
      return {-1, 0, w - 1, 0, 1, 0};
    case 3:
      return {-1, 0, w - 1, 0, -1, h - 1};
    case 4:
      return {1, 0, 0, 0, -1, h - 1};
    case 5:
      return {0, 1, 0, 1, 0, 0};
    case 6:
      return {0, 1, 0, -1, 0, h - 1};
    case 7:
      return {0, -1, w - 1, -1, 0, h - 1};
    default:
      return {0, -1, w - 1, 1, 0, 0};  // 8
  }
}

}  // namespace

Image applyOrientationRGBA(Image src, int orientation) {
  if (orientation < 2 || orientation > 8 || src.empty()) return src;
  const int w = src.width;
  const int h = src.height;
  const bool swap = orientation >= 5;
  Image dst(swap ? h : w, swap ? w : h);
  const Map m = InverseMap(orientation, w, h);
  const auto* s = reinterpret_cast<const std::uint32_t*>(src.pixels.data());
  auto* d = reinterpret_cast<std::uint32_t*>(dst.pixels.data());
  // Going one destination pixel right or down shifts the source index by a constant, as source
  // rows lie w pixels apart. For orientation 6 and w = 4 the steps are -4 and 1.
  const std::ptrdiff_t stepDx = m.ax + static_cast<std::ptrdiff_t>(m.ay) * w;
  const std::ptrdiff_t stepDy = m.bx + static_cast<std::ptrdiff_t>(m.by) * w;
  const std::uint32_t opaque = 0xFF000000u;  // alpha byte on a little-endian machine
  const int dw = dst.width;
  const int dh = dst.height;
  constexpr int kBlock = 32;
  const int blocks = (dh + kBlock - 1) / kBlock;
  // Blocks of destination rows: along a block column the source is read contiguously when the
  // picture is transposed, so both sides stay in cache.
  ParallelRows(
      blocks,
      [&](int b0, int b1) {
        for (int b = b0; b < b1; ++b) {
          const int dy0 = b * kBlock;
          const int dy1 = std::min(dh, dy0 + kBlock);
          const std::ptrdiff_t origin = m.cx + static_cast<std::ptrdiff_t>(m.cy) * w;
          if (!swap) {
            for (int dy = dy0; dy < dy1; ++dy) {
              std::ptrdiff_t at = origin + stepDy * dy;
              std::uint32_t* dp = d + static_cast<std::ptrdiff_t>(dy) * dw;
              for (int dx = 0; dx < dw; ++dx, at += stepDx) dp[dx] = s[at] | opaque;
            }
          } else {
            for (int dx = 0; dx < dw; ++dx) {
              std::ptrdiff_t at = origin + stepDx * dx + stepDy * dy0;
              std::ptrdiff_t to = static_cast<std::ptrdiff_t>(dy0) * dw + dx;
              for (int dy = dy0; dy < dy1; ++dy, at += stepDy, to += dw) d[to] = s[at] | opaque;
            }
          }
        }
      },
      1);
  return dst;
}

Image flattenWhiteRGBA(Image src) {
  ParallelRows(src.height, [&src](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::uint8_t* p = src.row(y);
      for (int x = 0; x < src.width; ++x, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) {
          // Adding 127 rounds to nearest: value 100 at alpha 128 gives (12800 + 32385 + 127) / 255
          // = 177, and alpha 0 gives 255.
          p[c] = static_cast<std::uint8_t>((p[c] * a + 255u * (255u - a) + 127u) / 255u);
        }
        p[3] = 255;
      }
    }
  });
  return src;
}

}  // namespace engine
