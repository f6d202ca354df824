#pragma once
// sin(π c) for many values at once, computed in double precision and rounded to float: the same
// floats as static_cast<float>(std::sin(π × double(c))), about ten times faster.

namespace engine {

// out[i] = float(sin(π × double(c[i]))) for c[i] in −1..1 (other values go to libm). out may be c.
void SinPiRow(const float* c, float* out, int n);

}  // namespace engine
