#pragma once
// The one controller of camera-bridge: connection, transfer and folder state, start-up, the
// diagnostic log, the status line, the commands and the poll loop, the camera-service path
// (Canon and Nikon downloads, Sony over the service) and the Sony buffer drain.
//
// Threads: the service executor (the main thread: every camera-service call and callback), the
// work queue (a serial executor of our own: connection attempts, poll ticks, handshakes, drains,
// store-mode writes) and the command thread. Lock order: emitLock_ -> lock_ (released) -> the
// writer's output lock; `lock_` is never held while a report line is written, across a PTP
// exchange, a sleep or a wait on another executor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "bridge/camera_service.h"
#include "bridge/controller_host.h"
#include "bridge/executor.h"
#include "bridge/protocol.h"

namespace bridge {

inline constexpr std::string_view kLogFileName = "camera_bridge.log";
inline constexpr std::string_view kFallbackFolderName = "Scatti_Tethering";

struct ControllerOptions {
  std::vector<std::string> args;  // the command line after the program name
  base::UserEnv env = base::SystemUserEnv();
  std::string logPath;                        // "" = "camera_bridge.log" in the data folder
  CameraService* service = nullptr;           // null: no camera service
  SerialExecutor* serviceExecutor = nullptr;  // required: runs every camera-service call
  SonyPtpEngineFactory makePtpEngine;         // null: no direct USB layer
  ReportWriter* out = nullptr;                // required
  std::function<bool()> isRemoteRunning;      // null: scan /proc for a process "Remote"
  std::function<void()> exitProcess;          // after "quit" or the end of input
  std::function<void(std::chrono::milliseconds)> sleep;  // null: this_thread::sleep_for
  std::function<std::uint64_t()> monotonicNs;            // null: the steady clock
  // How long "quit" or the end of input waits, after the 0.15 s pause, for a shot that is being
  // fetched or written. Korvane kills camera-bridge 600 ms after "quit".
  std::chrono::milliseconds exitShotWait{400};
};

// The folder "Scatti_Tethering" on the user's Desktop, created; without a usable home, one inside
// the private data folder `dataDir` (base::ShotsFolder): never a folder another account could
// have made or linked. `note` gets the line to log when the Desktop is not used.
std::string FallbackDesktopTetherDir(const base::UserEnv& env, const std::string& dataDir,
                                     std::string* note = nullptr);
// The same with the data folder of `env`.
std::string FallbackDesktopTetherDir(const base::UserEnv& env);

// The status line of a state (pure: the caller holds the lock).
BridgeStatusMsg BuildStatus(const ControllerState& s);

// The maker of a camera by USB vendor id, else by name; nullopt for an unknown maker.
std::optional<CameraBrand> DetectCameraBrand(std::uint16_t vendorID,
                                             const std::optional<std::string>& name);

// "name|size|mtime" identity of a camera item.
std::string ICItemKey(const CameraItem& item);
// Whether a camera file of this name is downloaded (jpg, jpeg, cr2, cr3, nef, nrw, arw, dng,
// heif, heic, in any case).
bool IsDownloadableCameraFile(std::string_view name);

// The parsed fixed part of a PTP ObjectInfo dataset.
struct ObjectInfoName {
  std::string filename;
  std::uint16_t format = 0;
  std::uint32_t compSize = 0;
};
std::optional<ObjectInfoName> ParsePTPObjectInfoFilename(const std::vector<std::uint8_t>& data);

class CameraBridgeController final : public CameraBrowserDelegate, public CameraDeviceDelegate {
 public:
  explicit CameraBridgeController(ControllerOptions options);
  ~CameraBridgeController() override;

  // Start-up: log, first connection attempt on the work queue, first status line, poll loop.
  // Reads commands from `stdinFd` on a thread of its own when it is not negative.
  void Start(int stdinFd);

  // Guards State(); held only for short reads and writes, never across a PTP exchange, a
  // tool launch, a sleep or a report line.
  std::mutex& StateLock() { return lock_; }
  ControllerState& State() { return st_; }
  // Appends one line to the diagnostic log.
  void LogDiag(std::string_view text);
  // The fallback save folder (FallbackDesktopTetherDir), saying in the log where it is when it
  // is not on the Desktop.
  std::string FallbackFolder();
  // Builds a status line from the state (under the lock) and writes it (after releasing it).
  void EmitStatus();
  // Takes the next transaction id: 1, 2, ... 0xFFFFFFFF, 1 ...
  std::uint32_t NextTxID();
  // Runs a task on the camera-service executor without waiting.
  void PostToService(std::function<void()> task);
  std::uint64_t MonotonicNs();
  // Pauses the calling thread (tests make it return at once).
  void SleepFor(std::chrono::milliseconds d);
  // Byte progress of the running direct transfer; writes a throttled status line.
  void OnUSBTransferBytesProgress(std::int64_t done, std::int64_t total);

