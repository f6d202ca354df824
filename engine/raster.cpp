/*
 * Draws filled shapes into a byte mask by setting covered pixels to 255, without blending or
 * clearing the others. Rectangles and polygons end in FillSpan, which checks only for an empty
 * range, so callers clamp rows and columns first. fillThickLine goes through fillPolygon, while
 * annulusArcPolygon only returns an outline.
 */
#include "engine/raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace engine {
namespace {

// floor/ceil results clamped into [lo, hi]; NaN goes to lo so nothing outside the mask is
// ever addressed.
int ClampIndex(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  // Only values inside the range get this far; casting a double that int cannot hold is undefined.
  return static_cast<int>(v);
}

void FillSpan(ByteMask& mask, int y, int xBegin, int xEnd) {
  if (xBegin >= xEnd) return;
  std::uint8_t* row = mask.data.data() + static_cast<size_t>(y) * static_cast<size_t>(mask.width);
  std::fill(row + xBegin, row + xEnd, std::uint8_t{255});
}

// Crossings of one scan line: a few in the common case without allocating.
class Crossings {
 public:
  void clear() {
    n_ = 0;
    more_.clear();
  }
  // The fifth crossing copies the first four into more_, and begin() then points there, so the
  // values stay contiguous for sorting.
  void push(double x) {
    if (n_ < small_.size()) {
      small_[n_++] = x;
    } else {
      if (more_.empty()) more_.assign(small_.begin(), small_.end());
      more_.push_back(x);
      ++n_;
    }
  }
  size_t size() const { return n_; }
  double* begin() { return more_.empty() ? small_.data() : more_.data(); }
  double* end() { return begin() + n_; }

 private:
  std::array<double, 4> small_{};
  std::vector<double> more_;
  size_t n_ = 0;
};

}  // namespace

// Edges round half up and the far one is excluded: x from 1.4 to 3.5 fills columns 1 to 3.
// Reversed corners draw nothing.
void fillRect(ByteMask& mask, double x0, double y0, double x1, double y1) {
  const int xa = ClampIndex(std::floor(x0 + 0.5), 0, mask.width);
  const int xb = ClampIndex(std::floor(x1 + 0.5), 0, mask.width);
  const int ya = ClampIndex(std::floor(y0 + 0.5), 0, mask.height);
  const int yb = ClampIndex(std::floor(y1 + 0.5), 0, mask.height);
  for (int y = ya; y < yb; ++y) FillSpan(mask, y, xa, xb);
}

void fillPolygon(ByteMask& mask, std::span<const pt> points) {
  if (points.size() < 3 || mask.width <= 0 || mask.height <= 0) return;
  double ymin = points[0].y;
  double ymax = points[0].y;
  for (const pt& p : points) {
    // A degenerate shape (from a zero-sized box) would make the crossings meaningless.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  const int rowBegin = ClampIndex(std::floor(ymin - 0.5), 0, mask.height);
  const int rowEnd = ClampIndex(std::ceil(ymax + 0.5), 0, mask.height);
  const size_t n = points.size();
  Crossings xs;
  for (int py = rowBegin; py < rowEnd; ++py) {
    const double y = py + 0.5;
    xs.clear();
    size_t j = n - 1;
    for (size_t i = 0; i < n; j = i++) {
      const double xi = points[i].x, yi = points[i].y;
      const double xj = points[j].x, yj = points[j].y;
      // Each edge includes its smaller y and excludes its larger one. Where an outline passes
      // through a vertex on the scan line it is counted once, and horizontal edges are skipped, so
      // the division never meets zero.
      if ((yi <= y && y < yj) || (yj <= y && y < yi)) {
        xs.push(xi + (y - yi) * (xj - xi) / (yj - yi));
      }
    }
    if (xs.size() < 2) continue;
    std::sort(xs.begin(), xs.end());
    const double* c = xs.begin();
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Fills pixels whose centres lie between the two crossings: 1.2 and 4.5 give columns 1 to 4.
      // The bound of -1 keeps a span left of the mask empty.
      const int xa = ClampIndex(std::ceil(c[k] - 0.5), 0, mask.width);
      const int xb = ClampIndex(std::floor(c[k + 1] - 0.5), -1, mask.width - 1);
      FillSpan(mask, py, xa, xb + 1);
    }
  }
}

void fillThickLine(ByteMask& mask, double x0, double y0, double x1, double y1, double thickness) {
  const double len = std::hypot(x1 - x0, y1 - y0);
  // Negated so that a NaN length returns too.
  if (!(len >= 0.000001)) return;
  const double nx = -(y1 - y0) / len * thickness / 2;
  const double ny = (x1 - x0) / len * thickness / 2;
  const pt quad[4] = {
      {x0 + nx, y0 + ny},
      {x1 + nx, y1 + ny},
      {x1 - nx, y1 - ny},
      {x0 - nx, y0 - ny},
  };
  fillPolygon(mask, quad);
}

std::vector<pt> annulusArcPolygon(int steps, double cx, double cy, double rOut, double rIn,
                                  double degStart, double degEnd) {
  if (steps <= 0) return {};
  const size_t n = static_cast<size_t>(steps);
  std::vector<pt> out(2 * n);
  for (size_t i = 0; i < n; ++i) {
    double deg = degStart;
    if (steps >= 2) deg = degStart + (degEnd - degStart) * static_cast<double>(i) / (steps - 1);
    const double rad = deg * std::numbers::pi / 180;
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    out[i] = {cx + c * rOut, cy + s * rOut};
    // The inner arc is stored backwards, so the points run round one closed outline.
    out[2 * n - 1 - i] = {cx + c * rIn, cy + s * rIn};
  }
  return out;
}

}  // namespace engine
