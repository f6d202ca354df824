#pragma once
// The orderly shut-down (loops, camera-bridge, server, background jobs) waits for work in
// progress; a worker stuck in a system call (a stalled network share) would make it wait for
// ever. This deadline ends the process once the grace time has passed, after logging which step
// was still waiting and what was running when the quit began.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace app {

class ShutdownDeadline {
 public:
  using LogFn = std::function<void(const std::string&)>;
  using ExitFn = std::function<void(int)>;

  // `running` describes the work in progress at the quit ("" when none). `exitFn` ends the
  // process (tests pass their own).
  ShutdownDeadline(std::chrono::milliseconds grace, std::string running, LogFn log,
                   ExitFn exitFn);
  // The shut-down finished in time: nothing happens.
  ~ShutdownDeadline();
  ShutdownDeadline(const ShutdownDeadline&) = delete;
  ShutdownDeadline& operator=(const ShutdownDeadline&) = delete;

  // Names the step now running, for the log line.
  void Step(std::string name);

 private:
  std::mutex mu_;  // guards step_, done_
  std::condition_variable cv_;
  std::string step_;
  bool done_ = false;
  std::thread thread_;
};

// The grace is for a step that never returns, not for a slow one: a sanitizer build runs every
// step several times slower, and on a loaded machine a quit in order takes it longer than 5 s.
#ifdef __SANITIZE_ADDRESS__
inline constexpr std::chrono::seconds kShutdownGrace{20};
#else
inline constexpr std::chrono::seconds kShutdownGrace{5};
#endif
// A forced end is a failure: whoever started the program (a script, a service manager) must not
// read it as a clean exit, since work in progress was dropped.
inline constexpr int kForcedShutdownStatus = 1;

// The log line of a forced end; the caller's texts are filled in.
std::string ForcedShutdownLog(std::string_view step, std::string_view running);

}  // namespace app
