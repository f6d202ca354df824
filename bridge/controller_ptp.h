#pragma once
// The controller's PTP engine on the real PTP side: the direct USB layer (a USB camera source:
// libusb in camera-bridge, the simulator in camera-bridge-sim and the tests) and the camera
// service's pass-through.

#include <memory>

#include "bridge/controller_host.h"
#include "bridge/usb_handle.h"

namespace bridge {

// Engines on this source for every controller made with the factory.
SonyPtpEngineFactory UsbPtpEngineFactory(std::shared_ptr<UsbCameraSource> source);

}  // namespace bridge
