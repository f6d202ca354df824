#pragma once
// A Sony camera opened on the direct USB transport: its claimed bulk pipes, identity and the
// alive flag, plus the source that finds and opens one (libusb for real cameras, the simulator
// in tests and in camera-bridge-sim).

#include <cstdint>
#include <memory>
#include <string>

#include "bridge/ptp_transaction.h"
#include "bridge/usb_pipes.h"

namespace bridge {

struct UsbCameraIdentity {
  std::string displayName;  // at most 127 bytes
  std::uint16_t productId = 0;
  std::uint16_t maxPacketIn = 512;  // recorded, not used by the transfers
};

// Not for two threads at once: camera-bridge uses, tests and closes a handle only on its PTP
// work queue.
class SonyUsbHandle {
 public:
  SonyUsbHandle(std::unique_ptr<BulkPipes> pipes, UsbCameraIdentity identity);
  ~SonyUsbHandle();
  SonyUsbHandle(const SonyUsbHandle&) = delete;
  SonyUsbHandle& operator=(const SonyUsbHandle&) = delete;

  const UsbCameraIdentity& identity() const { return identity_; }
  // True from the open until Close() or until a transfer finds the camera gone.
  bool IsAlive() const;
  UsbPtpResult Transaction(const UsbPtpRequest& request);
  // Marks the handle dead and releases interface and device; safe to call twice.
  void Close();

 private:
  std::unique_ptr<BulkPipes> pipes_;
  UsbCameraIdentity identity_;
  bool alive_ = true;  // only goes from true to false
};

struct UsbOpenResult {
  std::shared_ptr<SonyUsbHandle> handle;  // null when no camera could be opened
  // The Italian advice of the last failure met; empty when none, or no Sony device at all.
  std::string advice;
};

// Finds the first Sony camera that can be claimed and opens it.
class UsbCameraSource {
 public:
  virtual ~UsbCameraSource() = default;
  virtual UsbOpenResult Open() = 0;
};

// The layer's operations under their usual names.
inline UsbOpenResult sony_iokit_open(UsbCameraSource& source) {
  return source.Open();
}
inline bool sony_iokit_is_alive(const std::shared_ptr<SonyUsbHandle>& h) {
  return h && h->IsAlive();
}
inline void sony_iokit_close(const std::shared_ptr<SonyUsbHandle>& h) {
  if (h) h->Close();
}
inline UsbPtpResult sony_iokit_ptp_transaction_progress(const std::shared_ptr<SonyUsbHandle>& h,
                                                        const UsbPtpRequest& request) {
  if (!h) return UsbPtpResult{};
  return h->Transaction(request);
}

}  // namespace bridge
