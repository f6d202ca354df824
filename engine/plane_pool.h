#pragma once
// Float planes kept between enhancement calls. A fresh multi-megabyte plane costs page faults
// and the kernel zeroing every page, about as much as a pipeline stage; a returned plane is
// handed out again instead. The idle planes are bounded in bytes (the oldest go first), and any
// number of threads may lease and return planes at once.

#include <cstddef>

namespace engine {

// One leased plane of at least `size` floats, uninitialised (or holding an earlier call's
// values). Returned to the cache when destroyed.
class PlaneLease {
 public:
  PlaneLease() = default;
  explicit PlaneLease(std::size_t size);
  ~PlaneLease();
  PlaneLease(PlaneLease&& other) noexcept;
  PlaneLease& operator=(PlaneLease&& other) noexcept;
  PlaneLease(const PlaneLease&) = delete;
  PlaneLease& operator=(const PlaneLease&) = delete;

  float* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void Release() noexcept;

  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Bytes the cache keeps at most in idle planes.
inline constexpr std::size_t kPlaneCacheBytes = std::size_t{192} << 20;

// Bytes held now in idle planes (for tests and benchmarks).
std::size_t PlaneCacheIdleBytes();
// Frees every idle plane.
void ClearPlaneCache();

}  // namespace engine
