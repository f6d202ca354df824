#include "bridge/executor.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace bridge {
namespace {

using namespace std::chrono_literals;

// The worker sleeps until its earliest timer while other threads add timers (the list grows and
// moves) or stop it (the list is dropped); under the address sanitizer a wait that still reads
// the moved deadline fails here.
TEST(SerialExecutor, TimersAddedOrDroppedWhileTheWorkerWaitsAreSafe) {
  for (int round = 0; round < 3; ++round) {
    SerialExecutor ex;
    ex.StartThread();
    std::atomic<int> ran{0};
    for (int i = 0; i < 40; ++i) {
      ex.PostAfter(1h, [&] { ++ran; });
      std::this_thread::sleep_for(1ms);  // lets the worker go back to its wait
    }
    ex.PostAfter(0ms, [&] { ++ran; });
    for (int i = 0; i < 20000 && ran.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ran.load(), 1);
    ex.StopAndJoin();
  }
}

}  // namespace
}  // namespace bridge
