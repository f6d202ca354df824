/*
 * Runs tasks one at a time, either on a worker thread of its own or on a thread that calls Run or
 * RunPending. Posted tasks and timers wait in two containers guarded by mu_; TakeDueLocked picks
 * the next one, and RunTask runs it with the mutex released, so a task may itself post more.
 * Stopping is final: what is queued is dropped and later posts are ignored.
 */
#include "bridge/executor.h"

#include <algorithm>
#include <future>
#include <memory>

namespace bridge {

SerialExecutor::~SerialExecutor() {
  Stop();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }
}

void SerialExecutor::StartThread() {
  std::lock_guard<std::mutex> g(mu_);
  if (worker_.joinable() || stopped_) return;
  worker_ = std::thread([this] { Loop(); });
}

void SerialExecutor::Run() {
  Loop();
}

// A task already running is not interrupted; the loop ends after it.
void SerialExecutor::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopped_ = true;
    tasks_.clear();
    timers_.clear();
  }
  cv_.notify_all();
}

// Called from a task on the worker, this only stops, because a thread cannot join itself.
void SerialExecutor::StopAndJoin() {
  Stop();
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void SerialExecutor::Post(Task task) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void SerialExecutor::PostAfter(Clock::duration delay, Task task) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopped_) return;
    timers_.push_back(Timed{Clock::now() + delay, seq_++, std::move(task), Clock::duration{0}});
  }
  cv_.notify_all();
}

// The interval must be positive: TakeDueLocked treats 0 as a timer that runs once.
void SerialExecutor::StartRepeating(Clock::duration first, Clock::duration interval, Task task) {
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopped_) return;
    timers_.push_back(Timed{Clock::now() + first, seq_++, std::move(task), interval});
  }
  cv_.notify_all();
}

bool SerialExecutor::RunAndWait(Task task) {
  // Waiting on the executor's own thread would block the very thread that has to run the task, so
  // it runs inline.
  if (IsCurrent()) {
    task();
    return true;
  }
  // The promise outlives an executor that stops with the task still queued.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  {
    std::lock_guard<std::mutex> g(mu_);
    if (stopped_) return false;
    tasks_.push_back([done, t = std::move(task)]() mutable {
      t();
      done->set_value();
    });
  }
  cv_.notify_all();
  // A stopped executor drops its queue, which destroys the task and breaks the promise.
  try {
    fut.get();
  } catch (const std::future_error&) {
    return false;
  }
  return true;
}

bool SerialExecutor::IsCurrent() const {
  std::lock_guard<std::mutex> g(mu_);
  return runner_ == std::this_thread::get_id();
}

// The caller holds mu_. Posted tasks go before timers, even overdue ones; among timers the
// earliest wins, and seq keeps equal times in order.
bool SerialExecutor::TakeDueLocked(Clock::time_point now, Task& out) {
  if (!tasks_.empty()) {
    out = std::move(tasks_.front());
    tasks_.pop_front();
    return true;
  }
  auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timed& a, const Timed& b) {
    return a.due != b.due ? a.due < b.due : a.seq < b.seq;
  });
  if (it == timers_.end() || it->due > now) return false;
  if (it->interval.count() > 0) {
    out = it->task;
    // With a 100 ms interval, a tick due at 1000 and taken at 1350 moves to 1100, then to 1350.
    // One more run follows at once, and the next is due at 1450.
    it->due += it->interval;
    // A tick that fell due during a long task runs once, not once per missed period.
    if (it->due < now) it->due = now;
    it->seq = seq_++;
  } else {
    out = std::move(it->task);
    timers_.erase(it);
  }
  return true;
}

void SerialExecutor::RunTask(Task& task) {
  try {
    task();
  } catch (...) {
    // A failing task never takes the queue down.
  }
}

// Runs what is due on the calling thread without waiting and returns the count. The previous
// runner is put back, so a call from inside a task leaves IsCurrent right.
int SerialExecutor::RunPending() {
  int ran = 0;
  std::thread::id previous;
  {
    std::lock_guard<std::mutex> g(mu_);
    previous = runner_;
    runner_ = std::this_thread::get_id();
  }
  for (;;) {
    Task t;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (stopped_ || !TakeDueLocked(Clock::now(), t)) break;
    }
    RunTask(t);
    ++ran;
  }
  std::lock_guard<std::mutex> g(mu_);
  runner_ = previous;
  return ran;
}

void SerialExecutor::Loop() {
  std::unique_lock<std::mutex> lk(mu_);
  runner_ = std::this_thread::get_id();
  while (!stopped_) {
    Task t;
    auto now = Clock::now();
    if (TakeDueLocked(now, t)) {
      lk.unlock();
      RunTask(t);
      // Frees the task's captures before locking again, since their destructors may call back into
      // this executor.
      t = nullptr;
      lk.lock();
      continue;
    }
    if (timers_.empty()) {
      // Early wake-ups do no harm, as the loop checks everything again.
      cv_.wait(lk);
    } else {
      // A copy: the wait reads its deadline again after waking, when a post or Stop may have
      // moved or freed the timers.
      const Clock::time_point due =
          std::min_element(timers_.begin(), timers_.end(),
                           [](const Timed& a, const Timed& b) { return a.due < b.due; })
              ->due;
      cv_.wait_until(lk, due);
    }
  }
  runner_ = std::thread::id();
}

}  // namespace bridge
