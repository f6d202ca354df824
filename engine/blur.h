#pragma once
// Separable box blurs on float planes (w × h values, row after row): the enhancement's local
// averages. A pass costs the same whatever the radius.

#include <span>
#include <vector>

namespace engine {

// Horizontal then vertical running mean over 2r + 1 samples, edges clamped to the nearest
// sample. radius 0 gives a copy. The input is not changed.
std::vector<float> boxBlurSinglePassF(std::span<const float> plane, int w, int h, int radius);

// Two one-pass blurs with r = max(1, round(0.7 × radius)), close to a Gaussian; radius < 1
// gives a copy.
std::vector<float> boxBlurTwoPassF(std::span<const float> plane, int w, int h, int radius);

// The same into planes the caller owns (each w × h, none aliasing `plane` or each other), so a
// pipeline can reuse its buffers.
void BoxBlurSinglePassInto(std::span<const float> plane, int w, int h, int radius,
                           std::span<float> out, std::span<float> scratch);
void BoxBlurTwoPassInto(std::span<const float> plane, int w, int h, int radius,
                        std::span<float> out, std::span<float> scratch, std::span<float> scratch2);

}  // namespace engine
