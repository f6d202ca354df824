/*
 * Interpolates a colour in a three-dimensional table from four corners of the cell around it,
 * choosing the corners by the order of the three fractions.
 */
#include "engine/tests/reference_lookup.h"

#include <algorithm>
#include <cmath>

#include "engine/pixel_math.h"

namespace engine {

// Tetrahedral lookup, the six cases tested in order.
RgbF ReferenceLookup(const TalvexLut* lut, float r, float g, float b) {
  r = Clamp01(r), g = Clamp01(g), b = Clamp01(b);
  // Returns the clamped input unchanged. It also ensures n is at least 2 below, so the upper bound
  // n - 2 is not negative.
  if (lut == nullptr || lut->data.empty() || lut->size <= 1) return {r, g, b};
  const int n = lut->size;
  const float fr = r * (n - 1), fg = g * (n - 1), fb = b * (n - 1);
  // Stopping at n - 2 keeps the +1 corners inside the table. With n = 17 and r = 1, fr is 16, ri
  // is 15 and dr is 1, which selects the far corner exactly.
  const int ri = std::clamp(static_cast<int>(std::floor(fr)), 0, n - 2);
  const int gi = std::clamp(static_cast<int>(std::floor(fg)), 0, n - 2);
  const int bi = std::clamp(static_cast<int>(std::floor(fb)), 0, n - 2);
  const float dr = fr - ri, dg = fg - gi, db = fb - bi;
  const auto c = [&](int x, int y, int z, int k) {
    // Red varies fastest, then green, then blue, with three floats per node.
    return lut->data[((static_cast<size_t>(bi + z) * n + (gi + y)) * n + (ri + x)) * 3 + k];
  };
  float out[3];
  for (int k = 0; k < 3; ++k) {
    float v;
    // Corners are walked from (0,0,0) to (1,1,1), largest fraction first, and the weights sum to
    // 1: fractions 0.5, 0.25 and 0.125 give 0.5, 0.25, 0.125 and 0.125.
    if (dr >= dg && dg >= db) {
      v = c(0, 0, 0, k) * (1 - dr) + c(1, 0, 0, k) * (dr - dg) + c(1, 1, 0, k) * (dg - db) +
          c(1, 1, 1, k) * db;
    } else if (dr >= db && db > dg) {
      v = c(0, 0, 0, k) * (1 - dr) + c(1, 0, 0, k) * (dr - db) + c(1, 0, 1, k) * (db - dg) +
          c(1, 1, 1, k) * dg;
    } else if (db > dr && dr >= dg) {
      v = c(0, 0, 0, k) * (1 - db) + c(0, 0, 1, k) * (db - dr) + c(1, 0, 1, k) * (dr - dg) +
          c(1, 1, 1, k) * dg;
    } else if (dg > dr && dr >= db) {
      v = c(0, 0, 0, k) * (1 - dg) + c(0, 1, 0, k) * (dg - dr) + c(1, 1, 0, k) * (dr - db) +
          c(1, 1, 1, k) * db;
    } else if (dg >= db && db > dr) {
      v = c(0, 0, 0, k) * (1 - dg) + c(0, 1, 0, k) * (dg - db) + c(0, 1, 1, k) * (db - dr) +
          c(1, 1, 1, k) * dr;
    } else {
      v = c(0, 0, 0, k) * (1 - db) + c(0, 0, 1, k) * (db - dg) + c(0, 1, 1, k) * (dg - dr) +
          c(1, 1, 1, k) * dr;
    }
    out[k] = Clamp01(v);
  }
  return {out[0], out[1], out[2]};
}

}  // namespace engine
