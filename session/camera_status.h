#pragma once
// The camera status record the page shows (live link state and download progress), and the
// pure rules that build it from the USB probe, the settings and camera-bridge's last report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace session {

inline constexpr std::string_view kStoreModePcOnly = "pc_only";
inline constexpr std::string_view kStoreModePcAndCard = "pc_and_card";
inline constexpr std::string_view kStoreLabelPcOnly = "Solo PC";
inline constexpr std::string_view kStoreLabelPcAndCard = "PC + Scheda SD";
// Headline and detail while no camera is seen.
inline constexpr std::string_view kStatusLabelWaiting =
    "IN ATTESA FOTOCAMERA USB (SONY · CANON/NIKON WIP)";
inline constexpr std::string_view kStatusDetailWaiting =
    "Collega Sony via cavo USB-C (Canon / Nikon: Work in Progress).";

// Members in the order of the JSON document ("sony_status").
struct SonyStatus {
  bool connected = false;
  bool usbConnected = false;
  bool remoteRunning = false;
  bool remoteSessionConnected = false;  // always false
  bool remoteInstalled = false;
  std::string remotePath;
  std::string remoteSaveDir;
  bool saveDirSynced = false;
  bool directEnabled = false;
  bool directAvailable = false;
  bool directRunning = false;
  bool directConnected = false;
  bool directPausedForRemote = false;
  std::string directSaveDir;
  std::string directStoreMode;
  std::string directStoreLabel;
  std::int64_t directDownloadedCount = 0;
  std::string directLastFile;
  std::string directError;
  bool downloading = false;
  std::int64_t pendingCount = 0;
  std::int64_t batchDone = 0;
  std::int64_t batchTotal = 0;
  std::int64_t batchSkipped = 0;
  std::vector<std::string> skippedFiles;
  std::string currentFile;
  std::int64_t downloadPercent = 0;
  std::string cameraBrand;
  std::string cameraName;
  std::string connectionType;
  std::string stateCode;
  std::string statusLabel;
  std::string detail;
  bool folderReady = false;

  bool operator==(const SonyStatus&) const = default;
};

base::Json ToJson(const SonyStatus& s);

// "pc_only" only for that exact text; anything else is "pc_and_card".
std::string_view NormalizeStoreMode(std::string_view setting);
std::string_view StoreModeLabel(std::string_view mode);

// What a refresh reads from the settings and the booking counters (under the state lock).
struct CameraLinkSettings {
  std::string masterFolder;
  bool enabled = true;
  std::string storeModeSetting;
  std::int64_t downloadedCount = 0;
  std::string lastFile;
};

// One progress report of camera-bridge.
struct DownloadProgress {
  bool downloading = false;
  std::int64_t pendingCount = 0;
  std::int64_t batchDone = 0;
  std::int64_t batchTotal = 0;
  std::string currentFile;
  std::int64_t downloadPercent = 0;
  std::int64_t batchSkipped = 0;          // files of the burst taken from the camera, not saved
  std::vector<std::string> skippedFiles;  // the first of them, "NAME: why"
};

// camera-bridge as the supervisor last saw it.
struct BridgeSnapshot {
  bool running = false;
  bool connected = false;
  bool pausedForRemote = false;
  std::string cameraBrand;
  std::string cameraName;
  std::string connectionType;
  std::string lastError;
  DownloadProgress transfer;
};

// Merges the probe's record with the settings and, when the camera-bridge program is
// available, with its snapshot. Pure: no lock, no process, no file.
SonyStatus MergeCameraStatus(SonyStatus probed, const CameraLinkSettings& settings,
                             const std::optional<BridgeSnapshot>& bridge);

// Copies a progress report into the record: a disabled link shows no transfer, negative counters
// show 0 and the percentage stays within 0..100.
void ApplyProgressToStatus(SonyStatus& status, const DownloadProgress& progress, bool enabled,
                           std::int64_t downloadedCount, const std::string& lastFile);

}  // namespace session
