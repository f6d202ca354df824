// camera-bridge: the USB camera helper that Korvane starts as a child process.

#include <unistd.h>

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

  // The main thread runs the camera-service executor; the controller lives until the process
  // ends, which happens through the command loop's exit or a signal.
  static bridge::SerialExecutor mainExecutor;
  static bridge::ReportWriter out(STDOUT_FILENO);
  bridge::ControllerOptions options;
  options.args = std::move(args);
  static bridge::GPhotoCameraService cameraService(mainExecutor);
  options.service = &cameraService;
  options.serviceExecutor = &mainExecutor;
  options.out = &out;
  options.makePtpEngine =
      bridge::UsbPtpEngineFactory(std::make_shared<bridge::LibusbCameraSource>());
  options.exitProcess = [] { ::_exit(0); };
  auto* controller = new bridge::CameraBridgeController(std::move(options));
  controller->Start(STDIN_FILENO);
  mainExecutor.Run();
  return 0;
}
