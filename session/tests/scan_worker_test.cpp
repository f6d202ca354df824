#include "session/scan_worker.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace session {
namespace {

// A scan that can be held inside its run.
struct HeldScan {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;
  bool hold = false;

  void Run() {
    std::unique_lock l(m);
    ++started;
    cv.notify_all();
    cv.wait(l, [&] { return !hold; });
    ++finished;
  }
  void WaitStarted(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return started >= n; });
  }
  void Release() {
    {
      std::lock_guard l(m);
      hold = false;
    }
    cv.notify_all();
  }
};

TEST(ScanWorker, RunsNothingUntilAsked) {
  std::atomic<int> runs{0};
  ScanWorker worker([&] { ++runs; });
  worker.WaitServed();
  EXPECT_EQ(runs, 0);
  worker.Request();
  worker.WaitServed();
  EXPECT_EQ(runs, 1);
  worker.Request();
  worker.WaitServed();
  EXPECT_EQ(runs, 2);
}

TEST(ScanWorker, RequestsDuringAScanMergeIntoOneMore) {
  HeldScan scan;
  scan.hold = true;
  ScanWorker worker([&] { scan.Run(); });
  worker.Request();
  scan.WaitStarted(1);
  // Requests never wait for the held scan; all of them together ask for one more.
  for (int i = 0; i < 50; ++i) worker.Request();
  scan.Release();
  worker.WaitServed();
  std::lock_guard l(scan.m);
  EXPECT_EQ(scan.started, 2);
  EXPECT_EQ(scan.finished, 2);
}

TEST(ScanWorker, EndsWithARequestPending) {
  HeldScan scan;
  scan.hold = true;
  {
    ScanWorker worker([&] { scan.Run(); });
    worker.Request();
    scan.WaitStarted(1);
    worker.Request();
    scan.Release();
  }  // the running scan ends; the pending one may or may not run, but nothing hangs
  std::lock_guard l(scan.m);
  EXPECT_EQ(scan.started, scan.finished);
  EXPECT_GE(scan.finished, 1);
}

}  // namespace
}  // namespace session
