#pragma once
// Small single-precision helpers shared by the enhancement kernels. Values are display-encoded
// intensities in 0..1; the results are pinned, so these stay exactly as written (no FMA, no
// reordering).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

// Leaves new elements uninitialised: every plane is written in full before it is read, and
// zero-filling multi-megabyte planes costs as much as a pipeline stage.
// Large planes are 2 MiB aligned and asked to use huge pages: a fresh plane then costs a few
// page faults instead of thousands, which dominates on virtual machines.
void* AllocatePlaneBytes(std::size_t bytes);
void FreePlaneBytes(void* p) noexcept;

template <typename T>
struct UninitAllocator : std::allocator<T> {
  using value_type = T;
  T* allocate(std::size_t n) { return static_cast<T*>(AllocatePlaneBytes(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { FreePlaneBytes(p); }
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <typename U>
  UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A float plane: w × h values in row order.
using FloatPlane = std::vector<float, UninitAllocator<float>>;

struct RgbF {
  float r = 0;
  float g = 0;
  float b = 0;
};

inline constexpr float kByteToUnit = 0.003921569f;  // 1 / 255

inline float Clamp01(float v) {
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}
inline float ClampF(float v, float lo, float hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// t²(3 − 2t) of t clamped to 0..1.
inline float Smoothstep(float t) {
  t = Clamp01(t);
  return t * t * (3.0f - 2.0f * t);
}

inline float Luma(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Index into a 1025-entry curve table: int(clamp(v) × 1024 + 0.5).
inline int CurveIndex(float v) {
  return static_cast<int>(Clamp01(v) * 1024.0f + 0.5f);
}

// ≤ 0 → 0, ≥ 1 → 255, otherwise rounded half up.
inline std::uint8_t UnitToByte(float v) {
  if (v <= 0.0f) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint8_t>(static_cast<int>(v * 255.0f + 0.5f));
}

}  // namespace engine
