#pragma once
// The camera service on libgphoto2 for Canon and Nikon bodies: detection as the device browser
// (the driver list loaded once, the ports listed afresh each time), FILE_ADDED events as new
// items, and downloads fetched into memory and saved by our own no-replace saving. Sony bodies
// are left to the direct USB layer. Every libgphoto2 call runs on one worker thread of the
// service; requests and delegate calls run on the service executor.

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/camera_service.h"
#include "bridge/executor.h"
#include "bridge/gphoto_library.h"

namespace bridge {

// The cameras that have gone and the ones that are new between two detections (by port and
// model); Sony bodies (vendor 0x054C, as the device reports it) never count.
struct DetectionChange {
  std::vector<DetectedCamera> added;
  std::vector<DetectedCamera> removed;
};
DetectionChange DiffDetection(const std::vector<DetectedCamera>& before,
                              const std::vector<DetectedCamera>& now);

// Event polls in a row that may fail before an open camera counts as lost: its session is
// closed with the last error, and the controller's reconnection opens it again.
inline constexpr int kMaxFailedEventPolls = 5;

struct GPhotoServiceOptions {
  std::shared_ptr<GPhotoLibrary> library;  // null: libgphoto2
  // The rhythm of the controller's reconnection: an absent camera costs one scan per 1.6 s.
  std::chrono::milliseconds detectInterval{1600};
  std::chrono::milliseconds eventInterval{120};
  // What the USB bus holds now; null reads /sys/bus/usb/devices. A detection is skipped while it
  // stays the same, but for one in every kFullDetectionEvery.
  std::function<std::string()> usbDevices;
};

// Listing the ports loads every port driver of libgphoto2 and opens libusb: the costly part of an
// idle helper. With the bus unchanged, only one detection in this many runs in full, which
// still notices a camera whose access rights changed (a udev rule installed meanwhile).
inline constexpr int kFullDetectionEvery = 10;

// The devices on the USB bus and their device numbers (a replugged device gets a new one).
std::string UsbBusSignature(const std::string& sysfsDevices = "/sys/bus/usb/devices");

class GPhotoCameraService final : public CameraService {
 public:
  explicit GPhotoCameraService(SerialExecutor& serviceExecutor, GPhotoServiceOptions options = {});
  ~GPhotoCameraService() override;

  bool HasDelegate() const override;
  void SetDelegate(CameraBrowserDelegate* delegate) override;
  void SetBrowsedDeviceTypeMask(std::uint32_t mask) override;
  void Start() override;
  std::vector<std::shared_ptr<CameraDevice>> Devices() const override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace bridge
