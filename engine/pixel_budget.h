#pragma once
// Decodes running at once share one budget of pixels, so a burst of very large photos waits for
// room instead of taking the process into gigabytes. A request larger than the whole budget
// still proceeds, alone, once nothing else holds any.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace engine {

class PixelBudget;

// Pixels held for one decoded photo; given back when the lease goes.
class PixelLease {
 public:
  PixelLease() = default;
  ~PixelLease();
  PixelLease(PixelLease&& other) noexcept;
  PixelLease& operator=(PixelLease&& other) noexcept;
  PixelLease(const PixelLease&) = delete;
  PixelLease& operator=(const PixelLease&) = delete;

  std::uint64_t pixels() const { return pixels_; }
  // Gives back what is held beyond `pixels` (a decode that needed more than its result keeps).
  void shrinkTo(std::uint64_t pixels);

 private:
  friend class PixelBudget;
  PixelLease(PixelBudget* budget, std::uint64_t pixels) : budget_(budget), pixels_(pixels) {}
  void release();
  PixelBudget* budget_ = nullptr;
  std::uint64_t pixels_ = 0;
};

class PixelBudget {
 public:
  explicit PixelBudget(std::uint64_t capacity) : capacity_(capacity) {}

  // Waits until `pixels` fit beside what is held, or nothing is held at all.
  PixelLease acquire(std::uint64_t pixels);

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t inUse() const;
  // The most ever held at once, and the largest single lease (for checks).
  std::uint64_t peakInUse() const;
  void resetPeak();

 private:
  friend class PixelLease;
  void giveBack(std::uint64_t pixels);

  const std::uint64_t capacity_;
  mutable std::mutex mu_;  // guards inUse_, peak_
  std::condition_variable freed_;
  std::uint64_t inUse_ = 0;
  std::uint64_t peak_ = 0;
};

// About 200 megapixels: eight 24-megapixel photos decode at once as before; two 150-megapixel
// ones wait for each other. At four bytes a pixel and a copy or two per photo in flight, the
// decoded images stay near 2 GB.
inline constexpr std::uint64_t kSharedDecodePixels = 200'000'000;

// The budget every photo load of the process shares.
PixelBudget& sharedDecodeBudget();

}  // namespace engine
