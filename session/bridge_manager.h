#pragma once
// The camera-bridge supervisor: finds the camera-bridge program, starts it with the session's
// save folder and store mode, keeps it in step with the settings through commands on its input,
// reads its report lines into the camera link status, books every saved shot, restarts it at
// most once every 3 s while tethering is on, and stops it at shut-down.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "session/camera_status.h"

namespace session {

class AppState;

inline constexpr const char* kCameraBridgeEnv = "TG_CAMERA_BRIDGE";
inline constexpr const char* kCameraBridgeFileName = "camera-bridge";

// The program's path: TG_CAMERA_BRIDGE (trimmed) when it names a file; else beside our own
// executable, or in "../Resources" from there; else in the resources folder; else "".
std::string findCameraBridgeBinary(const std::string& resourcesDir);
// The same search for a given executable path and start-up working folder (tests).
std::string findCameraBridgeBinaryFor(const std::string& resourcesDir, std::string_view exePath,
                                      std::string_view startCwd);

// The commands that bring a running camera-bridge in step with the settings. A folder holding a
// line break is left out: it would split into a second command.
std::vector<std::string> SyncCommands(const std::string& masterFolder, std::string_view storeMode);
// The command line for a new camera-bridge.
std::vector<std::string> BridgeArguments(const std::string& binPath,
                                         const std::string& masterFolder,
                                         std::string_view storeMode);

// Takes one status line into the link fields; true when the link changed (connected, paused or
// the error text), which calls for a camera status refresh. `running` is left alone.
bool ApplyBridgeStatusLine(BridgeSnapshot& link, const base::Json& line);

// Cuts camera-bridge's output into report lines: a line feed ends a line and a carriage return
// before it is dropped. A line longer than kMaxReportLine (its line feed not counted) ends the
// reading, as the end of the output would, however the bytes were chunked.
inline constexpr std::size_t kMaxReportLine = 512 * 1024;
class ReportLineSplitter {
 public:
  // Hands every whole line in `bytes` to `onLine`; false once a line is too long, after which
  // nothing more may be fed.
  bool Feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine);

 private:
  std::string pending_;  // the line begun but not yet ended
};

// Books one shot that camera-bridge saved into the Master folder (bare file name).
using ShotBooking = std::function<void(const std::string& fileName)>;

class CameraBridgeManager {
 public:
  CameraBridgeManager(AppState* st, std::string binPath);
  // Stops the child (as at shut-down) and waits for the tasks of this manager.
  ~CameraBridgeManager();
  CameraBridgeManager(const CameraBridgeManager&) = delete;
  CameraBridgeManager& operator=(const CameraBridgeManager&) = delete;

  bool IsAvailable() const;
  const std::string& binPath() const { return binPath_; }

  // Syncs once and stops camera-bridge when `stop` fires. Nothing when unavailable.
  void Start(std::stop_token stop);
  // Applies the settings: commands to a running child, or a new child while tethering is on.
  void SyncWithConfig();
  // Starts camera-bridge again when it should run, has ended, and its last start is 3 s old.
  void EnsureRunningIfEnabled();
  // "quit" and closed input; killed when still alive after 600 ms, then waited for 250 ms more.
  // This is the shut-down: no camera-bridge is started afterwards.
  void stopLockedProcess();
  // stopLockedProcess, then waits for the stop task started by Start.
  void StopAndWait();

  // What the camera status refresh reads, taken under the lock.
  BridgeSnapshot Snapshot() const;
  // Replaces the capture booking (the session's RecordDirectDownload) for tests.
  void SetShotBooking(ShotBooking booking);
  // Process id of the running child, -1 when none (tests).
  pid_t ChildPid() const;

 private:
  struct Child;

  void spawnLocked(const std::string& masterFolder, std::string_view storeMode);
  void writeLocked(const std::vector<std::string>& lines);
  void clearTransferLocked();
  void readLoop(std::shared_ptr<Child> child, int outFd);
  void handleLine(std::string_view line);
  void bookShot(const std::string& fileName);
  void reapFinishedReaders();

  AppState* const st_;
  const std::string binPath_;

  mutable std::mutex mu_;  // guards every field below up to the reader list
  std::shared_ptr<Child> child_;
  int stdinW_ = -1;
  std::optional<std::chrono::steady_clock::time_point> lastSpawnAt_;
  BridgeSnapshot link_;    // running flag, camera texts, last error, transfer progress
  bool shutDown_ = false;  // set by stopLockedProcess: a status pass still running starts nothing
  ShotBooking booking_;

  std::mutex readersMu_;  // guards readers_ (leaf)
  std::vector<std::pair<std::shared_ptr<Child>, std::thread>> readers_;

  std::mutex stopTaskMu_;  // guards stopTask_
  std::jthread stopTask_;
};

}  // namespace session
