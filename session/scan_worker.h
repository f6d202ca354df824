#pragma once
// The Master folder rescans asked for by callers that must not wait for one (the camera-bridge
// reader books a shot and goes back to its lines). A request made while a scan runs is merged
// with every other one made meanwhile into a single further scan.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace session {

class ScanWorker {
 public:
  // `scan` runs on the worker's own thread, started by the first request.
  explicit ScanWorker(std::function<void()> scan);
  // Lets a running scan finish; requests not yet started are dropped.
  ~ScanWorker();
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;

  // Never waits for a scan.
  void Request();
  // Returns once a scan that started after every earlier request has ended (at once when
  // nothing was asked for), or when the worker stops.
  void WaitServed();

 private:
  void run(std::stop_token stop);

  std::function<void()> scan_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t requested_ = 0;  // guarded by mu_
  std::uint64_t served_ = 0;     // guarded by mu_
  bool stopped_ = false;         // guarded by mu_
  std::jthread thread_;          // last: joined before the members above go
};

}  // namespace session
