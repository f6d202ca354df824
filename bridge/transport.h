#pragma once
// One PTP transaction over whichever transport holds the camera: the direct USB handle or a
// camera of the camera service (its PTP pass-through). The Sony handshake and the shot drain are
// written once against sendUnifiedPTP.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/usb_handle.h"

namespace bridge {

// A camera of the camera service that accepts raw PTP commands. The implementation issues the
// request on the service's own thread and returns at once; `done` runs at most once, on any
// thread, and may arrive after the caller has stopped waiting.
class PtpPassThroughCamera {
 public:
  // (data bytes, response bytes, error description or nullopt)
  using Completion =
      std::function<void(std::vector<std::uint8_t> data, std::vector<std::uint8_t> response,
                         std::optional<std::string> error)>;
  virtual ~PtpPassThroughCamera() = default;
  virtual void RequestSendPtpCommand(std::vector<std::uint8_t> command,
                                     std::optional<std::vector<std::uint8_t>> outData,
                                     Completion done) = 0;
};

// The transport of one transaction, built by the caller for each use (the USB handle when one
// is held, else the service camera).
struct ImageCaptureTransport {
  std::shared_ptr<PtpPassThroughCamera> camera;
};
struct UsbTransport {
  std::shared_ptr<SonyUsbHandle> handle;
};
using ActiveTransport = std::variant<ImageCaptureTransport, UsbTransport>;

// What the transaction layer needs of the controller.
class PtpHost {
 public:
  virtual ~PtpHost() = default;
  // Takes the next transaction id (the controller's txID, under its lock; see TakeTransactionId).
  virtual std::uint32_t NextTransactionId() = 0;
  // Appends one line to camera-bridge's log.
  virtual void LogDiag(std::string_view text) = 0;
  // Byte progress of a direct-USB data-in phase that asked for it.
  virtual void OnUsbTransferBytesProgress(std::int64_t done, std::int64_t total) = 0;
  // Stores the advice for the status line's error field (under the controller's lock).
  virtual void SetLastError(std::string text) = 0;
  // Pauses the calling thread (between handshake attempts).
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// Reads the id counter and advances it; after 0xFFFFFFFF comes 1, so 0 is never used.
std::uint32_t TakeTransactionId(std::uint32_t& next);

struct PtpResult {
  bool ok = false;             // completed with response OK
  std::uint16_t respCode = 0;  // 0 after a transport failure
  std::vector<std::uint8_t> inData;
};

// Runs one transaction and blocks until it ends or times out. Call it only on the PTP work
// queue: the service transport waits for a completion that its own thread delivers.
PtpResult sendUnifiedPTP(PtpHost& host, const ActiveTransport& transport, std::uint16_t opCode,
                         const std::vector<std::uint32_t>& params,
                         std::optional<std::span<const std::uint8_t>> outData, double timeoutSec,
                         bool trackProgress);

// The direct-USB time-out for a time-out in seconds: milliseconds, at least 1000.
std::uint32_t UsbTimeoutMs(double timeoutSec);

// The one place a direct-USB transport failure becomes a log line.
std::string UsbTransportErrorLine(std::uint16_t opCode, int code);

}  // namespace bridge
