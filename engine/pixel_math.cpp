/*
 * Hands out raw memory for planes, from aligned_alloc when large and malloc otherwise; free
 * releases both.
 */
#include "engine/pixel_math.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace engine {
namespace {
constexpr std::size_t kHugePage = 2u << 20;
}

void* AllocatePlaneBytes(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    // The size must be a multiple of the alignment for aligned_alloc, so 5 MiB becomes 6 MiB.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(bytes);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreePlaneBytes(void* p) noexcept {
  std::free(p);
}

}  // namespace engine
