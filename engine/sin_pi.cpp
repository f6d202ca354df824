#include "engine/sin_pi.h"

#include "engine/select_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace engine {
namespace {

constexpr double kPi = std::numbers::pi;
// π − kPi, so that π − x is (kPi − x) + kPiLow to double precision.
constexpr double kPiLow = 1.2246467991473532e-16;
// Relative bound on the polynomial's error, far above its real error (a few units in the last
// place of a double) and far below the spacing of floats (2^-24).
constexpr double kGuard = 0x1p-40;

constexpr int kBlock = 256;

// Taylor coefficients of sin: (−1)^k ÷ (2k + 1)!, k = 1..10. On 0..π/2 the first omitted term
// is below 2e-18.
constexpr double kS[10] = {
    -1.0 / 6,
    1.0 / 120,
    -1.0 / 5040,
    1.0 / 362880,
    -1.0 / 39916800,
    1.0 / 6227020800,
    -1.0 / 1307674368000,
    1.0 / 355687428096000,
    -1.0 / 121645100408832000,
    1.0 / 51090942171709440000.0,
};

}  // namespace

KORVANE_PIXEL_KERNEL void SinPiRow(const float* c, float* out, int n) {
  for (int at = 0; at < n; at += kBlock) {
    const int m = std::min(kBlock, n - at);
    std::uint8_t unsure[kBlock];
    const float* in = c + at;
    float result[kBlock];
    // A plain loop the compiler vectorises: fold to 0..π/2, polynomial, and a flag where the
    // value lies so close to the midpoint between two floats that libm might round otherwise.
    for (int i = 0; i < m; ++i) {
      const double x = kPi * static_cast<double>(in[i]);
      const double a = std::fabs(x);
      const double folded = (kPi - a) + kPiLow;
      const double t = std::min(a, folded);  // folded is the smaller exactly above π/2
      const double t2 = t * t;
      double p = kS[9] * t2 + kS[8];
      p = p * t2 + kS[7];
      p = p * t2 + kS[6];
      p = p * t2 + kS[5];
      p = p * t2 + kS[4];
      p = p * t2 + kS[3];
      p = p * t2 + kS[2];
      p = p * t2 + kS[1];
      p = p * t2 + kS[0];
      const double s = t + t * (t2 * p);
      const double v = std::copysign(s, x);
      const double margin = s * kGuard;
      const double below = v - margin, above = v + margin;
      const float lo = static_cast<float>(below);
      const float hi = static_cast<float>(above);
      result[i] = static_cast<float>(v);
      const bool inRange = (in[i] >= -1.0f) & (in[i] <= 1.0f);
      unsure[i] = (lo != hi) | !inRange;
    }
    for (int i = 0; i < m; ++i) {
      out[at + i] =
          unsure[i] ? static_cast<float>(std::sin(kPi * static_cast<double>(in[i]))) : result[i];
    }
  }
}

}  // namespace engine
