// camera-bridge: the USB camera helper that Korvane starts as a child process.

#include <cstdio>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "bridge/controller.h"
#include "bridge/controller_ptp.h"
#include "bridge/executor.h"
#include "bridge/gphoto_service.h"
#include "bridge/protocol.h"
#include "bridge/usb_libusb.h"

int main(int argc, char** argv) {
  base::IgnoreSigpipe();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Help starts nothing: no log, no folders, no camera search.
  if (bridge::ParseBridgeArgs(args).help) {
    std::fputs(bridge::BridgeUsageText().c_str(), stdout);
    return 0;
  }

  // The main thread runs the camera-service executor the gphoto service posts to.
  static bridge::SerialExecutor mainExecutor;
  bridge::ControllerOptions options;
  options.args = std::move(args);
  static bridge::GPhotoCameraService cameraService(mainExecutor);
  options.service = &cameraService;
  options.makePtpEngine =
      bridge::UsbPtpEngineFactory(std::make_shared<bridge::LibusbCameraSource>());
  return bridge::RunBridgeProcess(mainExecutor, std::move(options));
}
