/*
 * Joins the controller to the PTP functions: one object is both the engine the controller calls
 * and the host those functions call back into. A call arrives with the controller's PtpTransport,
 * is converted to an ActiveTransport and passed on with this object as host; ids, log lines and
 * progress then flow back to the controller. BeginDirectOpen raises handshakeInFlight, and one of
 * RecordOpenAdvice, AbandonDirectOpen or AdoptDirectHandle must follow to lower it. Controller
 * state is touched under its lock, which is held for single short steps and not across USB
 * traffic.
 */
#include "bridge/transport_engine.h"

#include <thread>

#include "bridge/controller.h"
#include "bridge/sony_handshake.h"
#include "bridge/transport.h"
#include "bridge/usb_direct.h"

namespace bridge {
namespace {

// A camera-service camera as the transaction layer's pass-through: the request goes to the
// service executor, as every service request must.
class ServicePassThrough final : public PtpPassThroughCamera {
 public:
  ServicePassThrough(CameraBridgeController& c, std::shared_ptr<CameraDevice> camera)
      : c_(c), camera_(std::move(camera)) {}
  void RequestSendPtpCommand(std::vector<std::uint8_t> command,
                             std::optional<std::vector<std::uint8_t>> outData,
                             Completion done) override {
    // The closure holds the camera itself and not this object, because the pass-through is made
    // for one transaction and may be gone when the service runs the request. It moves its captures
    // out, so it can run only once.
    c_.PostToService([camera = camera_, command = std::move(command), outData = std::move(outData),
                      done = std::move(done)]() mutable {
      camera->RequestSendPTPCommand(std::move(command), std::move(outData),
                                    [done = std::move(done)](std::vector<std::uint8_t> data,
                                                             std::vector<std::uint8_t> response,
                                                             std::optional<ServiceError> error) {
                                      std::optional<std::string> text;
                                      // An error with an empty description still counts as an
                                      // error, since the optional is then set.
                                      if (error) text = error->description;
                                      done(std::move(data), std::move(response), std::move(text));
                                    });
    });
  }

 private:
  CameraBridgeController& c_;
  std::shared_ptr<CameraDevice> camera_;
};

class UsbPtpEngine final : public SonyPtpEngine, public DirectUsbHost {
 public:
  UsbPtpEngine(CameraBridgeController& c, std::shared_ptr<UsbCameraSource> source)
      : c_(c), source_(std::move(source)) {}

  // SonyPtpEngine
  void TryOpenDirectIOKitSony(const std::string& storeMode) override {
    // Without a source, direct opening does nothing and no state changes.
    if (source_) tryOpenDirectIOKitSony(*this, *source_, storeMode);
  }
  bool IsAlive(const std::shared_ptr<SonyUsbHandle>& handle) override {
    return sony_iokit_is_alive(handle);
  }
  void Close(const std::shared_ptr<SonyUsbHandle>& handle) override { sony_iokit_close(handle); }
  PtpAnswer SendUnifiedPTP(const PtpTransport& transport, std::uint16_t opCode,
                           const std::vector<std::uint32_t>& params,
                           const std::optional<std::vector<std::uint8_t>>& outData,
                           double timeoutSec, bool trackProgress) override {
    std::optional<std::span<const std::uint8_t>> out;
    // A view of the caller's bytes is enough, because the transaction blocks until it ends or
    // times out.
    if (outData) out = std::span<const std::uint8_t>(*outData);
    PtpResult r =
        sendUnifiedPTP(*this, Convert(transport), opCode, params, out, timeoutSec, trackProgress);
    return PtpAnswer{r.ok, r.respCode, std::move(r.inData)};
  }
  bool PerformSonySDIOHandshake(const PtpTransport& transport, const std::string& displayName,
                                const std::string& storeMode) override {
    return performSonySDIOHandshake(*this, Convert(transport), displayName, storeMode);
  }
  void SendSonyPropU16(const PtpTransport& transport, std::uint16_t propCode,
                       std::uint16_t value) override {
    sendSonyPropU16(*this, Convert(transport), propCode, value);
  }

