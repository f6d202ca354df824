/*
 * Checks that ParallelRows gives out each row once, stays on the calling thread when told to, and
 * finishes even when other callers hold the whole pool. Callbacks get half-open ranges and record
 * what they saw in counters or by thread id. The last test blocks the pool with two callers, runs
 * a third, and releases the first two before it asserts.
 */
#include "engine/parallel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

TEST(ParallelRows, CoversEveryRowExactlyOnce) {
  for (int rows : {0, 1, 15, 16, 17, 1000, 1279}) {
    SCOPED_TRACE(rows);
    std::vector<std::atomic<int>> seen(static_cast<size_t>(rows));
    ParallelRows(rows, [&](int b, int e) {
      for (int y = b; y < e; ++y) seen[static_cast<size_t>(y)]++;
    });
    for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  }
}

TEST(ParallelRows, RunsSeriallyInsideAScopeAndWhenNested) {
  {
    SerialPixelWorkScope serial;
    const auto caller = std::this_thread::get_id();
    ParallelRows(4096, [&](int, int) { EXPECT_EQ(std::this_thread::get_id(), caller); });
  }
  std::atomic<int> inner{0};
  ParallelRows(
      1024, [&](int b, int e) { ParallelRows(e - b, [&](int ib, int ie) { inner += ie - ib; }); });
  EXPECT_EQ(inner.load(), 1024);
}

TEST(ParallelRows, FinishesAloneWhileEveryPoolThreadIsBusy) {
  const int pool = PixelPoolSize();
  if (pool < 2) GTEST_SKIP() << "one pixel thread: everything runs on the caller";

  // Two callers whose ranges all hold until released occupy every pool thread and queue more.
  std::mutex m;
  std::condition_variable cv;
  int held = 0;
  bool release = false;
  auto holding = [&](int, int) {
    std::unique_lock l(m);
    ++held;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  const int rows = pool * 16;
  std::thread a([&] { ParallelRows(rows, holding); });
  std::thread b([&] { ParallelRows(rows, holding); });
  {
    std::unique_lock l(m);
    // A thread inside holding stays there until release, so each adds one: the pool threads plus
    // callers a and b make pool + 2.
    cv.wait(l, [&] { return held >= pool + 2; });
  }

  // A third caller has nobody to help it and still covers its rows itself.
  std::vector<int> seen(1000, 0);
  auto third = std::async(std::launch::async, [&] {
    ParallelRows(static_cast<int>(seen.size()), [&](int b0, int e0) {
      for (int y = b0; y < e0; ++y) ++seen[static_cast<size_t>(y)];
    });
  });
  // The limit turns a hang into a failure. The result is only stored, because a failed ASSERT here
  // would return with a and b still joinable, which ends the program.
  const bool finished = third.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  a.join();
  b.join();
  third.wait();
  ASSERT_TRUE(finished) << "the caller waited for pool threads busy elsewhere";
  for (int s : seen) EXPECT_EQ(s, 1);
}

}  // namespace
}  // namespace engine
