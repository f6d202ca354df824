#pragma once
// Two small tools for work the image routes start: a worker on which only the newest request
// counts, and a gate through which equal requests made at the same time share one result.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

// One background thread running lists of steps. Submitting a list replaces the one waiting and
// makes the list in progress stop before its next step, so a burst of requests (scrolling
// through photos) runs at most one step of each superseded list. The destructor lets the step
// in progress finish and ends the thread; nothing runs after it returns.
class LatestOnlyWorker {
 public:
  using Step = std::function<void()>;
  LatestOnlyWorker();
  ~LatestOnlyWorker();
  LatestOnlyWorker(const LatestOnlyWorker&) = delete;
  LatestOnlyWorker& operator=(const LatestOnlyWorker&) = delete;

  void Submit(std::vector<Step> steps);
  // Lets the step in progress finish and runs nothing more; returns at once.
  void Stop();

 private:
  void Run();

  std::mutex mu_;  // guards pending_, generation_, stopping_
  std::condition_variable wake_;
  std::vector<Step> pending_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// Calls with the same key while one runs wait for it and get its result instead of running
// again. Results are not kept once the call ends.
template <class Key, class Value>
class SingleFlight {
 public:
  Value Do(const Key& key, const std::function<Value()>& fn) {
    std::unique_lock lock(mu_);
    if (auto it = flights_.find(key); it != flights_.end()) {
      ++it->second.waiters;
      std::shared_future<Value> shared = it->second.result;
      lock.unlock();
      return shared.get();
    }
    std::promise<Value> promise;
    flights_.emplace(key, Flight{promise.get_future().share(), 0});
    lock.unlock();
    Value value;
    try {
      value = fn();
    } catch (...) {
      Finish(key);
      promise.set_exception(std::current_exception());
      throw;
    }
    Finish(key);
    promise.set_value(value);
    return value;
  }

  // Calls waiting for the one in progress with the key (tests).
  int Waiting(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = flights_.find(key);
    return it == flights_.end() ? -1 : it->second.waiters;
  }

 private:
  void Finish(const Key& key) {
    std::lock_guard lock(mu_);
    flights_.erase(key);
  }

  struct Flight {
    std::shared_future<Value> result;
    int waiters = 0;
  };
  std::mutex mu_;  // guards flights_
  std::map<Key, Flight> flights_;
};

}  // namespace app
