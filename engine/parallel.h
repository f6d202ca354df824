#pragma once
// The shared bounded pool for pixel work. Kernels split their rows into ranges and run them
// here; a caller that is itself one of many batch workers marks its thread so kernels run
// serially there instead of multiplying threads.

#include <algorithm>
#include <atomic>
#include <functional>

namespace engine {

// Number of worker threads of the pixel pool (clamp(processors, 1, 8)).
int PixelPoolSize();

// Runs fn(begin, end) over [0, rows) in contiguous ranges of at least minRowsPerTask rows,
// in parallel on the pool, and returns when all are done. Runs serially on the calling thread
// when rows are few, the pool has one thread, the caller is a pool worker, or the thread is
// marked by SerialPixelWorkScope.
void ParallelRows(int rows, const std::function<void(int begin, int end)>& fn,
                  int minRowsPerTask = 16);

// Runs fn(begin, end) over [0, count) in chunks of `grain` taken in turn by the pool's threads,
// so a thread slowed by other work on the machine takes fewer chunks. Serial where ParallelRows
// is. The chunks are the same whatever the threads, so per-chunk results do not depend on them.
template <typename Fn>
void ParallelChunks(int count, int grain, Fn&& fn) {
  if (count <= 0) return;
  grain = std::max(1, grain);
  const int chunks = (count + grain - 1) / grain;
  std::atomic<int> next{0};
  ParallelRows(
      std::min(chunks, PixelPoolSize()),
      [&](int, int) {
        for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
          fn(c * grain, std::min(count, (c + 1) * grain));
        }
      },
      1);
}

// While alive, ParallelRows on this thread runs serially (for batch workers).
class SerialPixelWorkScope {
 public:
  SerialPixelWorkScope();
  ~SerialPixelWorkScope();
  SerialPixelWorkScope(const SerialPixelWorkScope&) = delete;
  SerialPixelWorkScope& operator=(const SerialPixelWorkScope&) = delete;

 private:
  bool previous_;
};

}  // namespace engine
