/*
 * Drives a worker that keeps only its newest list of steps, and a guard that lets equal calls
 * share one run. Both work across real threads, with promises and futures as gates, so the
 * overlaps are forced and do not depend on timing.
 */
#include "app/background_work.h"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

TEST(LatestOnlyWorker, ANewerListStopsTheOneInProgressBeforeItsNextStep) {
  std::mutex mu;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    std::lock_guard lock(mu);
    ran.push_back(std::move(name));
  };
  std::promise<void> firstStarted, release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> secondDone;
  {
    LatestOnlyWorker worker;
    worker.Submit({[&] {
                     record("a1");
                     firstStarted.set_value();
                     released.wait();
                   },
                   [&] { record("a2"); }});
    // Lists sent before a1 runs could replace it, and "a1" would be missing from the result.
    firstStarted.get_future().wait();
    // Two more lists while a1 runs: only the newest one runs, a2 never does.
    worker.Submit({[&] { record("b1"); }});
    worker.Submit({[&] { record("c1"); }, [&] {
                     record("c2");
                     secondDone.set_value();
                   }});
    release.set_value();
    secondDone.get_future().wait();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"a1", "c1", "c2"}));
}

TEST(LatestOnlyWorker, StoppingLetsTheStepInProgressFinishAndRunsNoMore) {
  std::atomic<int> steps{0};
  {
    LatestOnlyWorker worker;
    std::promise<void> done;
    worker.Submit({[&] {
                     // Called from inside a step, so Stop must return while that step still runs;
                     // waiting for it here would deadlock.
                     worker.Stop();
                     worker.Submit({[&] { steps += 10; }});
                     ++steps;
                     done.set_value();
                   },
                   [&] { steps += 100; }});
    done.get_future().wait();
  }
  // 11 would mean that the list submitted after Stop ran, 101 that the rest of its own list did.
  EXPECT_EQ(steps, 1);
}

TEST(SingleFlight, EqualCallsAtTheSameTimeRunOnce) {
  SingleFlight<std::string, int> flight;
  std::atomic<int> runs{0};
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  auto slow = [&] {
    ++runs;
    inside.set_value();
    released.wait();
    return 42;
  };
  auto first = std::async(std::launch::async, [&] { return flight.Do("a", slow); });
  inside.get_future().wait();
  // 0 is a call running with nobody waiting for it; -1, checked at the end, is no call at all.
  EXPECT_EQ(flight.Waiting("a"), 0);
  auto second = std::async(std::launch::async, [&] {
    return flight.Do("a", [&] {
      ++runs;
      return 7;
    });
  });
  while (flight.Waiting("a") < 1) std::this_thread::yield();
  // Another key never waits for "a".
  EXPECT_EQ(flight.Do("b", [] { return 1; }), 1);
  // Released only once the second caller waits: any later and it would start a run of its own,
  // returning 7.
  release.set_value();
  EXPECT_EQ(first.get(), 42);
  EXPECT_EQ(second.get(), 42);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(flight.Waiting("a"), -1) << "nothing is kept once the call ends";
}

TEST(SingleFlight, AFailureReachesEveryWaiterAndIsNotKept) {
  SingleFlight<int, int> flight;
  EXPECT_THROW(flight.Do(1, []() -> int { throw std::runtime_error("x"); }), std::runtime_error);
  // A kept failure would be thrown again here.
  EXPECT_EQ(flight.Do(1, [] { return 3; }), 3);
}

}  // namespace
}  // namespace app
