/*
 * Builds the one camera status record the page shows and writes it out as JSON. MergeCameraStatus
 * lays the sources over each other: the probe's record first, then the settings, then
 * camera-bridge's snapshot when there is one, and last the headline, detail and state code that
 * follow from the link. It hands the counters to ApplyProgressToStatus, which blanks a transfer
 * while the link is disabled. The functions share no state and work only on their arguments, so a
 * caller gathers the settings and the snapshot beforehand.
 */
#include "session/camera_status.h"

#include <algorithm>

#include "base/text.h"

namespace session {

namespace {

constexpr std::string_view kLabelPaused = "TETHER USB IN PAUSA";
constexpr std::string_view kDetailPaused = "Tether USB in pausa (clicca 'USB: ON' per riattivarlo)";
constexpr std::string_view kLabelAttention = "FOTOCAMERA USB RILEVATA — ATTENZIONE";
constexpr std::string_view kLabelConnecting = "CONNESSIONE USB IN CORSO...";
constexpr std::string_view kDetailConnecting = "Aggancio protocollo USB PTP in corso...";

std::int64_t NotNegative(std::int64_t v) {
  return v < 0 ? 0 : v;
}

}  // namespace

// Written out by hand: a field added to SonyStatus takes part in its comparison at once, but
// reaches the page only when it also gets a line here.
base::Json ToJson(const SonyStatus& s) {
  base::Json j = base::Json::object();
  j["connected"] = s.connected;
  j["usb_connected"] = s.usbConnected;
  j["remote_running"] = s.remoteRunning;
  j["remote_session_connected"] = s.remoteSessionConnected;
  j["remote_installed"] = s.remoteInstalled;
  j["remote_path"] = s.remotePath;
  j["remote_save_dir"] = s.remoteSaveDir;
  j["save_dir_synced"] = s.saveDirSynced;
  j["direct_enabled"] = s.directEnabled;
  j["direct_available"] = s.directAvailable;
  j["direct_running"] = s.directRunning;
  j["direct_connected"] = s.directConnected;
  j["direct_paused_for_remote"] = s.directPausedForRemote;
  j["direct_save_dir"] = s.directSaveDir;
  j["direct_store_mode"] = s.directStoreMode;
  j["direct_store_label"] = s.directStoreLabel;
  j["direct_downloaded_count"] = s.directDownloadedCount;
  j["direct_last_file"] = s.directLastFile;
  j["direct_error"] = s.directError;
  j["downloading"] = s.downloading;
  j["pending_count"] = s.pendingCount;
  j["batch_done"] = s.batchDone;
  j["batch_total"] = s.batchTotal;
  j["batch_skipped"] = s.batchSkipped;
  j["skipped_files"] = s.skippedFiles;
  j["current_file"] = s.currentFile;
  j["download_percent"] = s.downloadPercent;
  j["camera_brand"] = s.cameraBrand;
  j["camera_name"] = s.cameraName;
  j["connection_type"] = s.connectionType;
  j["state_code"] = s.stateCode;
  j["status_label"] = s.statusLabel;
  j["detail"] = s.detail;
  j["folder_ready"] = s.folderReady;
  return j;
}

// The result views one of the constants, not the argument, so it stays valid after the setting's
// string is gone. The text is compared untrimmed: "pc_only " with a trailing blank gives
// "pc_and_card".
std::string_view NormalizeStoreMode(std::string_view setting) {
  return setting == kStoreModePcOnly ? kStoreModePcOnly : kStoreModePcAndCard;
}

std::string_view StoreModeLabel(std::string_view mode) {
  return mode == kStoreModePcOnly ? kStoreLabelPcOnly : kStoreLabelPcAndCard;
}

SonyStatus MergeCameraStatus(SonyStatus rec, const CameraLinkSettings& settings,
                             const std::optional<BridgeSnapshot>& bridge) {
  const std::string_view mode = NormalizeStoreMode(settings.storeModeSetting);
  const std::string_view label = StoreModeLabel(mode);
  rec.directEnabled = settings.enabled;
  rec.directStoreMode = std::string(mode);
  rec.directStoreLabel = std::string(label);
  rec.directSaveDir = settings.masterFolder;
  // Returning here also skips the progress copy, so the booked count and last file from the
  // settings do not reach the record.
  if (!bridge) return rec;  // no camera-bridge program: the probe's record stands

  const BridgeSnapshot& b = *bridge;
  rec.directAvailable = true;
  rec.directRunning = b.running;
  // A child that still reports a connection after tethering was switched off must not show as
  // online.
  rec.directConnected = settings.enabled && b.connected;
  rec.directPausedForRemote = b.pausedForRemote;
  rec.directError = b.lastError;
  ApplyProgressToStatus(rec, b.transfer, settings.enabled, settings.downloadedCount,
                        settings.lastFile);
  if (rec.directConnected) {
    // An empty text means camera-bridge has not named that detail; the probe's value then stays.
    if (!b.cameraBrand.empty()) rec.cameraBrand = b.cameraBrand;
    if (!b.cameraName.empty()) rec.cameraName = b.cameraName;
    if (!b.connectionType.empty()) rec.connectionType = b.connectionType;
    rec.stateCode = "online";
    // Brand "Sony" gives "SONY TETHER USB ONLINE"; with no brand from either source the headline
    // begins with "USB".
    const std::string brand = rec.cameraBrand.empty() ? "USB" : base::AsciiUpper(rec.cameraBrand);
    rec.statusLabel = brand + " TETHER USB ONLINE";
    rec.detail = "Tether USB via cavo attivo (" + std::string(label) + ")";
    rec.connected = true;
    return rec;
  }
  // With a snapshot present the bridge alone decides the link, so a connected flag set by the
  // probe is withdrawn.
  rec.connected = false;
  // Tested before the cable: a disabled link reads as paused even while a camera is plugged in.
  if (!settings.enabled) {
    rec.stateCode = "paused";
    rec.statusLabel = std::string(kLabelPaused);
    rec.detail = std::string(kDetailPaused);
  } else if (rec.usbConnected) {
    rec.stateCode = "connecting";
    if (!b.lastError.empty()) {
      rec.statusLabel = std::string(kLabelAttention);
      rec.detail = b.lastError;
    } else {
      rec.statusLabel = std::string(kLabelConnecting);
      rec.detail = std::string(kDetailConnecting);
    }
  } else {
    // Only the detail is replaced; state code and headline stay as the probe's record brought
    // them.
    rec.detail = std::string(kStatusDetailWaiting);
  }
  return rec;
}

void ApplyProgressToStatus(SonyStatus& s, const DownloadProgress& p, bool enabled,
                           std::int64_t downloadedCount, const std::string& lastFile) {
  s.downloading = p.downloading && enabled;
  s.pendingCount = enabled ? NotNegative(p.pendingCount) : 0;
  s.batchDone = enabled ? NotNegative(p.batchDone) : 0;
  s.batchTotal = enabled ? NotNegative(p.batchTotal) : 0;
  s.batchSkipped = enabled ? NotNegative(p.batchSkipped) : 0;
  s.skippedFiles = enabled ? p.skippedFiles : std::vector<std::string>();
  s.currentFile = enabled ? p.currentFile : std::string();
  // 130 shows as 100 and -5 as 0.
  s.downloadPercent = enabled ? std::clamp<std::int64_t>(p.downloadPercent, 0, 100) : 0;
  // Not tied to `enabled`: the shots already booked stay visible while tethering is off.
  s.directDownloadedCount = downloadedCount;
  s.directLastFile = lastFile;
}

}  // namespace session
