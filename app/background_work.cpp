/*
 * Runs submitted lists of steps on one thread, which sleeps until a list waits or a stop is asked
 * for. Each accepted Submit raises a generation count, and the list in progress compares it before
 * every step to see that it is superseded.
 */
#include "app/background_work.h"

namespace app {

LatestOnlyWorker::LatestOnlyWorker() : thread_([this] { Run(); }) {}

LatestOnlyWorker::~LatestOnlyWorker() {
  Stop();
  thread_.join();
}

void LatestOnlyWorker::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    pending_.clear();
  }
  wake_.notify_all();
}

void LatestOnlyWorker::Submit(std::vector<Step> steps) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    pending_ = std::move(steps);
    ++generation_;
  }
  wake_.notify_all();
}

void LatestOnlyWorker::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (stopping_) return;
    std::vector<Step> steps = std::move(pending_);
    pending_.clear();
    const std::uint64_t mine = generation_;
    for (Step& step : steps) {
      if (stopping_ || generation_ != mine) break;
      // Unlocked so that Submit and Stop need not wait for a step to end.
      lock.unlock();
      step();
      lock.lock();
    }
  }
}

}  // namespace app
