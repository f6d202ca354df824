/*
 * Checks box blurs on planes of floats, one value per pixel, row after row. Hand-computed planes
 * pin down the one-pass blur, which then serves as the reference for the two-pass one. A last test
 * compares pooled and serial runs of both bit for bit.
 */
#include "engine/blur.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/parallel.h"

namespace engine {
namespace {

// The generator is seeded by the caller, so a test gets the same plane on each run. The size is
// multiplied as size_t, not int.
std::vector<float> RandomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  std::vector<float> p(static_cast<size_t>(w) * h);
  for (float& v : p) v = d(rng);
  return p;
}

TEST(BoxBlurSinglePass, GivesTheRunningMeanWithClampedEdges) {
  struct Case {
    std::string name;
    std::vector<float> plane;
    int w, h, r;
    std::vector<float> want;
  };
  // Samples outside the plane repeat the edge one: in the first case pixel 0 averages 1, 1, 0 and
  // gives 2/3. With radius 3 on {1, 2}, pixel 0 averages four 1s and three 2s, 10/7.
  const Case cases[] = {
      {"edge sample counted twice", {1, 0, 0, 0, 0}, 5, 1, 1, {2 / 3.f, 1 / 3.f, 0, 0, 0}},
      {"wider window", {1, 2, 3, 4}, 4, 1, 2, {8 / 5.f, 11 / 5.f, 14 / 5.f, 17 / 5.f}},
      {"radius beyond the plane", {1, 2}, 2, 1, 3, {10 / 7.f, 11 / 7.f}},
      {"centre spread over 3 x 3",
       {0, 0, 0, 0, 9, 0, 0, 0, 0},
       3,
       3,
       1,
       {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"vertical only", {3, 0, 0}, 1, 3, 1, {2, 1, 0}},
      {"radius 0 copies", {0.25f, 0.5f, 0.75f}, 3, 1, 0, {0.25f, 0.5f, 0.75f}},
      {"constant stays", std::vector<float>(35, 0.3f), 7, 5, 2, std::vector<float>(35, 0.3f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> before = c.plane;
    std::vector<float> got = boxBlurSinglePassF(c.plane, c.w, c.h, c.r);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6) << "at " << i;
    EXPECT_EQ(c.plane, before);
  }
}

TEST(BoxBlurTwoPass, BlursTwiceWithSevenTenthsOfTheRadius) {
  const int w = 40, h = 30;
  const std::vector<float> p = RandomPlane(w, h, 7);
  struct Case {
    int radius;
    int inner;  // the one-pass radius used twice; -1 for a plain copy
  };
  // The inner radius is 0.7 of the radius, rounded to nearest: 8 gives 5.6, so 6, and 1 gives 0.7,
  // so 1. Zero and negative radii return the plane unchanged.
  for (const Case c : {Case{8, 6}, Case{3, 2}, Case{2, 1}, Case{1, 1}, Case{0, -1}, Case{-4, -1}}) {
    SCOPED_TRACE(c.radius);
    std::vector<float> want = p;
    if (c.inner >= 0) {
      want = boxBlurSinglePassF(boxBlurSinglePassF(p, w, h, c.inner), w, h, c.inner);
    }
    EXPECT_EQ(boxBlurTwoPassF(p, w, h, c.radius), want);
  }
}

TEST(BoxBlur, GivesTheSameBitsOnThePoolAndSerially) {
  const int w = 301, h = 203;
  const std::vector<float> p = RandomPlane(w, h, 11);
  std::vector<float> pooled1 = boxBlurSinglePassF(p, w, h, 5);
  std::vector<float> pooled2 = boxBlurTwoPassF(p, w, h, 17);
  // Both pooled results must exist before this object does, since it affects the calls made while
  // it lives.
  SerialPixelWorkScope serial;
  EXPECT_EQ(boxBlurSinglePassF(p, w, h, 5), pooled1);
  EXPECT_EQ(boxBlurTwoPassF(p, w, h, 17), pooled2);
}

}  // namespace
}  // namespace engine
