#include "engine/pixel_budget.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

// Many workers asking for more than fits together: what is held at once never passes the
// budget, and every one of them gets its turn.
TEST(PixelBudget, ConcurrentLeasesNeverPassTheCapacity) {
  PixelBudget budget(100);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        PixelLease lease = budget.acquire(40);
        EXPECT_LE(budget.inUse(), 100u);
      }
      ++finished;
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(finished.load(), 8);
  EXPECT_LE(budget.peakInUse(), 100u);
  EXPECT_GE(budget.peakInUse(), 40u);
  EXPECT_EQ(budget.inUse(), 0u);
}

TEST(PixelBudget, ALeaseLargerThanTheBudgetRunsAlone) {
  PixelBudget budget(100);
  {
    PixelLease huge = budget.acquire(500);
    EXPECT_EQ(budget.inUse(), 500u);
  }
  EXPECT_EQ(budget.inUse(), 0u);

  // With a small lease held the huge one waits until it is given back.
  PixelLease small = budget.acquire(10);
  std::atomic<bool> got{false};
  std::thread t([&] {
    PixelLease huge = budget.acquire(500);
    got = true;
    EXPECT_EQ(budget.inUse(), 500u);
  });
  EXPECT_FALSE(got.load());
  small = PixelLease();
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(budget.peakInUse(), 500u);
}

TEST(PixelBudget, ShrinkingAndMovingGiveBackExactlyOnce) {
  PixelBudget budget(100);
  PixelLease a = budget.acquire(60);
  a.shrinkTo(25);
  EXPECT_EQ(a.pixels(), 25u);
  EXPECT_EQ(budget.inUse(), 25u);
  a.shrinkTo(90);  // never grows
  EXPECT_EQ(budget.inUse(), 25u);
  PixelLease b = std::move(a);
  EXPECT_EQ(budget.inUse(), 25u);
  b = PixelLease();
  EXPECT_EQ(budget.inUse(), 0u);
}

}  // namespace
}  // namespace engine
