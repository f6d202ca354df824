#pragma once
// The camera service: finds cameras, opens their sessions, lists and downloads their files and
// passes PTP commands through. Every request and every delegate call runs on the service
// executor (the main thread); only the completion of SendPTPCommand may come on another thread.
// The libgphoto2 implementation serves Canon and Nikon bodies; tests use a fake.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

class CameraDevice;

// An error as the service reports it.
struct ServiceError {
  std::int64_t code = 0;
  std::string domain;
  std::string description;
};

// One item on a camera.
struct CameraItem {
  std::string id;                   // the service's own identity of the item
  std::optional<std::string> name;  // file name as the camera gives it
  bool isFile = true;
  std::int64_t fileSize = 0;               // bytes; 0 for other items
  std::optional<double> modificationTime;  // seconds since 1970 UTC
};

// Capability text of a camera that takes PTP commands.
inline constexpr const char* kCanAcceptPTPCommands = "ICCameraDeviceCanAcceptPTPCommands";
// Browsed device type mask: cameras on local and shared connections.
inline constexpr std::uint32_t kBrowseCamerasLocalAndShared = 0x301;

// Calls of one camera; the controller is the delegate of the camera it adopts.
class CameraDeviceDelegate {
 public:
  virtual ~CameraDeviceDelegate() = default;
  virtual void DidOpenSession(const std::shared_ptr<CameraDevice>& device,
                              const std::optional<ServiceError>& error) = 0;
  virtual void DidCloseSession(const std::shared_ptr<CameraDevice>& device,
                               const std::optional<ServiceError>& error) = 0;
  virtual void DidRemoveDevice(const std::shared_ptr<CameraDevice>& device) = 0;
  virtual void DidBecomeReadyWithCompleteContentCatalog(
      const std::shared_ptr<CameraDevice>& device) = 0;
  virtual void DidAddItems(const std::shared_ptr<CameraDevice>& device,
                           const std::vector<CameraItem>& items) = 0;
  virtual void DidReceivePTPEvent(const std::shared_ptr<CameraDevice>& device,
                                  const std::vector<std::uint8_t>& event) = 0;
};

// The end of one download: the saved name (as written into the folder) or an error.
struct DownloadOutcome {
  std::optional<ServiceError> error;
  std::optional<std::string> savedFilename;
};
using DownloadCompletion = std::function<void(const CameraItem& item, const DownloadOutcome&)>;

// The end of one passed-through PTP command: data bytes, response bytes, error.
using PTPCompletion =
    std::function<void(std::vector<std::uint8_t> data, std::vector<std::uint8_t> response,
                       std::optional<ServiceError> error)>;

class CameraDevice : public std::enable_shared_from_this<CameraDevice> {
 public:
  virtual ~CameraDevice() = default;
  virtual std::optional<std::string> Name() const = 0;
  virtual bool IsCamera() const = 0;
  virtual std::int64_t DeviceType() const = 0;
  virtual std::uint16_t UsbVendorID() const = 0;
  virtual std::uint16_t UsbProductID() const = 0;
  virtual bool HasOpenSession() const = 0;
  virtual std::vector<std::string> Capabilities() const = 0;
  // The delegate stays valid for the life of the process.
  virtual void SetDelegate(CameraDeviceDelegate* delegate) = 0;
  virtual void RequestOpenSession() = 0;
  virtual void RequestCloseSession() = 0;
  // The camera's files; empty when it lists none.
  virtual std::vector<CameraItem> MediaFiles() const = 0;
  // Downloads one file into the folder without ever replacing a file there; ends in exactly
  // one call of `done`, on the service executor.
  virtual void RequestDownloadFile(const CameraItem& item, const std::string& folder,
                                   DownloadCompletion done) = 0;
  virtual void RequestSendPTPCommand(std::vector<std::uint8_t> command,
                                     std::optional<std::vector<std::uint8_t>> outData,
                                     PTPCompletion done) = 0;
};

class CameraBrowserDelegate {
 public:
  virtual ~CameraBrowserDelegate() = default;
  virtual void DidAddDevice(const std::shared_ptr<CameraDevice>& device, bool moreComing) = 0;
  virtual void DidRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool moreGoing) = 0;
};

// The device browser.
class CameraService {
 public:
  virtual ~CameraService() = default;
  virtual bool HasDelegate() const = 0;
  virtual void SetDelegate(CameraBrowserDelegate* delegate) = 0;
  virtual void SetBrowsedDeviceTypeMask(std::uint32_t mask) = 0;
  // After Start every attached camera is reported once through DidAddDevice, and its
  // removal through DidRemoveDevice.
  virtual void Start() = 0;
  virtual std::vector<std::shared_ptr<CameraDevice>> Devices() const = 0;
};

}  // namespace bridge
