// The camera-service path: device browser, sessions, the Sony handshake over the service, and
// Canon and Nikon downloads.

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/paths.h"
#include "base/text.h"
#include "bridge/controller.h"
#include "bridge/ptp_codes.h"

namespace bridge {

namespace {

// DidOpenSession puts this in lastError when the open error has code -9927 or its text says
// "already open"; its other failures get SessionRetryText.
constexpr std::string_view kPhotosHoldsPort =
    "Chiudi il programma che sta usando la fotocamera (un gestore di foto o il montaggio "
    "automatico della fotocamera nel file manager): occupa la sua porta USB";

// The three escaped bytes are an em dash in UTF-8. The space after them also ends the last hex
// escape, which would otherwise take in following hex digits.
std::string SessionRetryText(const std::string& description) {
  return "Sessione USB (" + description + ") \xE2\x80\x94 riprovo via driver diretto...";
}

// An absent name and an empty one both give the fallback.
std::string NameOr(const std::optional<std::string>& name, std::string_view fallback) {
  return name && !name->empty() ? *name : std::string(fallback);
}

std::string CameraDisplayName(const CameraDevice& cam, CameraBrand brand) {
  return NameOr(cam.Name(), std::string(BrandRawValue(brand)) + " Camera");
}

// Six characters and the terminator need 7 of the 8 bytes, since a 16-bit value has at most four
// hex digits.
std::string Hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

}  // namespace

// The USB vendor decides first, and the name counts only for a vendor not listed, so a Canon id
// with "alpha" in the name is still Canon. The name test is a case-blind substring search. Callers
// ignore a device for which this returns nullopt.
std::optional<CameraBrand> DetectCameraBrand(std::uint16_t vendorID,
                                             const std::optional<std::string>& name) {
  switch (vendorID) {
    case ptp::kSonyVendorId:
      return CameraBrand::kSony;
    case 0x04A9:
      return CameraBrand::kCanon;
    case 0x04B0:
      return CameraBrand::kNikon;
    default:
      break;
  }
  std::string n = base::AsciiLower(name.value_or(""));
  auto has = [&](std::string_view w) { return n.find(w) != std::string::npos; };
  if (has("sony") || has("ilce") || has("alpha") || has("zv-") || has("dsc-")) {
    return CameraBrand::kSony;
  }
  if (has("canon") || has("eos")) return CameraBrand::kCanon;
  if (has("nikon") || has("nikkor")) return CameraBrand::kNikon;
  return std::nullopt;
}

// Identifies a file by name, size and whole seconds of its modification time: "A.JPG", 2048 bytes
// and 1700000000.9 give "A.JPG|2048|1700000000". Missing parts become an empty name or 0. The
// catalogue and DidAddItems must build keys the same way, or existing files would look new.
std::string ICItemKey(const CameraItem& item) {
  std::int64_t size = item.isFile ? item.fileSize : 0;
  std::int64_t mtime = 0;
  if (item.modificationTime && std::isfinite(*item.modificationTime)) {
    double t = std::trunc(*item.modificationTime);
    // Converting a double outside the int64 range is undefined behaviour, so a time beyond about
    // 9.2e18 stays 0, as do NaN and infinity.
    if (t > -9.2e18 && t < 9.2e18) mtime = static_cast<std::int64_t>(t);
  }
  return item.name.value_or("") + "|" + std::to_string(size) + "|" + std::to_string(mtime);
}

bool IsDownloadableCameraFile(std::string_view name) {
  static constexpr std::string_view kExts[] = {"jpg", "jpeg", "cr2", "cr3",  "nef",
                                               "nrw", "arw",  "dng", "heif", "heic"};
  std::string ext = base::Extension(name);
  // The extension still carries its dot here, so fewer than two characters means there is none or
  // only the dot.
  if (ext.size() < 2) return false;
  std::string lower = base::AsciiLower(std::string_view(ext).substr(1));
  for (auto e : kExts) {
    if (lower == e) return true;
  }
  return false;
}

// A delegate already set counts as a browser already started, so repeated calls do nothing. The
// delegate and mask go in before Start, so that they are in place for the first device reported.
void CameraBridgeController::StartDeviceBrowserIfNeeded() {
  CameraService* svc = opt_.service;
  if (!svc || svc->HasDelegate()) return;
  svc->SetDelegate(this);
  svc->SetBrowsedDeviceTypeMask(kBrowseCamerasLocalAndShared);
  svc->Start();
}

// Takes the first listed camera of a known brand and stops there, even if ConnectToCameraOnMain
// then declines it. Does nothing until the browser has its delegate.
void CameraBridgeController::ConnectFirstListedCamera() {
  CameraService* svc = opt_.service;
  if (!svc || !svc->HasDelegate()) return;
  for (const auto& dev : svc->Devices()) {
    if (dev && dev->IsCamera() && DetectCameraBrand(dev->UsbVendorID(), dev->Name())) {
      ConnectToCameraOnMain(dev);
      return;
    }
  }
}

// Claims the camera in the state under the lock, then talks to the service with the lock released.
// A session still to be opened continues in DidOpenSession; one already open is completed here.
void CameraBridgeController::ConnectToCameraOnMain(const std::shared_ptr<CameraDevice>& camera) {
  if (!camera) return;
  auto brand = DetectCameraBrand(camera->UsbVendorID(), camera->Name());
  if (!brand) return;
  bool hasOpen = camera->HasOpenSession();
  {
    std::lock_guard<std::mutex> g(lock_);
    // A held direct USB handle takes precedence over the service, and neither kind of pause lets a
    // connection start.
    if (st_.manualPause || st_.pausedForRemote || st_.iokitHandle) return;
    // A repeated call for the same camera is dropped while its session is opening or open. A
    // different camera, or the same one with no session, goes ahead.
    bool proceed = !st_.activeCamera || st_.activeCamera != camera ||
                   (!st_.sessionOpen && !st_.openingSession);
    if (!proceed) return;
    st_.activeCamera = camera;
    st_.activeBrand = *brand;
    st_.catalogReady = false;
    // Keys of an earlier session must not hide files of this one; the catalogue callback fills the
    // set again.
    st_.knownItemKeys.clear();
    st_.openingSession = true;
    st_.cameraName = CameraDisplayName(*camera, *brand);
    st_.usbPID = camera->UsbProductID();
  }
  LogDiag("Richiesta apertura sessione libgphoto2 per " + std::string(BrandRawValue(*brand)) +
          " " + camera->Name().value_or("") + " hasOpenSession=" + (hasOpen ? "true" : "false"));
  // Set before the open request, so that its answer reaches DidOpenSession.
  camera->SetDelegate(this);
  if (!hasOpen) {
    camera->RequestOpenSession();
    return;
  }
  // No open request is made on this path, so the state changes of a successful DidOpenSession are
  // made here.
  std::string mode;
  {
    std::lock_guard<std::mutex> g(lock_);
    st_.openingSession = false;
    st_.sessionOpen = true;
    // Canon and Nikon need no handshake and are ready at once. For Sony, sdioReady waits for the
    // result of RunICHandshakeAsync.
    if (*brand != CameraBrand::kSony) {
      st_.sdioReady = true;
      st_.lastError.clear();
    }
    mode = st_.storeMode;
  }
  if (*brand != CameraBrand::kSony) {
    EmitStatus();
  } else {
    RunICHandshakeAsync(camera, mode);
  }
}

// Sleeps 250 ms, then checks up to 8 times, 200 ms apart: at most 250 + 8 * 200 = 1850 ms of
// sleep. It returns nothing, and the caller tries the handshake even when the capability never
// appeared. It blocks its thread, so it belongs on the PTP queue.
void CameraBridgeController::WaitUntilICPTPCapable(const std::shared_ptr<CameraDevice>& camera) {
  SleepFor(std::chrono::milliseconds(250));
  for (int i = 0; i < 8; ++i) {
    bool capable = false;
    // Capabilities are read on the service's own executor. Without one, capable stays false and
    // the full wait is spent.
    if (opt_.serviceExecutor) {
      opt_.serviceExecutor->RunAndWait([&] {
        for (const auto& c : camera->Capabilities())
          capable = capable || c == kCanAcceptPTPCommands;
      });
    }
    if (capable) return;
    SleepFor(std::chrono::milliseconds(200));
  }
}

// Runs the blocking handshake on the PTP queue and emits the status when it ends.
// handshakeInFlight is set before posting, so a second request made meanwhile returns without
// queuing another.
void CameraBridgeController::RunICHandshakeAsync(const std::shared_ptr<CameraDevice>& camera,
                                                 const std::string& storeMode) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (st_.handshakeInFlight) return;
    st_.handshakeInFlight = true;
  }
  ptpQueue_.Post([this, camera, storeMode] {
    WaitUntilICPTPCapable(camera);
    PtpTransport t;
    t.imageCapture = camera;
    bool ok = engine_->PerformSonySDIOHandshake(t, NameOr(camera->Name(), "Sony"), storeMode);
    bool closeIt = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      st_.handshakeInFlight = false;
      // The camera may have been removed or its session closed during the handshake; the result
      // then no longer applies and is dropped.
      if (st_.activeCamera == camera && st_.sessionOpen) {
        st_.sdioReady = ok;
        if (!ok) {
          // Forgetting the camera lets a later ConnectToCameraOnMain start afresh. It also makes
          // ForgetCamera return false when this close is reported, so DidCloseSession records no
          // error for it, unless the camera has been taken up again by then.
          st_.activeCamera.reset();
          st_.sessionOpen = false;
          closeIt = true;
        }
      }
    }
    if (closeIt) PostToService([camera] { camera->RequestCloseSession(); });
    EmitStatus();
  });
}