  // One command line; false when the process is to end ("quit").
  bool HandleCommandLine(std::string_view line);
  // One poll tick (runs on the work queue).
  void PollTick();
  void DisconnectCurrent();
  void ReleaseLegacyPTPCameraIfNeeded();
  bool IsSonyRemoteProcessRunning();

  // Camera-service path (service executor).
  void StartDeviceBrowserIfNeeded();
  void ConnectFirstListedCamera();
  void ConnectToCameraOnMain(const std::shared_ptr<CameraDevice>& camera);
  void RunICHandshakeAsync(const std::shared_ptr<CameraDevice>& camera,
                           const std::string& storeMode);
  void DidDownloadICFile(const std::shared_ptr<CameraDevice>& camera, const CameraItem& item,
                         const DownloadOutcome& outcome);
  void DidAddDevice(const std::shared_ptr<CameraDevice>& device, bool moreComing) override;
  void DidRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool moreGoing) override;
  void DidOpenSession(const std::shared_ptr<CameraDevice>& device,
                      const std::optional<ServiceError>& error) override;
  void DidCloseSession(const std::shared_ptr<CameraDevice>& device,
                       const std::optional<ServiceError>& error) override;
  void DidRemoveDevice(const std::shared_ptr<CameraDevice>& device) override;
  void DidBecomeReadyWithCompleteContentCatalog(
      const std::shared_ptr<CameraDevice>& device) override;
  void DidAddItems(const std::shared_ptr<CameraDevice>& device,
                   const std::vector<CameraItem>& items) override;
  void DidReceivePTPEvent(const std::shared_ptr<CameraDevice>& device,
                          const std::vector<std::uint8_t>& event) override;

  // Sony buffer drain (work queue).
  void HandlePTPEvent(const std::vector<std::uint8_t>& event);
  std::int64_t QuerySonyPendingBufferCount(const PtpTransport& transport);
  void DrainPendingSonyBufferObjects(const PtpTransport& transport, const std::string& saveDir);

  // The transport in use now (the USB handle when held, else the service camera).
  PtpTransport CurrentTransport();
  // A status line built from the current state.
  BridgeStatusMsg CurrentStatus();
  SerialExecutor& WorkQueue() { return ptpQueue_; }
  SonyPtpEngine& Engine() { return *engine_; }
  const std::string& LogPath() const { return logPath_; }
  std::int64_t TickCount() const { return tickCount_; }

 private:
  void StartPollLoop();
  void StartStdinReader(int fd);
  void TryOpenDirect(const std::string& storeMode);
  void ResetDownloadQueueStateLocked();
  // A new burst counts from nothing: saved, announced and skipped files.
  void BeginBurstLocked();
  // Names a shot of the burst that was not saved, "NAME: why", in the status line's list.
  void NameUnsavedShotLocked(const std::string& display, std::string_view why);
  // Drops the camera when it is the active one (the session with it, unless a USB handle is
  // held); true when it was.
  bool ForgetCamera(const std::shared_ptr<CameraDevice>& device, bool clearName, bool clearPid);
  void WaitUntilICPTPCapable(const std::shared_ptr<CameraDevice>& camera);
  // A shot taken from the camera's buffer lives only in memory until it is written: the drain
  // marks each shot it works on, and the process ends only after that shot is on disk (bounded
  // by exitShotWait). Once the process is ending, no further shot is started.
  bool BeginShot();
  void EndShot();
  void FinishShotBeforeExit();

  ControllerOptions opt_;
  std::mutex emitLock_;  // orders status snapshots with their writing; taken before lock_
  std::mutex lock_;      // guards st_
  ControllerState st_;
  std::string logPath_;
  std::string dataDir_;  // the data folder, found once: a refused one is not made afresh per shot
  SerialExecutor ptpQueue_;  // all PTP work, the poll timer, handshakes, transfers
  std::unique_ptr<SonyPtpEngine> engine_;
  std::int64_t tickCount_ = 0;  // touched only on the work queue
  std::mutex shotMu_;           // guards shotInHand_ and exiting_; a leaf
  std::condition_variable shotDone_;
  bool shotInHand_ = false;
  bool exiting_ = false;
  std::atomic<bool> legacyAgentLogged_{false};
  std::atomic<bool> started_{false};
  std::thread stdinThread_;
};

// The whole program on the process's standard input and output: report lines go to
// standard output, commands come from standard input, "quit" or the end of input ends the process
// with status 0, and the calling thread runs `mainExecutor` (every camera-service call). The
// controller is never freed: the process ends from inside it.
int RunBridgeProcess(SerialExecutor& mainExecutor, ControllerOptions options);

}  // namespace bridge
