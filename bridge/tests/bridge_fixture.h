#pragma once
// A controller wired for tests: report lines captured, both executors on threads of their own,
// sleeps skipped, the remote-application check and the USB source under the test's control, a
// fake camera service, and a temporary save folder and log.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/camera_service.h"
#include "bridge/controller.h"
#include "bridge/executor.h"
#include "bridge/protocol.h"

namespace bridge::testing {

// Keeps every report line.
class CaptureWriter : public ReportWriter {
 public:
  CaptureWriter() : ReportWriter(-1) {}
  std::vector<std::string> Lines() const;
  std::vector<BridgeStatusMsg> Statuses() const;
  std::vector<BridgeDownloadedMsg> Downloads() const;
  std::size_t Count() const;
  void Clear();

 protected:
  void WriteLineLocked(std::string_view line) override;

 private:
  mutable std::mutex mu_;  // guards lines_
  std::vector<std::string> lines_;
};

class FakeCameraService;

// A camera of the fake service; its answers are set by the test.
class FakeCamera : public CameraDevice {
 public:
  FakeCamera(FakeCameraService& service, std::string id, std::optional<std::string> name,
             std::uint16_t vendor, std::uint16_t product);

  std::optional<std::string> Name() const override { return name_; }
  bool IsCamera() const override { return isCamera_; }
  std::int64_t DeviceType() const override { return isCamera_ ? 1 : 2; }
  std::uint16_t UsbVendorID() const override { return vendor_; }
  std::uint16_t UsbProductID() const override { return product_; }
  bool HasOpenSession() const override;
  std::vector<std::string> Capabilities() const override;
  void SetDelegate(CameraDeviceDelegate* delegate) override;
  void RequestOpenSession() override;
  void RequestCloseSession() override;
  std::vector<CameraItem> MediaFiles() const override;
  void RequestDownloadFile(const CameraItem& item, const std::string& folder,
                           DownloadCompletion done) override;
  void RequestSendPTPCommand(std::vector<std::uint8_t> command,
                             std::optional<std::vector<std::uint8_t>> outData,
                             PTPCompletion done) override;

  // Test controls (call on the service executor, or before the camera is attached).
  void SetIsCamera(bool v) { isCamera_ = v; }
  void SetOpenSessionError(std::optional<ServiceError> e);
  void SetHasOpenSession(bool v);
  // A file on the camera with its bytes.
  CameraItem AddFile(const std::string& name, std::vector<std::uint8_t> bytes,
                     double mtime = 1700000000.0, bool listInCatalogue = true);
  // The next download of this item fails with the error.
  void FailDownloadOf(const std::string& itemId, ServiceError e);
  // The PTP answer of the pass-through (data, response, error) for each operation code.
  using PtpScript =
      std::function<void(std::uint16_t op, std::vector<std::uint8_t>& data,
                         std::vector<std::uint8_t>& response, std::optional<ServiceError>& err)>;
  void SetPtpScript(PtpScript s);
  void SetCapabilities(std::vector<std::string> caps);

  CameraDeviceDelegate* Delegate() const;
  int OpenRequests() const;
  int CloseRequests() const;
  std::vector<std::string> DownloadedItemIds() const;

 private:
  FakeCameraService& service_;
  std::string id_;
  std::optional<std::string> name_;
  std::uint16_t vendor_, product_;
  bool isCamera_ = true;
  mutable std::mutex mu_;  // guards everything below
  CameraDeviceDelegate* delegate_ = nullptr;
  bool hasOpenSession_ = false;
  std::optional<ServiceError> openError_;
  std::vector<CameraItem> catalogue_;
  std::map<std::string, std::vector<std::uint8_t>> bytes_;
  std::map<std::string, ServiceError> failures_;
  std::vector<std::string> downloaded_;
  std::vector<std::string> caps_;
  PtpScript ptp_;
  int openRequests_ = 0;
  int closeRequests_ = 0;
};

class FakeCameraService : public CameraService {
 public:
  explicit FakeCameraService(SerialExecutor& exec) : exec_(exec) {}
  bool HasDelegate() const override;
  void SetDelegate(CameraBrowserDelegate* delegate) override;
  void SetBrowsedDeviceTypeMask(std::uint32_t mask) override;
  void Start() override;
  std::vector<std::shared_ptr<CameraDevice>> Devices() const override;

  // Plugs a camera in (reported to a started browser); unplugs it.
  void Attach(const std::shared_ptr<FakeCamera>& camera);
  void Detach(const std::shared_ptr<FakeCamera>& camera);
  std::uint32_t Mask() const;
  bool Started() const;
  SerialExecutor& Executor() { return exec_; }

 private:
  SerialExecutor& exec_;
  mutable std::mutex mu_;  // guards everything below
  CameraBrowserDelegate* delegate_ = nullptr;
  std::uint32_t mask_ = 0;
  bool started_ = false;
  std::vector<std::shared_ptr<CameraDevice>> devices_;
};

struct FixtureOptions {
  std::vector<std::string> extraArgs;
  SonyPtpEngineFactory makePtpEngine;  // null: no direct USB layer
  bool withService = true;
  std::function<std::uint64_t()> monotonicNs;  // null: the steady clock
};

// The controller and everything around it.
class BridgeFixture {
 public:
  explicit BridgeFixture(FixtureOptions options = {});
  ~BridgeFixture();

  CameraBridgeController& controller() { return *controller_; }
  FakeCameraService& service() { return *service_; }
  SerialExecutor& serviceExecutor() { return serviceExec_; }
  CaptureWriter& out() { return out_; }
  const std::string& saveDir() const { return saveDir_; }
  const std::string& root() const { return root_; }
  std::atomic<bool>& remoteRunning() { return remote_; }
  // Called before every skipped sleep (lets a test act "during" a handshake).
  void OnSleep(std::function<void(std::chrono::milliseconds)> fn);

  // Runs one poll tick on the work queue and waits for it.
  void Tick();
  void Ticks(int n);
  // Waits until both executors have run what was queued (several rounds, for chains).
  void Settle();
  // A command line, as the command thread would handle it.
  bool Command(std::string_view line);
  // Log lines so far.
  std::string Log() const;
  ControllerState Snapshot();

 private:
  std::string root_;
  std::string saveDir_;
  SerialExecutor serviceExec_;
  std::unique_ptr<FakeCameraService> service_;
  CaptureWriter out_;
  std::atomic<bool> remote_{false};
  std::mutex sleepMu_;  // guards onSleep_
  std::function<void(std::chrono::milliseconds)> onSleep_;
  std::unique_ptr<CameraBridgeController> controller_;
};

// A fresh folder under $TMPDIR.
std::string MakeTempDir(const std::string& prefix);
std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> PatternBytes(std::size_t n, std::uint8_t seed, bool jpeg = true);
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace bridge::testing
