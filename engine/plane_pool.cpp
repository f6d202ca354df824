#include "engine/plane_pool.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/pixel_math.h"

namespace engine {
namespace {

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
      FreePlaneBytes(data);
      return;
    }
    idleBytes_ += capacity * sizeof(float);
    while (idleBytes_ > kPlaneCacheBytes) {
      idleBytes_ -= idle_.front().capacity * sizeof(float);
      FreePlaneBytes(idle_.front().data);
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
    for (const IdlePlane& p : drop) FreePlaneBytes(p.data);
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
    capacity_ = std::max<std::size_t>(size, 1);
    data_ = static_cast<float*>(AllocatePlaneBytes(capacity_ * sizeof(float)));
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