void CameraBridgeController::DidAddDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (!device) return;
  bool isCam = device->IsCamera();
  std::uint16_t vid = isCam ? device->UsbVendorID() : 0;
  std::uint16_t pid = isCam ? device->UsbProductID() : 0;
  LogDiag("ICDeviceBrowser didAdd: name=" + device->Name().value_or("nil") + " type=" +
          std::to_string(device->DeviceType()) + " usbVID=" + Hex4(vid) + " usbPID=" + Hex4(pid));
  if (isCam && DetectCameraBrand(device->UsbVendorID(), device->Name())) {
    // Posted rather than called, so the connection starts after this callback rather than inside
    // it.
    PostToService([this, device] { ConnectToCameraOnMain(device); });
  }
}

// Returns true only if the device was the active camera; null or another device changes nothing.
// Takes the lock itself, so callers must not hold it.
bool CameraBridgeController::ForgetCamera(const std::shared_ptr<CameraDevice>& device,
                                          bool clearName, bool clearPid) {
  std::lock_guard<std::mutex> g(lock_);
  if (!device || st_.activeCamera != device) return false;
  st_.activeCamera.reset();
  st_.openingSession = false;
  // While a direct USB handle is held, these fields describe that connection and must survive the
  // loss of the service camera.
  if (!st_.iokitHandle) {
    st_.sessionOpen = false;
    st_.sdioReady = false;
    if (clearName) st_.cameraName.clear();
    if (clearPid) st_.usbPID = 0;
  }
  return true;
}

