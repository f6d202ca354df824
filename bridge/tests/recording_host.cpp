/*
 * Keeps the controller's state in plain fields so that tests can set it up and read it back. An
 * open starts with BeginDirectOpen, which claims `handshakeInFlight`; RecordOpenAdvice,
 * AbandonDirectOpen and AdoptDirectHandle each give the claim back.
 */
#include "bridge/tests/recording_host.h"

namespace bridge::testing {

std::uint32_t RecordingHost::NextTransactionId() {
  std::lock_guard lock(mu);
  return TakeTransactionId(txID);
}

void RecordingHost::LogDiag(std::string_view text) {
  {
    std::lock_guard lock(mu);
    logs.emplace_back(text);
  }
  // The inner block has released `mu` by now, so the callback may call the host or take `mu`
  // itself; the mutex isn't recursive.
  if (onLog) onLog(text);
}

void RecordingHost::OnUsbTransferBytesProgress(std::int64_t done, std::int64_t total) {
  std::lock_guard lock(mu);
  progress.emplace_back(done, total);
}

void RecordingHost::SetLastError(std::string text) {
  std::lock_guard lock(mu);
  lastError = std::move(text);
}

// Returns at once, so waits cost the tests no time.
void RecordingHost::SleepFor(std::chrono::milliseconds duration) {
  std::lock_guard lock(mu);
  sleeps.push_back(duration);
}

bool RecordingHost::BeginDirectOpen() {
  std::lock_guard lock(mu);
  // Test and claim happen under one lock, so two callers can't both start an open.
  if (manualPause || cameraHeld || handle || handshakeInFlight) return false;
  handshakeInFlight = true;
  return true;
}

bool RecordingHost::RecordOpenAdvice(const std::string& advice) {
  std::lock_guard lock(mu);
  handshakeInFlight = false;
  // Returns true only for news: the same advice twice in a row gives true, then false.
  if (advice.empty() || advice == lastError) return false;
  lastError = advice;
  return true;
}

void RecordingHost::AbandonDirectOpen(std::optional<std::string> error) {
  std::lock_guard lock(mu);
  handshakeInFlight = false;
  if (error) lastError = std::move(*error);
}

bool RecordingHost::AdoptDirectHandle(std::shared_ptr<SonyUsbHandle> h, const std::string& name,
                                      std::uint16_t productId) {
  std::lock_guard lock(mu);
  handshakeInFlight = false;
  // A pause that arrived during the handshake wins, and the handle isn't kept.
  if (manualPause) return false;
  handle = std::move(h);
  cameraName = name;
  usbPID = productId;
  sessionOpen = sdioReady = true;
  lastError.clear();
  return true;
}

void RecordingHost::EmitStatus() {
  std::lock_guard lock(mu);
  ++statusLines;
}

std::vector<std::string> RecordingHost::LogsStartingWith(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& l : logs) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

}  // namespace bridge::testing
