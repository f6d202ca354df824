// The main-thread bridge's states, ordering and refusals, with a plain thread as the main loop.

#include "app/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/pick_dialog.h"

namespace {

// A stand-in main loop: a thread that drains the bridge whenever it is woken.
class FakeLoop {
 public:
  FakeLoop() : bridge_([this] { Wake(); }) {}
  ~FakeLoop() { Stop(); }

  app::MainThreadBridge& bridge() { return bridge_; }

  // Starts the loop thread; the bridge takes it as its main thread.
  void Run() {
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
      bridge_.Start();
      started.set_value();
      std::unique_lock lock(mu_);
      for (;;) {
        cv_.wait(lock, [this] { return wakes_ > 0 || quit_; });
        if (quit_) break;
        wakes_ = 0;
        lock.unlock();
        bridge_.Drain();
        if (onIdle_) onIdle_();
        lock.lock();
      }
      lock.unlock();
      bridge_.End();
    });
    started.get_future().wait();
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Runs on the loop thread after each drain (the loop's own events).
  std::function<void()> onIdle_;

 private:
  void Wake() {
    {
      std::lock_guard lock(mu_);
      ++wakes_;
    }
    cv_.notify_all();
  }

  app::MainThreadBridge bridge_;
  std::mutex mu_;
  std::condition_variable cv_;
  int wakes_ = 0;
  bool quit_ = false;
  std::thread thread_;
};

TEST(MainThreadBridge, RefusesWorkBeforeTheLoopRuns) {
  FakeLoop loop;
  bool ran = false;
  EXPECT_EQ(loop.bridge().state(), app::MainThreadBridge::State::kNotStarted);
  EXPECT_FALSE(loop.bridge().Post([&] { ran = true; }));
  EXPECT_FALSE(loop.bridge().RunSync([&] { ran = true; }));
  EXPECT_FALSE(loop.bridge().RunSyncUntilFinished([&](auto done) {
    ran = true;
    done.Finish();
  }));
  EXPECT_FALSE(ran);
}

TEST(MainThreadBridge, RunsTasksOnTheMainThreadInTheOrderTheyWerePosted) {
  FakeLoop loop;
  loop.Run();
  std::thread::id mainId;
  ASSERT_TRUE(loop.bridge().RunSync([&] { mainId = std::this_thread::get_id(); }));
  EXPECT_NE(mainId, std::this_thread::get_id());

  std::mutex mu;
  std::vector<int> seen;
  bool allOnMain = true;
  // Two posting threads: each one's calls must arrive in its own order.
  auto poster = [&](int base) {
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(loop.bridge().Post([&, v = base + i] {
        std::lock_guard lock(mu);
        allOnMain = allOnMain && std::this_thread::get_id() == mainId;
        seen.push_back(v);
      }));
    }
  };
  std::thread a(poster, 0), b(poster, 1000);
  a.join();
  b.join();
  ASSERT_TRUE(loop.bridge().RunSync([] {}));  // after every post above
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 400u);
  EXPECT_TRUE(allOnMain);
  int lastA = -1, lastB = 999;
  for (int v : seen) {
    int& last = v < 1000 ? lastA : lastB;
    EXPECT_EQ(v, last + 1);
    last = v;
  }
}

TEST(MainThreadBridge, RunSyncOnTheMainThreadRunsAtOnceAndPostsKeepTheirTurn) {
  FakeLoop loop;
  loop.Run();
  std::vector<std::string> order;
  ASSERT_TRUE(loop.bridge().RunSync([&] {
    // Already on the main thread: a nested RunSync runs inline instead of deadlocking.
    EXPECT_TRUE(loop.bridge().OnMainThread());
    EXPECT_TRUE(loop.bridge().RunSync([&] { order.push_back("inline"); }));
    EXPECT_TRUE(loop.bridge().Post([&] { order.push_back("posted"); }));
    order.push_back("outer");
    // Waiting for the main loop from the main loop would never end: refused.
    EXPECT_FALSE(loop.bridge().RunSyncUntilFinished([](auto done) { done.Finish(); }));
  }));
  ASSERT_TRUE(loop.bridge().RunSync([] {}));
  EXPECT_EQ(order, (std::vector<std::string>{"inline", "outer", "posted"}));
}

TEST(MainThreadBridge, AWaiterIsReleasedWhenItsTaskFinishesLater) {
  FakeLoop loop;
  app::MainThreadBridge::Finisher pending;
  bool havePending = false;
  // The "dialog" closes on a later turn of the loop, as a response signal would.
  loop.onIdle_ = [&] {
    if (havePending) {
      havePending = false;
      pending.Finish();
      pending.Finish();  // a second finish does nothing
    }
  };
  loop.Run();
  EXPECT_TRUE(loop.bridge().RunSyncUntilFinished([&](app::MainThreadBridge::Finisher done) {
    pending = done;
    havePending = true;
    loop.bridge().Post([] {});  // wakes the loop once more
  }));
}

TEST(MainThreadBridge, EndingReleasesWaitersAsRefusedAndRefusesLaterWork) {
  FakeLoop loop;
  loop.Run();
  std::promise<void> opened;
  app::MainThreadBridge::Finisher neverFinished;
  auto waiter = std::async(std::launch::async, [&] {
    return loop.bridge().RunSyncUntilFinished([&](app::MainThreadBridge::Finisher done) {
      neverFinished = done;  // a dialog left open while the program quits
      opened.set_value();
    });
  });
  opened.get_future().wait();
  loop.Stop();
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(loop.bridge().state(), app::MainThreadBridge::State::kEnded);
  neverFinished.Finish();  // a late response changes nothing
  bool ran = false;
  EXPECT_FALSE(loop.bridge().Post([&] { ran = true; }));
  EXPECT_FALSE(loop.bridge().RunSync([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(MainThreadBridge, QueuedTasksAreDroppedAtTheEndAndTheirCallersReleased) {
  // This thread plays the main loop by hand: it never drains, then ends.
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  app::MainThreadBridge bridge([&] {
    std::lock_guard lock(mu);
    ++wakes;
    cv.notify_all();
  });
  bridge.Start();
  std::atomic<bool> ran{false};
  auto waiter = std::async(std::launch::async, [&] { return bridge.RunSync([&] { ran = true; }); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return wakes == 1; });  // queued
  }
  bool postedRan = false;
  EXPECT_TRUE(bridge.Post([&] { postedRan = true; }));
  bridge.End();
  EXPECT_FALSE(waiter.get());
  bridge.Drain();  // nothing is left to run
  EXPECT_FALSE(ran);
  EXPECT_FALSE(postedRan);
  EXPECT_EQ(wakes, 1);  // one wake-up for the batch
}

TEST(NativePickDialog, WithoutAWindowNoDialogCanOpen) {
  EXPECT_EQ(app::NativePickDialog("folder", "", "/"), std::nullopt);
  EXPECT_EQ(app::NativePickDialog("file", "Seleziona", ""), std::nullopt);
  const app::PickOutcome picked = app::PickOrTyped({"folder", "", "", "", std::nullopt});
  EXPECT_TRUE(picked.noPicker);
  EXPECT_EQ(picked.path, "");
  EXPECT_NE(picked.error.find("Nessuna finestra di scelta"), std::string::npos);
}

}  // namespace
