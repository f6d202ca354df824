// camera-bridge-sim: camera-bridge with a simulated Sony body on the USB bus in place of
// libusb, for tests by hand and end to end. Same controller and PTP code as camera-bridge.
//
//   camera-bridge-sim --inbox DIR [--sim-merged] [--sim-no-zlp] [--sim-refuse-setprop]
//                     [--sim-rate BYTES_PER_SECOND] [camera-bridge arguments...]
//
// The body's pipe moves 40 MB/s unless told otherwise (0: at once).
//
// A file moved into DIR becomes a new shot on the body (see bridge/sim/inbox.h).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/subprocess.h"
#include "bridge/controller.h"
#include "bridge/controller_ptp.h"
#include "bridge/executor.h"
#include "bridge/sim/inbox.h"
#include "bridge/sim/sim_camera.h"

namespace {

constexpr const char* kUsage =
    "usage: camera-bridge-sim --inbox DIR [--sim-merged] [--sim-no-zlp] [--sim-refuse-setprop]\n"
    "                         [--sim-rate BYTES_PER_SECOND] [camera-bridge arguments...]\n"
    "A file moved into DIR becomes a new shot on the simulated body.\n";

}  // namespace

int main(int argc, char** argv) {
  // Asking for help prints it and touches nothing: the bridge would create its save folder.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  base::IgnoreSigpipe();
  std::vector<std::string> args;
  std::string inbox;
  bridge::sim::SimQuirks quirks;
  quirks.bytesPerSecond = 40'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--inbox" && i + 1 < argc) {
      inbox = argv[++i];
    } else if (a == "--sim-merged") {
      quirks.mergeDataAndResponse = true;
    } else if (a == "--sim-no-zlp") {
      quirks.zeroLengthPackets = false;
    } else if (a == "--sim-rate" && i + 1 < argc) {
      quirks.bytesPerSecond = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--sim-refuse-setprop") {
      quirks.refuseSetPropA = true;
    } else {
      args.push_back(a);
    }
  }

  auto camera = bridge::sim::SimSonyCamera::Create(quirks);
  auto source = std::make_shared<bridge::sim::SimUsbCameraSource>();
  source->Add(camera);
  if (!inbox.empty()) {
    std::thread([inbox, camera] {
      bridge::sim::Inbox box(inbox, camera);
      for (;;) {
        box.Scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    }).detach();
  }

  static bridge::SerialExecutor mainExecutor;
  bridge::ControllerOptions options;
  options.args = std::move(args);
  options.makePtpEngine = bridge::UsbPtpEngineFactory(source);
  return bridge::RunBridgeProcess(mainExecutor, std::move(options));
}
