#pragma once
// The bridge through which other threads hand work to the GTK main loop. Work never runs on the
// calling thread: before the window's loop runs and after it has ended the bridge refuses it, so
// GUI calls never happen on an HTTP or background thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

class MainThreadBridge {
 public:
  enum class State { kNotStarted, kRunning, kEnded };

  // Completion of a task that ends later than the call that started it (a dialog). Calling
  // Finish more than once, or after the bridge ended, does nothing.
  class Finisher {
   public:
    void Finish() const;

   private:
    friend class MainThreadBridge;
    struct Waiter;
    std::shared_ptr<Waiter> waiter_;
  };

  // `wake` asks the main loop to call Drain() soon; it is called from any thread.
  explicit MainThreadBridge(std::function<void()> wake);
  MainThreadBridge(const MainThreadBridge&) = delete;
  MainThreadBridge& operator=(const MainThreadBridge&) = delete;

  State state() const;
  // Called on the main thread just before its loop runs; the calling thread becomes the main one.
  void Start();
  // Called on the main thread once its loop has returned: queued tasks are dropped, every caller
  // still waiting is released as refused, and later work is refused.
  void End();

  // Queues `task` behind the earlier ones and returns at once; false (dropped) unless running.
  bool Post(std::function<void()> task);
  // Runs `task` on the main thread and waits until it ran; false when refused or dropped at the
  // end. On the main thread itself the task runs at once.
  bool RunSync(std::function<void()> task);
  // Like RunSync for work that completes later: waits until the task's Finisher is called.
  // True only when finished while running; a task that finishes must do so on the main thread.
  bool RunSyncUntilFinished(std::function<void(Finisher)> task);

  // Main thread: runs the queued tasks in order, each outside the lock (a task may post more).
  void Drain();
  bool OnMainThread() const;

 private:
  std::function<void()> wake_;
  mutable std::mutex mu_;  // guards state_, mainThread_, queue_, waiters_
  State state_ = State::kNotStarted;
  std::thread::id mainThread_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::weak_ptr<Finisher::Waiter>> waiters_;  // callers of RunSyncUntilFinished
};

// The process-wide bridge to the GTK default main context.
MainThreadBridge& MainBridge();

}  // namespace app
