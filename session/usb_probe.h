#pragma once
// What is plugged in, seen from the machine itself: a Sony, Canon or Nikon camera on USB, and
// the camera maker's remote-control application. Reads sysfs and /proc only; no device is ever
// opened, so probing never disturbs camera-bridge's hold on the camera.

#include <string>
#include <string_view>

#include "session/camera_status.h"

namespace session {

inline constexpr const char* kSysfsUsbDevices = "/sys/bus/usb/devices";
inline constexpr const char* kProcRoot = "/proc";

struct UsbCameraMatch {
  bool attached = false;
  std::string name;  // "Sony Alpha", "Canon EOS", "Nikon" or ""
};

// The camera classifier over a USB registry listing: entries open with "+-o ", each carries
// "idVendor" = <decimal> and its device and interface classes. The first entry that is not a
// printer, audio device or game pad and comes from a known maker wins.
UsbCameraMatch ClassifyUsbRegistry(std::string_view registry);

// Renders the USB devices under a sysfs folder (normally /sys/bus/usb/devices) as registry
// entries for the classifier, in bus and port order. Device-supplied names cannot break the
// entry structure.
std::string RenderSysfsUsbRegistry(const std::string& sysfsRoot = kSysfsUsbDevices);

// True when a process whose name is exactly `name` runs (scans <procRoot>/*/comm).
bool IsProcessRunning(std::string_view name, const std::string& procRoot = kProcRoot);

// The probe's five values.
struct PlatformProbe {
  bool usbAttached = false;
  std::string cameraName;
  bool remoteRunning = false;
  bool remoteInstalled = false;
  std::string remotePath;
};

struct ProbeRoots {
  std::string sysfsUsb = kSysfsUsbDevices;
  std::string proc = kProcRoot;
};

PlatformProbe detectSonyCameraPlatform(const ProbeRoots& roots = {});

// A fresh camera status record from the probe, for the given Master folder.
SonyStatus SonyStatusFromProbe(const PlatformProbe& probe, const std::string& masterFolder);
SonyStatus DetectSonyStatus(const std::string& masterFolder, const ProbeRoots& roots = {});

}  // namespace session
