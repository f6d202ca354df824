#include "app/route_context.h"

#include <thread>

namespace app {

DelayedQuit::~DelayedQuit() {
  std::lock_guard lock(shared_->mu);
  shared_->cancelled = true;
  shared_->wake.notify_all();
}

bool DelayedQuit::Start(std::function<void()> quit, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mu_);
    if (started_) return false;
    started_ = true;
  }
  // Detached: the task owns its copy of the quit function and the shared flag, so it may
  // outlive this object; once cancelled it ends without calling anything.
  std::thread([shared = shared_, quit = std::move(quit), delay] {
    {
      std::unique_lock lock(shared->mu);
      if (shared->wake.wait_for(lock, delay, [&] { return shared->cancelled; })) return;
    }
    if (quit) quit();
  }).detach();
  return true;
}

}  // namespace app
