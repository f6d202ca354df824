#pragma once
// Opening a Sony camera on the direct USB transport: claim it, open session 1 (closing a stale
// one once), run the Sony handshake and hand the ready handle to the controller.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/transport.h"
#include "bridge/usb_handle.h"

namespace bridge {

// The controller's side of a direct open. Each call takes the controller's lock itself.
class DirectUsbHost : public PtpHost {
 public:
  // Refuses (false) while paused, while a camera or handle is held, or while a handshake runs;
  // otherwise marks a handshake in flight and answers true.
  virtual bool BeginDirectOpen() = 0;
  // No camera could be opened: clears the handshake mark; when `advice` is not empty and differs
  // from the last error it becomes the last error and the answer is true (log and status due).
  virtual bool RecordOpenAdvice(const std::string& advice) = 0;
  // The opened camera was given up: clears the handshake mark and, when `lastError` is given,
  // sets it (the handshake leaves its own advice, so it passes nullopt).
  virtual void AbandonDirectOpen(std::optional<std::string> lastError) = 0;
  // Keeps the ready handle: sets the USB handle, camera name, product id, brand Sony, session
  // open and ready, clears the handshake mark and the last error. Answers false (and only clears
  // the handshake mark) when a pause arrived meanwhile; the caller then closes the handle.
  virtual bool AdoptDirectHandle(std::shared_ptr<SonyUsbHandle> handle,
                                 const std::string& cameraName, std::uint16_t productId) = 0;
  // Writes a status line (never called with the controller's lock held).
  virtual void EmitStatus() = 0;
};

// The name the controller shows for a camera without a display name.
inline constexpr std::string_view kDefaultSonyCameraName = "Sony Alpha";

// Tries once to open and make ready a Sony camera; the outcome is in the host's state and its
// status lines. Runs on the PTP work queue.
void tryOpenDirectIOKitSony(DirectUsbHost& host, UsbCameraSource& source, std::string_view mode);

}  // namespace bridge
