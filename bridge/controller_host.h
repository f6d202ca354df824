#pragma once
// The controller's state and the seam through which it reaches the PTP side (direct USB
// connection, transactions, Sony handshake): one engine object, replaced by a scripted one in
// tests. The controller owns the state; its lock guards every field.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/camera_service.h"
#include "bridge/protocol.h"

namespace bridge {

// A Sony camera opened on the direct USB layer; only the PTP side looks inside it.
class SonyUsbHandle;

// The transport in use for one PTP transaction: the direct USB handle when one is held, else
// the camera-service camera.
struct PtpTransport {
  std::shared_ptr<CameraDevice> imageCapture;
  std::shared_ptr<SonyUsbHandle> iokitUSB;

  bool IsUsb() const { return iokitUSB != nullptr; }
  explicit operator bool() const { return iokitUSB != nullptr || imageCapture != nullptr; }
};

// Every changing field of the controller, read and written only under StateLock().
struct ControllerState {
  std::shared_ptr<CameraDevice> activeCamera;
  std::shared_ptr<SonyUsbHandle> iokitHandle;  // closed through SonyPtpEngine::Close
  bool openingSession = false;
  bool sessionOpen = false;
  bool sdioReady = false;
  bool handshakeInFlight = false;
  bool isDownloading = false;
  bool pendingEventHint = false;
  bool manualPause = false;
  bool pausedForRemote = false;
  std::string saveDir;
  std::string storeMode = std::string(kStoreModePcAndCard);
  std::int64_t downloadedCount = 0;
  std::string lastFile;
  std::string lastError;
  std::string cameraName;
  CameraBrand activeBrand = CameraBrand::kSony;
  bool catalogReady = false;
  std::set<std::string> knownItemKeys;
  std::int64_t usbPID = 0;
  std::uint32_t txID = 1;
  std::int64_t fileSeqCounter = 1;
  std::int64_t ptpEventQueuedCount = 0;
  std::int64_t icPendingDownloads = 0;
  bool activeTransferInFlight = false;
  std::string currentTransferFile;
  std::int64_t currentFilePercent = 0;
  std::int64_t currentPendingCount = 0;
  std::int64_t burstDoneCount = 0;
  std::int64_t burstTotalCount = 0;
  // The count of the burst's files taken from the camera and not saved; the first files of the
  // burst not saved for any reason (too small, a cut transfer, a failed save) with why
  // ("NAME: why").
  std::int64_t burstSkippedCount = 0;
  std::vector<std::string> burstSkipped;
  std::uint64_t lastProgressEmitNs = 0;

  // The transport in use: the USB handle when held, else the camera-service camera.
  PtpTransport TransportInUse() const {
    return iokitHandle ? PtpTransport{nullptr, iokitHandle} : PtpTransport{activeCamera, nullptr};
  }
};

// The answer of one PTP transaction; after a transport failure (false, 0, no bytes).
struct PtpAnswer {
  bool ok = false;  // completed with response OK (0x2001)
  std::uint16_t respCode = 0;
  std::vector<std::uint8_t> inData;
};

// The PTP side as the controller calls it; every call runs on the work queue.
class SonyPtpEngine {
 public:
  virtual ~SonyPtpEngine() = default;
  // Tries once to open and hand-shake a Sony camera on the direct USB layer; on success sets
  // iokitHandle and the connection fields and emits a status line.
  virtual void TryOpenDirectIOKitSony(const std::string& storeMode) = 0;
  virtual bool IsAlive(const std::shared_ptr<SonyUsbHandle>& handle) = 0;
  // Closes and frees a handle; null is ignored.
  virtual void Close(const std::shared_ptr<SonyUsbHandle>& handle) = 0;
  virtual PtpAnswer SendUnifiedPTP(const PtpTransport& transport, std::uint16_t opCode,
                                   const std::vector<std::uint32_t>& params,
                                   const std::optional<std::vector<std::uint8_t>>& outData,
                                   double timeoutSec, bool trackProgress) = 0;
  virtual bool PerformSonySDIOHandshake(const PtpTransport& transport,
                                        const std::string& displayName,
                                        const std::string& storeMode) = 0;
  virtual void SendSonyPropU16(const PtpTransport& transport, std::uint16_t propCode,
                               std::uint16_t value) = 0;
};

class CameraBridgeController;
// Makes the PTP engine for a controller; the engine may keep the controller for its whole life.
using SonyPtpEngineFactory =
    std::function<std::unique_ptr<SonyPtpEngine>(CameraBridgeController& controller)>;

// An engine without a direct USB layer: never opens a camera, every transaction fails as a
// transport failure.
std::unique_ptr<SonyPtpEngine> MakeNoUsbPtpEngine();

}  // namespace bridge
