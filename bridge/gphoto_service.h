#pragma once
// The camera service on libgphoto2 for Canon and Nikon bodies: autodetection as the device
// browser, FILE_ADDED events as new items, and downloads fetched into memory and saved by our
// own no-replace saving. Sony bodies are left to the direct USB layer. Every libgphoto2 call runs
// on one worker thread of the service; requests and delegate calls run on the service executor.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/camera_service.h"
#include "bridge/executor.h"

namespace bridge {

// One camera as autodetection lists it.
struct DetectedCamera {
  std::string model;
  std::string port;  // "usb:001,005"
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

// The cameras that have gone and the ones that are new between two detections (by port and
// model); Sony bodies (vendor 0x054C) never count.
struct DetectionChange {
  std::vector<DetectedCamera> added;
  std::vector<DetectedCamera> removed;
};
DetectionChange DiffDetection(const std::vector<DetectedCamera>& before,
                              const std::vector<DetectedCamera>& now);

class GPhotoCameraService final : public CameraService {
 public:
  explicit GPhotoCameraService(SerialExecutor& serviceExecutor);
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
