#pragma once
// A serial executor: tasks run one at a time, in order, on one thread. It either owns a worker
// thread (the PTP work queue) or is driven by a thread that calls Run (the main thread runs the
// camera-service executor); tests may drive it by hand with RunPending.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bridge {

class SerialExecutor {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  SerialExecutor() = default;
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Starts a worker thread that runs the tasks until Stop.
  void StartThread();
  // Runs the tasks on the calling thread until Stop.
  void Run();
  // Runs the tasks that are due now on the calling thread; returns how many ran.
  int RunPending();
  // Ends Run or the worker after the task in progress; later posts are dropped.
  void Stop();
  // Stop, then wait for the worker thread to end (not from a task of this executor).
  void StopAndJoin();

  void Post(Task task);
  void PostAfter(Clock::duration delay, Task task);
  // A repeating task: first after `first`, then every `interval` after each start time.
  void StartRepeating(Clock::duration first, Clock::duration interval, Task task);
  // Runs the task on this executor and waits for it; runs it at once when called on it.
  // Returns false (task not run) when the executor stopped first.
  bool RunAndWait(Task task);

  // True on the thread that is running this executor's tasks.
  bool IsCurrent() const;

 private:
  struct Timed {
    Clock::time_point due;
    std::uint64_t seq;
    Task task;
    Clock::duration interval{0};  // nonzero for a repeating task
  };
  void Loop();
  // Takes the next task due at `now` (immediate tasks first); false when none.
  bool TakeDueLocked(Clock::time_point now, Task& out);
  void RunTask(Task& task);

  mutable std::mutex mu_;  // guards the queues, the stop flag and the running thread id
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::vector<Timed> timers_;
  std::uint64_t seq_ = 0;
  bool stopped_ = false;
  std::thread::id runner_;
  std::thread worker_;
};

}  // namespace bridge
