#include "engine/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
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
  int tasks = std::min(poolSize, (rows + minRowsPerTask - 1) / minRowsPerTask);
  if (tasks <= 1 || tSerial || tPoolWorker) {
    fn(0, rows);
    return;
  }
  struct Join {
    std::mutex mu;  // guards left
    std::condition_variable cv;
    int left;
  } join;
  join.left = tasks - 1;
  const int chunk = (rows + tasks - 1) / tasks;
  // The caller takes the first range itself; the others go to the pool.
  for (int t = 1; t < tasks; ++t) {
    int begin = t * chunk;
    int end = std::min(rows, begin + chunk);
    Pool().Post([&fn, &join, begin, end] {
      if (begin < end) fn(begin, end);
      std::lock_guard<std::mutex> lock(join.mu);
      if (--join.left == 0) join.cv.notify_one();
    });
  }
  fn(0, std::min(rows, chunk));
  std::unique_lock<std::mutex> lock(join.mu);
  join.cv.wait(lock, [&join] { return join.left == 0; });
}

SerialPixelWorkScope::SerialPixelWorkScope() : previous_(tSerial) {
  tSerial = true;
}
SerialPixelWorkScope::~SerialPixelWorkScope() {
  tSerial = previous_;
}

}  // namespace engine
