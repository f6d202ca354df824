#include "app/shutdown_deadline.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mu;
  std::string log;
  std::atomic<int> exits{0};
  std::atomic<int> status{-1};
  ShutdownDeadline::LogFn Log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu);
      log += line;
    };
  }
  ShutdownDeadline::ExitFn Exit() {
    return [this](int s) {
      status = s;
      ++exits;
    };
  }
};

// A step that never returns (a worker stuck in a system call) must not keep the process alive:
// the deadline ends it, naming the step and what was running when the quit began.
TEST(ShutdownDeadline, EndsTheProcessWhenAStepNeverReturns) {
  Recorder r;
  ShutdownDeadline deadline(20ms, "esportazione JPEG 2000px 3/40", r.Log(), r.Exit());
  deadline.Step("lavori in background");
  // Stands for the stuck step: waits until the deadline has fired (no time is asserted).
  while (r.exits.load() == 0) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(r.exits.load(), 1);
  EXPECT_EQ(r.status.load(), kForcedShutdownStatus);
  EXPECT_NE(r.status.load(), 0);
  std::lock_guard lock(r.mu);
  EXPECT_EQ(r.log, ForcedShutdownLog("lavori in background", "esportazione JPEG 2000px 3/40"));
  EXPECT_NE(r.log.find("lavori in background"), std::string::npos);
  EXPECT_NE(r.log.find("esportazione JPEG 2000px 3/40"), std::string::npos);
}

TEST(ShutdownDeadline, AShutDownThatFinishesEndsNothing) {
  Recorder r;
  {
    ShutdownDeadline deadline(std::chrono::hours(1), "", r.Log(), r.Exit());
    deadline.Step("server locale");
  }
  EXPECT_EQ(r.exits.load(), 0);
  EXPECT_TRUE(r.log.empty());
  EXPECT_NE(ForcedShutdownLog("server locale", "").find("nessun lavoro"), std::string::npos);
}

}  // namespace
}  // namespace app
