/*
 * Keeps one count of pixels held by running decodes under a mutex. acquire blocks until its
 * request fits and returns a lease, which hands the pixels back through giveBack when it is
 * shrunk, overwritten or destroyed. A moved-from lease is left with nothing, so the same pixels
 * are not returned twice.
 */
#include "engine/pixel_budget.h"

#include <algorithm>
#include <utility>

namespace engine {

PixelLease::~PixelLease() {
  release();
}

PixelLease::PixelLease(PixelLease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), pixels_(std::exchange(other.pixels_, 0)) {}

PixelLease& PixelLease::operator=(PixelLease&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    pixels_ = std::exchange(other.pixels_, 0);
  }
  return *this;
}

void PixelLease::shrinkTo(std::uint64_t pixels) {
  if (!budget_ || pixels >= pixels_) return;
  budget_->giveBack(pixels_ - pixels);
  pixels_ = pixels;
}

void PixelLease::release() {
  if (budget_ && pixels_ > 0) budget_->giveBack(pixels_);
  budget_ = nullptr;
  pixels_ = 0;
}

PixelLease PixelBudget::acquire(std::uint64_t pixels) {
  std::unique_lock lock(mu_);
  // With 150 million of 200 million held, a request for 60 million waits and one for 50 million
  // passes.
  freed_.wait(lock, [&] { return inUse_ == 0 || inUse_ + pixels <= capacity_; });
  inUse_ += pixels;
  peak_ = std::max(peak_, inUse_);
  return PixelLease(this, pixels);
}

std::uint64_t PixelBudget::inUse() const {
  std::lock_guard lock(mu_);
  return inUse_;
}

std::uint64_t PixelBudget::peakInUse() const {
  std::lock_guard lock(mu_);
  return peak_;
}

void PixelBudget::resetPeak() {
  std::lock_guard lock(mu_);
  peak_ = inUse_;
}

void PixelBudget::giveBack(std::uint64_t pixels) {
  {
    std::lock_guard lock(mu_);
    inUse_ -= std::min(inUse_, pixels);
  }
  // Waiters want different amounts; waking just one might pick a request that still does not fit.
  freed_.notify_all();
}

PixelBudget& sharedDecodeBudget() {
  // Lives as long as the process: leases may still be given back while it shuts down.
  static PixelBudget* budget = new PixelBudget(kSharedDecodePixels);
  return *budget;
}

}  // namespace engine
