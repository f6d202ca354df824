#pragma once
// Bulk pipes that play a script: each read takes up to the requested size from the front
// transfer (a transfer longer than the request continues in the next read, as on the wire).

#include <cstdint>
#include <deque>
#include <vector>

#include "bridge/usb_pipes.h"

namespace bridge::testing {

struct ReadStep {
  PipeStatus status = PipeStatus::kOk;
  std::vector<std::uint8_t> bytes;  // one transfer; empty with kOk is a zero-length packet
};

class ScriptedPipes : public BulkPipes {
 public:
  std::deque<ReadStep> reads;
  std::deque<PipeStatus> writeFailures;  // consumed by the next writes; kOk lets one through
  // What happened, for the checks.
  std::vector<std::vector<std::uint8_t>> written;
  std::vector<std::size_t> readRequests;
  std::vector<std::size_t> readSizes;
  std::vector<PipeDirection> halts;
  std::vector<std::uint32_t> timeouts;
  bool released = false;

  PipeIo Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) override;
  PipeIo Read(std::span<std::uint8_t> into, std::uint32_t timeoutMs) override;
  void ClearHalt(PipeDirection pipe) override { halts.push_back(pipe); }
  void Release() override { released = true; }
};

// Helpers to build the camera's side.
std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b);
std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 0);

}  // namespace bridge::testing