void CameraBridgeController::DidRemoveDevice(const std::shared_ptr<CameraDevice>& device, bool) {
  if (ForgetCamera(device, true, true)) EmitStatus();
}

// The name and product id are kept, as the camera may still be plugged in.
void CameraBridgeController::DidCloseSession(const std::shared_ptr<CameraDevice>& device,
                                             const std::optional<ServiceError>& error) {
  const bool wasActive = ForgetCamera(device, false, false);
  if (wasActive && error) {
    // The service ended the session itself (the camera stopped answering): say so, as for a
    // session that would not open; the reconnection opens it again.
    LogDiag("didCloseSessionWithError code=" + std::to_string(error->code) +
            " domain=" + error->domain + " desc=" + error->description);
    // ForgetCamera has released the lock by now; it is not recursive, so the two sections cannot
    // be nested.
    std::lock_guard<std::mutex> g(lock_);
    st_.lastError = SessionRetryText(error->description);
  }
  EmitStatus();
}

void CameraBridgeController::DidRemoveDevice(const std::shared_ptr<CameraDevice>& device) {
  ForgetCamera(device, true, false);
  EmitStatus();
}

// Success makes Canon and Nikon ready at once and sends Sony on to the handshake. Failure forgets
// the camera, so that a later connection attempt is not taken for a repeat.
void CameraBridgeController::DidOpenSession(const std::shared_ptr<CameraDevice>& device,
                                            const std::optional<ServiceError>& error) {
  if (!device || !device->IsCamera()) return;
  if (!error) {
    CameraBrand brand;
    {
      std::lock_guard<std::mutex> g(lock_);
      brand = st_.activeBrand;
    }
    std::string caps = "[";
    bool first = true;
    for (const auto& c : device->Capabilities()) {
      caps += (first ? "\"" : ", \"") + c + "\"";
      first = false;
    }
    caps += "]";
    LogDiag("didOpenSession OK per " + std::string(BrandRawValue(brand)) + " " +
            device->Name().value_or("") + " capabilities=" + caps);
    std::string mode;
    {
      std::lock_guard<std::mutex> g(lock_);
      st_.openingSession = false;
      st_.sessionOpen = true;
      st_.cameraName = CameraDisplayName(*device, st_.activeBrand);
      st_.usbPID = device->UsbProductID();
      // Read again with the rest of the state, since the active camera may have changed while the
      // lock was free for logging.
      brand = st_.activeBrand;
      if (brand != CameraBrand::kSony) {
        st_.sdioReady = true;
        st_.lastError.clear();
      }
      mode = st_.storeMode;
    }
    if (brand != CameraBrand::kSony) {
      EmitStatus();
    } else {
      // No status is sent here for Sony; the handshake sends it once readiness is known.
      RunICHandshakeAsync(device, mode);
    }
    return;
  }
  LogDiag("didOpenSessionWithError code=" + std::to_string(error->code) +
          " domain=" + error->domain + " desc=" + error->description);
  {
    std::lock_guard<std::mutex> g(lock_);
    st_.openingSession = false;
    st_.sessionOpen = false;
    st_.sdioReady = false;
    st_.activeCamera.reset();
    if (error->code == -9927 ||
        base::AsciiLower(error->description).find("already open") != std::string::npos) {
      st_.lastError = std::string(kPhotosHoldsPort);
    } else {
      st_.lastError = SessionRetryText(error->description);
    }
  }
  EmitStatus();
}

