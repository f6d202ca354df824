#pragma once
// The libgphoto2 calls the camera service makes, behind one seam: the real library, or a script
// in tests that counts what each detection costs and makes a camera fail. Every call runs on the
// service's worker thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/camera_service.h"

namespace bridge {

// One camera as detection lists it.
struct DetectedCamera {
  std::string model;
  std::string port;  // "usb:001,005"
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

struct UsbDeviceIds {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
};

// Bus and device address of a "usb:BBB,DDD" port; nullopt for any other port.
struct UsbAddress {
  int bus = 0;
  int device = 0;
};
std::optional<UsbAddress> ParseUsbPortAddress(std::string_view port);

struct GPhotoEvent {
  enum class Kind { kTimeout, kFileAdded, kOther };
  int result = 0;  // libgphoto2's result; below 0 the camera did not answer
  Kind kind = Kind::kTimeout;
  std::string folder;  // for kFileAdded
  std::string name;
};

// One initialised camera. Destroying it frees the handle without talking to the camera.
class GPhotoSession {
 public:
  virtual ~GPhotoSession() = default;
  virtual std::vector<std::string> ListFiles(const std::string& folder) = 0;
  virtual std::vector<std::string> ListFolders(const std::string& folder) = 0;
  // Name, size and modification time of one file (what the camera tells).
  virtual CameraItem Item(const std::string& folder, const std::string& name) = 0;
  // Fetches one file and hands its bytes to `use`; libgphoto2's result.
  virtual int GetFile(const std::string& folder, const std::string& name,
                      const std::function<void(std::span<const std::uint8_t>)>& use) = 0;
  virtual GPhotoEvent WaitForEvent(int timeoutMs) = 0;
  // Ends the camera's session.
  virtual void Exit() = 0;
};

class GPhotoLibrary {
 public:
  virtual ~GPhotoLibrary() = default;
  // Loads every camera driver's abilities: costly (each driver is opened), so done once.
  virtual bool LoadAbilities() = 0;
  // Lists the ports (USB devices) afresh: the cheap part of a detection.
  virtual bool ScanPorts() = 0;
  // The cameras the loaded abilities find on the scanned ports, with the ids the driver list
  // gives for the model (0 for a generic PTP camera).
  virtual std::vector<DetectedCamera> DetectCameras() = 0;
  // The ids the device on a USB port reports itself; nullopt when it cannot be read.
  virtual std::optional<UsbDeviceIds> ReadUsbIds(const std::string& port) = 0;
  // Initialises the camera; null with the library's result in `result` on failure.
  virtual std::unique_ptr<GPhotoSession> Open(const DetectedCamera& camera, int& result) = 0;
  virtual std::string ResultText(int result) = 0;
};

std::shared_ptr<GPhotoLibrary> MakeLibgphoto2Library();

}  // namespace bridge
