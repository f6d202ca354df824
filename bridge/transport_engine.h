#pragma once
// The PTP side of camera-bridge as the controller calls it: the direct USB layer over a camera
// source (libusb in camera-bridge; the simulated body in camera-bridge-sim and the tests), the
// unified transactions, the Sony handshake and the property writes.

#include <memory>

#include "bridge/controller_host.h"
#include "bridge/usb_handle.h"

namespace bridge {

class CameraBridgeController;

std::unique_ptr<SonyPtpEngine> MakeUsbPtpEngine(CameraBridgeController& controller,
                                                std::shared_ptr<UsbCameraSource> source);
// The factory ControllerOptions::makePtpEngine takes.
SonyPtpEngineFactory UsbPtpEngineFactory(std::shared_ptr<UsbCameraSource> source);

}  // namespace bridge
