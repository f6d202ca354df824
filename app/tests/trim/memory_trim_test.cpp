// Built without the sanitizers: their allocator keeps freed memory for itself, and this test is
// about glibc's.
#include "app/memory.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace app {
namespace {

std::int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// Buffers under the mapping threshold come from the heap. A small block kept after each one holds
// the heap's top in place, so freeing the buffers leaves their pages inside the heap, where only a
// trim gives them back: what a burst of requests leaves behind while other work goes on.
struct Burst {
  static constexpr std::size_t kBuffer = 256 * 1024;
  static constexpr int kBuffers = 200;  // 50 MiB
  std::vector<void*> pins;

  void Run() {
    std::vector<void*> buffers;
    for (int i = 0; i < kBuffers; ++i) {
      auto* b = static_cast<unsigned char*>(std::malloc(kBuffer));
      ASSERT_NE(b, nullptr);
      for (std::size_t at = 0; at < kBuffer; at += 4096) b[at] = 1;
      buffers.push_back(b);
      pins.push_back(std::malloc(64));
    }
    for (void* b : buffers) std::free(b);
  }
  ~Burst() {
    for (void* p : pins) std::free(p);
  }
};

TEST(ReturnFreedMemory, GivesABurstsFreedBuffersBackToTheSystem) {
  BoundAllocatorArenas();
  const std::int64_t start = ResidentBytes();

  // Served on other threads, as connections are.
  std::vector<Burst> bursts(2);
  std::vector<std::thread> threads;
  for (auto& burst : bursts) threads.emplace_back([&burst] { burst.Run(); });
  for (auto& t : threads) t.join();
  const std::int64_t afterBurst = ResidentBytes();
  ASSERT_GT(afterBurst - start, 75 << 20) << "the freed buffers were not kept: nothing to show";

  ReturnFreedMemory();
  EXPECT_LT(ResidentBytes() - start, 24 << 20);
}

}  // namespace
}  // namespace app
