#include "engine/plane_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace engine {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Bytes mapped for a plane of `floats` values: whole pages, whole huge pages for large planes.
std::size_t MappedBytes(std::size_t floats) {
  const std::size_t bytes = std::max<std::size_t>(floats, 1) * sizeof(float);
  const std::size_t unit = bytes >= 2 * kHugePage ? kHugePage : kPage;
  return (bytes + unit - 1) / unit * unit;
}

// Planes are mapped directly rather than taken from the heap: they stay out of the way of the
// allocator's other large blocks (images, encoder buffers), which it would otherwise keep
// returning to the system and faulting in again. Large planes are aligned to huge pages and
// asked to use them.
float* MapPlane(std::size_t floats) {
  const std::size_t bytes = MappedBytes(floats);
  const bool huge = bytes >= 2 * kHugePage;
  const std::size_t span = huge ? bytes + kHugePage : bytes;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (!huge) return static_cast<float*>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(p, aligned - start);
  const std::uintptr_t end = start + span;
  if (end > aligned + bytes)
    munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<float*>(aligned);
}

void UnmapPlane(float* p, std::size_t floats) noexcept {
  munmap(p, MappedBytes(floats));
}

struct IdlePlane {
  float* data;
  std::size_t capacity;  // floats
};

class PlaneCache {
 public:
  // The smallest idle plane that fits without wasting more than half of it, else nothing.
  bool Take(std::size_t size, float*& data, std::size_t& capacity) {
    std::lock_guard<std::mutex> lock(mu_);
    auto best = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->capacity < size || it->capacity / 2 > size) continue;
      if (best == idle_.end() || it->capacity < best->capacity) best = it;
    }
    if (best == idle_.end()) return false;
    data = best->data;
    capacity = best->capacity;
    idleBytes_ -= capacity * sizeof(float);
    idle_.erase(best);
    return true;
  }

  // Keeps the plane, dropping the oldest idle planes beyond the byte bound (rare, so they are
  // freed under the lock).
  void Give(float* data, std::size_t capacity) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    try {
      idle_.push_back({data, capacity});  // newest last
    } catch (...) {
      UnmapPlane(data, capacity);
      return;
    }
    idleBytes_ += capacity * sizeof(float);
    while (idleBytes_ > kPlaneCacheBytes) {
      idleBytes_ -= idle_.front().capacity * sizeof(float);
      UnmapPlane(idle_.front().data, idle_.front().capacity);
      idle_.erase(idle_.begin());
    }
  }

  std::size_t IdleBytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return idleBytes_;
  }

  void Clear() {
    std::vector<IdlePlane> drop;
    {
      std::lock_guard<std::mutex> lock(mu_);
      drop.swap(idle_);
      idleBytes_ = 0;
    }
    for (const IdlePlane& p : drop) UnmapPlane(p.data, p.capacity);
  }

 private:
  std::mutex mu_;  // guards idle_ and idleBytes_
  std::vector<IdlePlane> idle_;
  std::size_t idleBytes_ = 0;
};

// Never destroyed: leases may be returned from threads that outlive static destruction.
PlaneCache& Cache() {
  static PlaneCache* cache = new PlaneCache;
  return *cache;
}

}  // namespace

PlaneLease::PlaneLease(std::size_t size) : size_(size) {
  if (!Cache().Take(size, data_, capacity_)) {
    capacity_ = MappedBytes(size) / sizeof(float);
    data_ = MapPlane(capacity_);
  }
}

PlaneLease::~PlaneLease() {
  Release();
}

PlaneLease::PlaneLease(PlaneLease&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PlaneLease& PlaneLease::operator=(PlaneLease&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PlaneLease::Release() noexcept {
  if (data_ == nullptr) return;
  Cache().Give(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

std::size_t PlaneCacheIdleBytes() {
  return Cache().IdleBytes();
}

void ClearPlaneCache() {
  Cache().Clear();
}

}  // namespace engine