// Marks the files already on the card as known, so DidAddItems does not download them. The lock is
// held throughout, so nothing called here may take it again.
void CameraBridgeController::DidBecomeReadyWithCompleteContentCatalog(
    const std::shared_ptr<CameraDevice>& device) {
  std::lock_guard<std::mutex> g(lock_);
  if (st_.activeBrand == CameraBrand::kSony || !device) return;
  for (const auto& item : device->MediaFiles()) {
    if (item.isFile) st_.knownItemKeys.insert(ICItemKey(item));
  }
  st_.catalogReady = true;
  LogDiag(std::string(BrandRawValue(st_.activeBrand)) + " catalogo pronto: " +
          std::to_string(st_.knownItemKeys.size()) + " file esistenti ignorati");
}

// Downloads new shots from Canon and Nikon; Sony shots come through the buffer drain instead. Each
// accepted file is counted as pending before its request, and DidDownloadICFile takes it off
// again.
void CameraBridgeController::DidAddItems(const std::shared_ptr<CameraDevice>& device,
                                         const std::vector<CameraItem>& items) {
  bool paused, catalogReady;
  CameraBrand brand;
  std::string saveDir;
  {
    std::lock_guard<std::mutex> g(lock_);
    paused = st_.manualPause || st_.pausedForRemote;
    brand = st_.activeBrand;
    catalogReady = st_.catalogReady;
    saveDir = st_.saveDir;
  }
  if (brand == CameraBrand::kSony || paused || !device) return;
  // Before the catalogue is complete a large batch is the camera's existing content.
  if (!catalogReady && items.size() > 4) return;
  for (const auto& item : items) {
    if (!item.isFile || !item.name || !IsDownloadableCameraFile(*item.name)) continue;
    std::string key = ICItemKey(item);
    {
      std::lock_guard<std::mutex> g(lock_);
      // insert reports false for a key already present, which skips both catalogue files and
      // repeated notices of one shot.
      if (!st_.knownItemKeys.insert(key).second) continue;
    }
    LogDiag(std::string(BrandRawValue(brand)) + " nuovo scatto rilevato: " + *item.name + " -> " +
            saveDir);
    {
      std::lock_guard<std::mutex> g(lock_);
      // A burst starts only when nothing is pending or in transfer; a file arriving while others
      // are pending joins theirs.
      if (st_.icPendingDownloads == 0 && !st_.activeTransferInFlight) BeginBurstLocked();
      st_.icPendingDownloads += 1;
      // The total only grows within a burst: with 2 done and 3 pending it becomes at least 5.
      st_.burstTotalCount =
          std::max(st_.burstTotalCount, st_.burstDoneCount + st_.icPendingDownloads);
      if (st_.currentTransferFile.empty()) st_.currentTransferFile = *item.name;
    }
    EmitStatus();
    device->RequestDownloadFile(item, saveDir,
                                [this, device](const CameraItem& it, const DownloadOutcome& o) {
                                  DidDownloadICFile(device, it, o);
                                });
  }
}