  // PtpHost
  std::uint32_t NextTransactionId() override { return c_.NextTxID(); }
  void LogDiag(std::string_view text) override { c_.LogDiag(text); }
  void OnUsbTransferBytesProgress(std::int64_t done, std::int64_t total) override {
    c_.OnUSBTransferBytesProgress(done, total);
  }
  void SetLastError(std::string text) override {
    std::lock_guard g(c_.StateLock());
    c_.State().lastError = std::move(text);
  }
  void SleepFor(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }

  // DirectUsbHost
  bool BeginDirectOpen() override {
    std::lock_guard g(c_.StateLock());
    ControllerState& s = c_.State();
    // The check and the raising of the flag share one lock, so two callers cannot both be granted
    // an attempt. A held camera of either transport or a pause of either kind also refuses it.
    if (s.manualPause || s.pausedForRemote || s.activeCamera || s.iokitHandle ||
        s.handshakeInFlight) {
      return false;
    }
    s.handshakeInFlight = true;
    return true;
  }
  bool RecordOpenAdvice(const std::string& advice) override {
    std::lock_guard g(c_.StateLock());
    ControllerState& s = c_.State();
    // Lowered before the advice is looked at, since the attempt is over either way. The result
    // only says whether there is something new to report: the same advice twice in a row gives
    // true, then false.
    s.handshakeInFlight = false;
    if (advice.empty() || advice == s.lastError) return false;
    s.lastError = advice;
    return true;
  }
  void AbandonDirectOpen(std::optional<std::string> lastError) override {
    std::lock_guard g(c_.StateLock());
    ControllerState& s = c_.State();
    s.handshakeInFlight = false;
    // With nullopt the stored text stays, which is how advice set through SetLastError during the
    // handshake survives.
    if (lastError) s.lastError = std::move(*lastError);
  }
  bool AdoptDirectHandle(std::shared_ptr<SonyUsbHandle> handle, const std::string& cameraName,
                         std::uint16_t productId) override {
    std::lock_guard g(c_.StateLock());
    ControllerState& s = c_.State();
    s.handshakeInFlight = false;
    // Pauses are checked again because the lock was free during the handshake. On false nothing is
    // stored, and the caller still owns the handle and must close it.
    if (s.manualPause || s.pausedForRemote) return false;
    // Set together under the lock, so a reader holding it cannot see the handle without its open
    // session.
    s.iokitHandle = std::move(handle);
    s.cameraName = cameraName;
    s.usbPID = productId;
    s.activeBrand = CameraBrand::kSony;
    s.sessionOpen = true;
    s.sdioReady = true;
    s.lastError.clear();
    return true;
  }
  void EmitStatus() override { c_.EmitStatus(); }

 private:
  ActiveTransport Convert(const PtpTransport& t) {
    // The USB handle wins when both are set.
    if (t.iokitUSB) return UsbTransport{t.iokitUSB};
    std::shared_ptr<PtpPassThroughCamera> camera;
    // With neither set, the camera stays null and SendOverService answers with a failed result.
    if (t.imageCapture) camera = std::make_shared<ServicePassThrough>(c_, t.imageCapture);
    return ImageCaptureTransport{std::move(camera)};
  }

  // Held by reference: the controller must outlive this engine.
  CameraBridgeController& c_;
  std::shared_ptr<UsbCameraSource> source_;
};

}  // namespace

std::unique_ptr<SonyPtpEngine> MakeUsbPtpEngine(CameraBridgeController& controller,
                                                std::shared_ptr<UsbCameraSource> source) {
  return std::make_unique<UsbPtpEngine>(controller, std::move(source));
}

SonyPtpEngineFactory UsbPtpEngineFactory(std::shared_ptr<UsbCameraSource> source) {
  // The factory keeps the source alive, and every engine it makes shares it.
  return [source](CameraBridgeController& c) { return MakeUsbPtpEngine(c, source); };
}

}  // namespace bridge
