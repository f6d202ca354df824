#include "app/memory.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace app {
namespace {

constexpr int kArenas = 4;
constexpr int kMapAtBytes = 1 << 20;
constexpr auto kTrimPause = std::chrono::seconds(5);

}  // namespace

void BoundAllocatorArenas() {
  (void)::mallopt(M_ARENA_MAX, kArenas);
  // A fixed threshold also stops glibc from raising it after the first large free.
  (void)::mallopt(M_MMAP_THRESHOLD, kMapAtBytes);
}

void ReturnFreedMemory() {
  static std::atomic<std::int64_t> last{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t before = last.load();
  if (now - before < kTrimPause.count() && before != 0) return;
  if (!last.compare_exchange_strong(before, now)) return;
  (void)::malloc_trim(0);
}

}  // namespace app
