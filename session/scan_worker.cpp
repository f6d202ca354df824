/*
 * Runs scans on one lazily started thread by comparing two counters: Request raises requested_,
 * run scans until served_ catches up, and WaitServed waits for the count it saw on entry.
 */
#include "session/scan_worker.h"

#include <utility>

namespace session {

ScanWorker::ScanWorker(std::function<void()> scan) : scan_(std::move(scan)) {}

ScanWorker::~ScanWorker() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    // Joined without mu_, which run needs in order to finish.
    thread_.join();
  }
  cv_.notify_all();
}

void ScanWorker::Request() {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  ++requested_;
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }
  cv_.notify_all();
}

void ScanWorker::WaitServed() {
  std::unique_lock lock(mu_);
  const std::uint64_t target = requested_;
  cv_.wait(lock, [&] { return served_ >= target || stopped_; });
}

void ScanWorker::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (true) {
    if (!cv_.wait(lock, stop, [&] { return requested_ > served_; })) break;
    // Everything asked for up to now is served by this one scan.
    const std::uint64_t target = requested_;
    lock.unlock();
    scan_();
    lock.lock();
    // With 3 requests taken and 2 added during the scan, 3 of 5 are served and one more scan
    // covers both.
    served_ = target;
    cv_.notify_all();
  }
  stopped_ = true;
  cv_.notify_all();
}

}  // namespace session
