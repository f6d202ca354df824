#include "session/watchers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/text.h"
#include "session/app_state.h"
#include "session/bridge_manager.h"
#include "session/update.h"
#include "session/usb_probe.h"

namespace session {

namespace {

constexpr auto kStatusPause = std::chrono::milliseconds(700);
constexpr auto kScanPause = std::chrono::milliseconds(280);

// Waits `pause` unless `stop` (the application's) or `own` (the loop's owner) fires first, or
// `wakeFd` (when not -1) becomes readable; false when the loop must end.
bool PauseOrStop(std::chrono::milliseconds pause, const std::stop_token& stop,
                 const std::stop_token& own, int wakeFd = -1) {
  const int stopFd = wakeFd < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    std::mutex m;
    std::condition_variable_any cv;
    std::stop_callback wake(stop, [&] {
      std::lock_guard l(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait_for(lock, own, pause, [&] { return stop.stop_requested(); });
    return !stop.stop_requested() && !own.stop_requested();
  }
  {
    auto signal = [stopFd] { eventfd_write(stopFd, 1); };
    std::stop_callback onStop(stop, signal);
    std::stop_callback onOwn(own, signal);
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + pause;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(fds, 2, static_cast<int>(left.count())) != -1 ||
          errno != EINTR) {
        break;
      }
    }
  }
  ::close(stopFd);
  return !stop.stop_requested() && !own.stop_requested();
}

// Runs `pass` until a stop signal, pausing between passes; the pause counts from the end of a
// pass, and a fired signal is seen before the next one starts.
template <class Pass>
std::jthread Loop(std::stop_token stop, std::chrono::milliseconds pause, Pass pass) {
  return std::jthread([stop, pause, pass](std::stop_token own) {
    while (!stop.stop_requested() && !own.stop_requested()) {
      pass();
      if (!PauseOrStop(pause, stop, own)) return;
    }
  });
}

}  // namespace

void AppState::UpdateSonyStatusBackground() {
  std::lock_guard refresh(sonyBgMu);
  CameraLinkSettings settings;
  {
    std::shared_lock lock(mu);
    settings.masterFolder = config.cartellaRemote;
    settings.enabled = config.directTetherEnabled;
    settings.storeModeSetting = config.directStoreMode;
    settings.downloadedCount = directDlTotal;
    settings.lastFile = directLastFile;
  }
  SonyStatus probed = DetectSonyStatus(settings.masterFolder);
  std::optional<BridgeSnapshot> bridge;
  if (sonyDirect && sonyDirect->IsAvailable()) {
    sonyDirect->EnsureRunningIfEnabled();
    bridge = sonyDirect->Snapshot();
  }
  SonyStatus record = MergeCameraStatus(std::move(probed), settings, bridge);
  std::unique_lock lock(mu);
  sonyOnline = record.connected;
  sonyStatus = std::move(record);
}

void ApplyDirectDownloadProgress(AppState& st, const DownloadProgress& progress) {
  SonyStatus copy;
  {
    std::unique_lock lock(st.mu);
    ApplyProgressToStatus(st.sonyStatus, progress, st.config.directTetherEnabled, st.directDlTotal,
                          st.directLastFile);
    copy = st.sonyStatus;
  }
  if (auto push = st.callbacks().onDownloadProgress) push(copy);
}

void AppState::StartBackgroundWatchers(std::stop_token stop) {
  if (sonyDirect) sonyDirect->Start(stop);
  std::lock_guard lock(watchersMu);
  watcherLoops.push_back(Loop(stop, kStatusPause, [this] { UpdateSonyStatusBackground(); }));
  // The Master folder is walked only when its watch asks for it (see MasterWatch). After a walk
  // the loop keeps the scan rhythm's pause; otherwise a change the watch reports ends the pause,
  // so a shot that arrives in a quiet moment is listed after one walk.
  watcherLoops.push_back(std::jthread([this, stop](std::stop_token own) {
    MasterWatch watch(makeLogger(userDataDir));
    while (!stop.stop_requested() && !own.stop_requested()) {
      const bool walked = ScanTick(watch, MasterWatch::Clock::now());
      if (!PauseOrStop(kScanPause, stop, own, walked ? -1 : watch.EventFd())) return;
    }
  }));
}

void AppState::StartUpdateCheck() {
  if (updater) updater->StartBackgroundCheck();
}

void AppState::SyncCameraBridgeWithConfig() {
  if (sonyDirect) sonyDirect->SyncWithConfig();
}

void AppState::StopCameraBridge() {
  if (sonyDirect) sonyDirect->StopAndWait();
}

}  // namespace session
