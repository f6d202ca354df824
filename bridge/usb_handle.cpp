/*
 * Keeps a camera's claimed pipes in one owner and lets PTP transactions through only while the
 * camera is alive.
 */
#include "bridge/usb_handle.h"

namespace bridge {

SonyUsbHandle::SonyUsbHandle(std::unique_ptr<BulkPipes> pipes, UsbCameraIdentity identity)
    : pipes_(std::move(pipes)), identity_(std::move(identity)), alive_(pipes_ != nullptr) {}

SonyUsbHandle::~SonyUsbHandle() {
  Close();
}

bool SonyUsbHandle::IsAlive() const {
  return alive_ && pipes_ != nullptr;
}

UsbPtpResult SonyUsbHandle::Transaction(const UsbPtpRequest& request) {
  if (!IsAlive()) return UsbPtpResult{};
  return RunUsbPtpTransaction(*pipes_, alive_, request);
}

// pipes_ is null after the first call, so the destructor releases nothing again after an explicit
// close.
void SonyUsbHandle::Close() {
  alive_ = false;
  if (pipes_) {
    pipes_->Release();
    pipes_.reset();
  }
}

}  // namespace bridge
