#include "engine/parallel.h"

#include <atomic>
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

}  // namespace
}  // namespace engine
