#include "engine/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {
namespace {

thread_local bool tSerial = false;
thread_local bool tPoolWorker = false;

// Fixed workers started on first use; lives for the process.
class PixelPool {
 public:
  explicit PixelPool(int n) {
    for (int i = 0; i < n; ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  }
  ~PixelPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

  int size() const { return static_cast<int>(workers_.size()); }

 private:
  void Work() {
    tPoolWorker = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;  // guards queue_ and stopping_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

PixelPool& Pool() {
  static PixelPool pool(PixelPoolSize());
  return pool;
}

}  // namespace

int PixelPoolSize() {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 8);
}

void ParallelRows(int rows, const std::function<void(int, int)>& fn, int minRowsPerTask) {
  if (rows <= 0) return;
  minRowsPerTask = std::max(1, minRowsPerTask);
  const int poolSize = PixelPoolSize();
  const int tasks = std::min(poolSize, (rows + minRowsPerTask - 1) / minRowsPerTask);
  if (tasks <= 1 || tSerial || tPoolWorker) {
    fn(0, rows);
    return;
  }
  // The ranges are fixed; whoever comes first claims the next one, the caller included. The
  // caller waits only for ranges that were claimed, never for a pool thread the system has not
  // scheduled yet: a late one finds nothing left and touches only this shared record.
  struct Shared {
    const std::function<void(int, int)>* fn;
    int rows, chunk, ranges;
    std::atomic<int> next{0};
    std::mutex mu;  // guards done
    std::condition_variable cv;
    int done = 0;

    void RunClaimed() {
      for (int r = next.fetch_add(1); r < ranges; r = next.fetch_add(1)) {
        const int begin = r * chunk;
        (*fn)(begin, std::min(rows, begin + chunk));
        std::lock_guard<std::mutex> lock(mu);
        if (++done == ranges) cv.notify_all();
      }
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->fn = &fn;
  shared->rows = rows;
  shared->chunk = (rows + tasks - 1) / tasks;
  shared->ranges = (rows + shared->chunk - 1) / shared->chunk;
  for (int t = 1; t < shared->ranges; ++t) {
    Pool().Post([shared] { shared->RunClaimed(); });
  }
  shared->RunClaimed();
  std::unique_lock<std::mutex> lock(shared->mu);
  shared->cv.wait(lock, [&] { return shared->done == shared->ranges; });
}

SerialPixelWorkScope::SerialPixelWorkScope() : previous_(tSerial) {
  tSerial = true;
}
SerialPixelWorkScope::~SerialPixelWorkScope() {
  tSerial = previous_;
}

}  // namespace engine
