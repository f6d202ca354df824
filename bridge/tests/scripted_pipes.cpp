/*
 * Plays back queued transfers and write outcomes and logs each call. Time-outs and read sizes are
 * logged before the outcome is known, so failed calls show up too.
 */
#include "bridge/tests/scripted_pipes.h"

#include <algorithm>
#include <cstring>

namespace bridge::testing {

PipeIo ScriptedPipes::Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) {
  timeouts.push_back(timeoutMs);
  // A failed write is not added to `written`.
  if (!writeFailures.empty()) {
    const PipeStatus s = writeFailures.front();
    writeFailures.pop_front();
    if (s != PipeStatus::kOk) return PipeIo{s, 0};
  }
  written.emplace_back(data.begin(), data.end());
  return PipeIo{PipeStatus::kOk, data.size()};
}

PipeIo ScriptedPipes::Read(std::span<std::uint8_t> into, std::uint32_t timeoutMs) {
  timeouts.push_back(timeoutMs);
  readRequests.push_back(into.size());
  // An exhausted script acts like a silent camera, so an unexpected extra read fails and doesn't
  // hang.
  if (reads.empty()) {
    readSizes.push_back(0);
    return PipeIo{PipeStatus::kTimeout, 0};
  }
  ReadStep& step = reads.front();
  if (step.status != PipeStatus::kOk) {
    const PipeStatus s = step.status;
    reads.pop_front();
    readSizes.push_back(0);
    return PipeIo{s, 0};
  }
  const std::size_t n = std::min(into.size(), step.bytes.size());
  // An empty vector may have a null data(), which memcpy must not get.
  if (n) std::memcpy(into.data(), step.bytes.data(), n);
  if (n == step.bytes.size()) {
    reads.pop_front();
  } else {
    // A 1024-byte transfer read with 512 stays in front with its last 512 bytes.
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  }
  readSizes.push_back(n);
  return PipeIo{PipeStatus::kOk, n};
}

std::vector<std::uint8_t> Concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  // With seed 0 the bytes start 0, 16, 32.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return v;
}

}  // namespace bridge::testing