// Ends one request of DidAddItems, saved or failed. Each outcome lowers the pending count by one,
// never below 0, and the last one clears the current file name.
void CameraBridgeController::DidDownloadICFile(const std::shared_ptr<CameraDevice>&,
                                               const CameraItem& item,
                                               const DownloadOutcome& outcome) {
  if (outcome.error) {
    LogDiag("Download IC fallito per " + item.name.value_or("") + ": " +
            outcome.error->description);
    {
      std::lock_guard<std::mutex> g(lock_);
      st_.icPendingDownloads = std::max<std::int64_t>(st_.icPendingDownloads - 1, 0);
      if (st_.icPendingDownloads == 0) st_.currentTransferFile.clear();
      st_.lastError = "Download USB: " + outcome.error->description;
      NameUnsavedShotLocked(base::BaseName(item.name.value_or("")), outcome.error->description);
    }
    EmitStatus();
    return;
  }
  // The name the file was saved under wins over the camera's name, and "photo.jpg" stands in when
  // both are missing.
  std::string saved = outcome.savedFilename && !outcome.savedFilename->empty()
                          ? *outcome.savedFilename
                          : NameOr(item.name, "photo.jpg");
  std::int64_t count;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Copied under the lock, so the log and the output line carry this file's own number even if
    // another download finishes in between.
    count = ++st_.downloadedCount;
    st_.icPendingDownloads = std::max<std::int64_t>(st_.icPendingDownloads - 1, 0);
    st_.burstDoneCount += 1;
    st_.burstTotalCount =
        std::max(st_.burstTotalCount, st_.icPendingDownloads + st_.burstDoneCount);
    if (st_.icPendingDownloads == 0) st_.currentTransferFile.clear();
    st_.lastFile = saved;
    st_.lastError.clear();
  }
  LogDiag("Download IC completato: " + saved + " (tot=" + std::to_string(count) + ")");
  BridgeDownloadedMsg line;
  line.file = saved;
  line.downloaded_count = count;
  opt_.out->WriteJSON(line);
  EmitStatus();
}

// HandlePTPEvent filters the event and posts any poll to the PTP queue, so no transaction runs
// inside this callback.
void CameraBridgeController::DidReceivePTPEvent(const std::shared_ptr<CameraDevice>&,
                                                const std::vector<std::uint8_t>& event) {
  HandlePTPEvent(event);
}

}  // namespace bridge
