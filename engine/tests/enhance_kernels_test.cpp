// The building blocks the fused enhancement relies on: the batch sine, the branch-free helpers,
// the plane cache and the chunked parallel loop.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/parallel.h"
#include "engine/pixel_math.h"
#include "engine/plane_pool.h"
#include "engine/select_math.h"
#include "engine/sin_pi.h"

namespace engine {
namespace {

// Compares bit patterns, so 0.0f and -0.0f count as different although == calls them equal.
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The wanted value is the sine taken in double and rounded to float once at the end, so a batch
// result one bit off already fails.
TEST(SinPiRow, GivesTheFloatOfTheDoubleSine) {
  std::vector<float> c;
  for (int i = -200000; i <= 200000; ++i) c.push_back(static_cast<float>(i) / 200000.0f);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-1.0f, 1.0f);
  for (int i = 0; i < 200000; ++i) c.push_back(any(rng));
  // Ends, the fold at ±0.5, tiny values, and the floats next to each.
  for (float v : {1.0f, 0.5f, 0.0f, 1e-30f, 1e-7f, 0.25f, 0.75f}) {
    for (float s : {v, -v}) {
      c.push_back(s);
      // For s = 1 this is the first float above 1, so the end of the range is tested from both
      // sides; for s = 0 it is the smallest subnormal.
      c.push_back(std::nextafter(s, 2.0f));
      c.push_back(std::nextafter(s, -2.0f));
    }
  }
  c.push_back(1.5f);  // outside the range: libm's value all the same
  c.push_back(-3.0f);
  std::vector<float> out(c.size());
  SinPiRow(c.data(), out.data(), static_cast<int>(c.size()));
  int wrong = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const float want = static_cast<float>(std::sin(std::numbers::pi * static_cast<double>(c[i])));
    // The counter rises on mismatches alone, so it ends as the full number of wrong values while
    // the messages stop after five.
    if (!SameBits(out[i], want) && ++wrong <= 5) {
      ADD_FAILURE() << "sin(pi " << c[i] << ") = " << out[i] << ", want " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
  // In place.
  std::vector<float> same = c;
  // Input and output are one array here, so a kernel that overwrote an input it still had to read
  // would differ from out.
  SinPiRow(same.data(), same.data(), static_cast<int>(same.size()));
  for (size_t i = 0; i < c.size(); ++i) ASSERT_TRUE(SameBits(same[i], out[i])) << c[i];
}

TEST(SelectHelpers, MatchThePlainHelpersExactly) {
  // Both zeros are listed because SameBits tells them apart, and the two floats next to 1 lie on
  // either side of the upper clamp.
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               0.5f,
                               -1e-30f,
                               1e-30f,
                               0.99999994f,
                               1.0000001f,
                               -5.0f,
                               5.0f,
                               0.15f,
                               0.95f,
                               0.0001f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> any(-2.0f, 3.0f);
  for (int i = 0; i < 100000; ++i) values.push_back(any(rng));
  for (float v : values) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(SameBits(Clamp01Sel(v), Clamp01(v)));
    ASSERT_TRUE(SameBits(ClampSel(v, 0.15f, 1.0f), ClampF(v, 0.15f, 1.0f)));
    ASSERT_TRUE(SameBits(ClampSel(v, -1.0f, 1.0f), ClampF(v, -1.0f, 1.0f)));
    ASSERT_TRUE(SameBits(SmoothstepSel(v), Smoothstep(v)));
    ASSERT_EQ(CurveIndexSel(v), CurveIndex(v));
    ASSERT_EQ(UnitToByteSel(v), UnitToByte(v));
    ASSERT_TRUE(SameBits(Pick(v > 0.5f, v, 2.0f), v > 0.5f ? v : 2.0f));
    ASSERT_TRUE(SameBits(MaxSel(v, 0.25f), std::max(v, 0.25f)));
    ASSERT_TRUE(SameBits(MinSel(v, 0.25f), std::min(v, 0.25f)));
  }
}

TEST(PlaneCache, HandsReturnedPlanesOutAgainWithinItsBound) {
  // The checks on idle bytes below need an empty cache; planes left by another test in this
  // process would raise the count.
  ClearPlaneCache();
  const size_t n = 300 * 200;
  float* first;
  {
    PlaneLease a(n);
    ASSERT_NE(a.data(), nullptr);
    EXPECT_EQ(a.size(), n);
    // Kept past the end of the lease for comparing addresses, not for reading or writing the
    // plane.
    first = a.data();
    a.data()[n - 1] = 1.0f;  // the whole plane is usable
  }
  // 60000 floats are 240000 bytes, and rounding up to whole 4096-byte pages adds less than one
  // page.
  EXPECT_GE(PlaneCacheIdleBytes(), n * sizeof(float));  // whole pages
  EXPECT_LT(PlaneCacheIdleBytes(), n * sizeof(float) + 4096);
  {
    PlaneLease again(n - 10);  // fits without waste: the same plane
    EXPECT_EQ(again.data(), first);
    PlaneLease other(n);  // none idle: a new one
    EXPECT_NE(other.data(), first);
    PlaneLease tiny(10);  // would waste the big plane: a new one too
    EXPECT_NE(tiny.data(), first);
  }
  // Far more planes returned at once than the bound holds: the oldest go.
  const size_t big = kPlaneCacheBytes / sizeof(float) / 8;
  {
    // Each plane is an eighth of the bound, so these twenty come to 2.5 times the bound and go
    // back together when the vector is destroyed.
    std::vector<PlaneLease> many;
    for (int i = 0; i < 20; ++i) many.emplace_back(big);
  }
  EXPECT_LE(PlaneCacheIdleBytes(), kPlaneCacheBytes);
  // Seven rather than eight, since eight planes rounded up to whole pages could exceed the bound.
  EXPECT_GE(PlaneCacheIdleBytes(), 7 * big * sizeof(float));
  ClearPlaneCache();
  EXPECT_EQ(PlaneCacheIdleBytes(), 0u);
}

TEST(PlaneCache, LeasesFromManyThreadsNeverShareAPlane) {
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        PlaneLease p(1000 + (i % 3) * 700);
        // i stays below 1000, so no two leases in this test use the same mark; the highest, 5199,
        // is exact in a float.
        const float mark = static_cast<float>(t * 1000 + i);
        for (size_t k = 0; k < p.size(); k += 97) p.data()[k] = mark;
        // Gives the other threads a chance to write between the marking and the check, which is
        // when a shared plane would show.
        std::this_thread::yield();
        for (size_t k = 0; k < p.size(); k += 97) {
          if (p.data()[k] != mark) {
            clashes++;
            break;
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_LE(PlaneCacheIdleBytes(), kPlaneCacheBytes);
}

TEST(ParallelChunks, CoversEveryIndexOnceInChunksOfTheGrain) {
  struct Case {
    int count, grain;
  };
  // The cases cover no work, less than one grain, exact multiples, a last chunk of a single index
  // (9 by 8, 1281 by 16), and grain 0, which has to act as grain 1.
  for (const Case c : {Case{0, 8}, Case{1, 8}, Case{8, 8}, Case{9, 8}, Case{1920, 64},
                       Case{1281, 16}, Case{5, 0}}) {
    SCOPED_TRACE(testing::Message() << c.count << " by " << c.grain);
    for (bool serial : {false, true}) {
      // The counters are atomic because chunks may run on several threads at once.
      std::vector<std::atomic<int>> seen(static_cast<size_t>(c.count));
      std::atomic<int> badChunk{0};
      const auto run = [&] {
        ParallelChunks(c.count, c.grain, [&](int b, int e) {
          const int g = std::max(1, c.grain);
          // A chunk starts on a multiple of the grain and may be shorter than it just at the end:
          // 9 by 8 gives [0, 8) and [8, 9).
          if (b % g != 0 || e - b > g || (e - b < g && e != c.count)) badChunk++;
          for (int i = b; i < e; ++i) seen[static_cast<size_t>(i)]++;
        });
      };
      if (serial) {
        SerialPixelWorkScope scope;
        run();
      } else {
        run();
      }
      EXPECT_EQ(badChunk.load(), 0);
      for (auto& s : seen) EXPECT_EQ(s.load(), 1);
    }
  }
}

}  // namespace
}  // namespace engine
