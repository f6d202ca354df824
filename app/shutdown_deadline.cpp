/*
 * A watcher thread sleeps until the destructor marks the work done or the grace runs out; in the
 * latter case it logs the latest step and calls the exit function.
 */
#include "app/shutdown_deadline.h"

#include <utility>

namespace app {

std::string ForcedShutdownLog(std::string_view step, std::string_view running) {
  std::string line = "Chiusura forzata: arresto bloccato in \"" + std::string(step) + "\"";
  line += running.empty() ? "; nessun lavoro in corso alla chiusura"
                          : "; ancora in corso: " + std::string(running);
  return line;
}

ShutdownDeadline::ShutdownDeadline(std::chrono::milliseconds grace, std::string running,
                                   LogFn log, ExitFn exitFn) {
  thread_ = std::thread([this, grace, running = std::move(running), log = std::move(log),
                         exitFn = std::move(exitFn)] {
    std::unique_lock lock(mu_);
    // The predicate absorbs spurious wake-ups; Step neither wakes the thread nor extends the
    // grace.
    if (cv_.wait_for(lock, grace, [this] { return done_; })) return;
    const std::string line = ForcedShutdownLog(step_, running);
    // Released so that Step is not blocked while the log and exit functions run.
    lock.unlock();
    if (log) log(line);
    exitFn(kForcedShutdownStatus);
  });
}

ShutdownDeadline::~ShutdownDeadline() {
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
  // Joined before the members the thread uses are destroyed.
  thread_.join();
}

void ShutdownDeadline::Step(std::string name) {
  std::lock_guard lock(mu_);
  step_ = std::move(name);
}

}  // namespace app
