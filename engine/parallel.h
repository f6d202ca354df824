#pragma once
// The shared bounded pool for pixel work. Kernels split their rows into ranges and run them
// here; a caller that is itself one of many batch workers marks its thread so kernels run
// serially there instead of multiplying threads.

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
