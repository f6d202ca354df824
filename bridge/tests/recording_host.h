#pragma once
// A stand-in for the controller's side of the PTP layer: it keeps the few fields the direct
// open and the handshake touch and records log lines, sleeps, progress and status lines.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/usb_direct.h"

namespace bridge::testing {

class RecordingHost : public DirectUsbHost {
 public:
  std::uint32_t NextTransactionId() override;
  void LogDiag(std::string_view text) override;
  void OnUsbTransferBytesProgress(std::int64_t done, std::int64_t total) override;
  void SetLastError(std::string text) override;
  void SleepFor(std::chrono::milliseconds duration) override;
  bool BeginDirectOpen() override;
  bool RecordOpenAdvice(const std::string& advice) override;
  void AbandonDirectOpen(std::optional<std::string> lastError) override;
  bool AdoptDirectHandle(std::shared_ptr<SonyUsbHandle> handle, const std::string& cameraName,
                         std::uint16_t productId) override;
  void EmitStatus() override;

  // Log lines that begin with the prefix.
  std::vector<std::string> LogsStartingWith(std::string_view prefix) const;

  std::mutex mu;  // guards every field below
  std::uint32_t txID = 1;
  std::vector<std::string> logs;
  std::string lastError;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  int statusLines = 0;
  bool manualPause = false;
  bool cameraHeld = false;
  bool handshakeInFlight = false;
  std::shared_ptr<SonyUsbHandle> handle;
  std::string cameraName;
  std::uint16_t usbPID = 0;
  bool sessionOpen = false;
  bool sdioReady = false;
  // Called (without `mu`) after each log line; tests use it to act mid-sequence.
  std::function<void(std::string_view)> onLog;
};

}  // namespace bridge::testing
