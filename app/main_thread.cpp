/*
 * Carries tasks from other threads to the main loop through one locked queue. A caller queues a
 * task and wakes the loop, whose Drain runs it; a synchronous caller also sleeps on a Waiter until
 * a Finisher or End completes it. Start must come first, since work is refused in any state but
 * running, and End releases whoever still waits.
 */
#include "app/main_thread.h"

#include <glib.h>

#include <utility>

namespace app {

// Shared by the sleeping caller and the copies of its Finisher. The first Complete wins: once End
// has reported false, a late Finish cannot turn the result into true.
struct MainThreadBridge::Finisher::Waiter {
  std::mutex mu;  // guards done, ok
  std::condition_variable cv;
  bool done = false;
  bool ok = false;

  void Complete(bool success) {
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      ok = success;
    }
    cv.notify_all();
  }
};

void MainThreadBridge::Finisher::Finish() const {
  if (waiter_) waiter_->Complete(true);
}

MainThreadBridge::MainThreadBridge(std::function<void()> wake) : wake_(std::move(wake)) {}

MainThreadBridge::State MainThreadBridge::state() const {
  std::lock_guard lock(mu_);
  return state_;
}

void MainThreadBridge::Start() {
  std::lock_guard lock(mu_);
  if (state_ != State::kNotStarted) return;
  state_ = State::kRunning;
  mainThread_ = std::this_thread::get_id();
}

void MainThreadBridge::End() {
  // Declared outside the locked block so that dropped tasks are destroyed after `mu_` is released;
  // a destructor that called back into the bridge would otherwise deadlock.
  std::deque<std::function<void()>> dropped;
  std::vector<std::weak_ptr<Finisher::Waiter>> waiters;
  {
    std::lock_guard lock(mu_);
    state_ = State::kEnded;
    dropped.swap(queue_);
    waiters.swap(waiters_);
  }
  for (const auto& w : waiters) {
    if (auto waiter = w.lock()) waiter->Complete(false);
  }
}

bool MainThreadBridge::OnMainThread() const {
  std::lock_guard lock(mu_);
  return state_ != State::kNotStarted && mainThread_ == std::this_thread::get_id();
}

bool MainThreadBridge::Post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (state_ != State::kRunning) return false;
    wake = queue_.empty();
    queue_.push_back(std::move(task));
  }
  // One wake-up per batch: the drain that follows takes everything queued by then.
  if (wake) wake_();
  return true;
}

bool MainThreadBridge::RunSync(std::function<void()> task) {
  if (OnMainThread()) {
    // The main thread's id is kept after End, so a late call from it lands here and is refused.
    if (state() != State::kRunning) return false;
    task();
    return true;
  }
  return RunSyncUntilFinished([task = std::move(task)](Finisher done) {
    task();
    done.Finish();
  });
}

bool MainThreadBridge::RunSyncUntilFinished(std::function<void(Finisher)> task) {
  // The main thread cannot wait for work that only its own loop would finish.
  if (OnMainThread()) return false;
  Finisher finisher;
  finisher.waiter_ = std::make_shared<Finisher::Waiter>();
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (state_ != State::kRunning) return false;
    // Callers that have returned leave expired entries; clearing them here keeps the list from
    // growing with every call.
    std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
    waiters_.push_back(finisher.waiter_);
    wake = queue_.empty();
    // The queued task holds its own Finisher copy, so it can pass it on and complete long after
    // the task itself returned.
    queue_.push_back([task = std::move(task), finisher] { task(finisher); });
  }
  if (wake) wake_();
  auto& w = *finisher.waiter_;
  std::unique_lock lock(w.mu);
  // If End or the task completed the waiter before this line, `done` is already true and the wait
  // returns at once, so no wake-up is lost.
  w.cv.wait(lock, [&w] { return w.done; });
  return w.ok;
}

void MainThreadBridge::Drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      // The state is checked before each task, so a task that calls End stops the rest.
      if (state_ != State::kRunning || queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

MainThreadBridge& MainBridge() {
  static MainThreadBridge bridge([] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
          MainBridge().Drain();
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  });
  return bridge;
}

}  // namespace app
