#pragma once
// Geometric primitives that rasterise into 8-bit coverage masks. They only ever write 255, so
// overlapping shapes merge; every coordinate is clamped to the mask. Coordinates are in mask
// samples with y downwards: sample (x, y) covers [x, x + 1) x [y, y + 1), its centre is
// (x + 0.5, y + 0.5).

#include <cstdint>
#include <span>
#include <vector>

namespace engine {

// A coverage mask of width x height samples in row order.
struct ByteMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;

  ByteMask() = default;
  ByteMask(int w, int h)
      : width(w > 0 ? w : 0),
        height(h > 0 ? h : 0),
        data(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

  std::uint8_t at(int x, int y) const {
    return data[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

struct pt {
  double x = 0;
  double y = 0;
};

// Fills the samples whose centres lie in the rectangle, with edges rounded to whole samples.
void fillRect(ByteMask& mask, double x0, double y0, double x1, double y1);

// Even-odd scan-line fill of a closed polygon; fewer than 3 points draw nothing.
void fillPolygon(ByteMask& mask, std::span<const pt> points);

// A straight stroke with butt ends.
void fillThickLine(ByteMask& mask, double x0, double y0, double x1, double y1, double thickness);

// Outline of a ring segment (angles in degrees, 0 right, 90 down): 2 * steps points, the
// outer arc forwards and the inner arc back. Fill it with fillPolygon.
std::vector<pt> annulusArcPolygon(int steps, double cx, double cy, double rOut, double rIn,
                                  double degStart, double degEnd);

}  // namespace engine
