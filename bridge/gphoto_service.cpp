/*
 * Finds cameras through libgphoto2 and offers each one as a CameraDevice. One worker thread runs
 * two repeating tasks: a detection pass, whose result is compared with the previous one to add and
 * remove devices, and a poll for events of open cameras. Open, close and download requests are
 * posted to that same worker, so they never overlap with detection or polling, and their results
 * are posted on to the service executor, where the delegates are called. State that both threads
 * read sits behind a mutex in the service and another in each device; the rest belongs to the
 * worker. Nothing is detected until Start.
 */
#include "bridge/gphoto_service.h"

#include <gphoto2/gphoto2-result.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string_view>

#include "base/paths.h"
#include "bridge/ptp_codes.h"
#include "bridge/saving.h"

namespace bridge {

namespace {

// Passed as the timeout of each event wait. A quiet camera costs a poll one such wait; a busy one
// at most 32, so 320 ms of waiting, during which other worker tasks are held up.
constexpr int kEventWaitMs = 10;
constexpr const char* kDomain = "libgphoto2";

// Vendor and product ids are left out, as they are filled in later by Detect. The port holds the
// device address, so a camera that moves from "usb:001,005" to "usb:001,006" counts as one removed
// and one added.
bool SameCamera(const DetectedCamera& a, const DetectedCamera& b) {
  return a.port == b.port && a.model == b.model;
}

}  // namespace

// With A and B before and B and C now, C is added and A removed. Bodies with the Sony vendor id
// are left out of both lists, so no device object is ever made for them here.
DetectionChange DiffDetection(const std::vector<DetectedCamera>& before,
                              const std::vector<DetectedCamera>& now) {
  DetectionChange c;
  auto in = [](const std::vector<DetectedCamera>& list, const DetectedCamera& d) {
    return std::any_of(list.begin(), list.end(),
                       [&](const DetectedCamera& x) { return SameCamera(x, d); });
  };
  for (const auto& d : now) {
    if (d.vendor != ptp::kSonyVendorId && !in(before, d)) c.added.push_back(d);
  }
  for (const auto& d : before) {
    if (d.vendor != ptp::kSonyVendorId && !in(now, d)) c.removed.push_back(d);
  }
  return c;
}

// One detected body. Its Camera handle is touched only on the worker thread.
class GPhotoCamera final : public CameraDevice {
 public:
  GPhotoCamera(std::shared_ptr<GPhotoCameraService::Impl> svc, DetectedCamera d)
      : svc_(std::move(svc)), d_(std::move(d)) {}
  ~GPhotoCamera() override;

  std::optional<std::string> Name() const override { return d_.model; }
  bool IsCamera() const override { return true; }
  std::int64_t DeviceType() const override { return 1; }
  std::uint16_t UsbVendorID() const override { return d_.vendor; }
  std::uint16_t UsbProductID() const override { return d_.product; }
  // Mirrors whether session_ is set, for callers on other threads, which must not touch session_
  // itself.
  bool HasOpenSession() const override {
    std::lock_guard<std::mutex> g(mu_);
    return open_;
  }
  std::vector<std::string> Capabilities() const override { return {}; }
  void SetDelegate(CameraDeviceDelegate* delegate) override {
    std::lock_guard<std::mutex> g(mu_);
    delegate_ = delegate;
  }
  void RequestOpenSession() override;
  void RequestCloseSession() override;
  // Returns a copy of the listing made by the last successful open. It outlives the session, and
  // files that arrive later are reported through DidAddItems without being added to it.
  std::vector<CameraItem> MediaFiles() const override {
    std::lock_guard<std::mutex> g(mu_);
    return catalogue_;
  }
  void RequestDownloadFile(const CameraItem& item, const std::string& folder,
                           DownloadCompletion done) override;
  void RequestSendPTPCommand(std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>,
                             PTPCompletion done) override {
    // Raw PTP goes through the direct USB layer only.
    done({}, {}, ServiceError{-6, kDomain, "comandi PTP non disponibili tramite libgphoto2"});
  }

  // Needs no lock: d_ doesn't change after construction.
  const DetectedCamera& Detected() const { return d_; }
  // Worker thread: reads pending events; the error once the camera has failed too many polls
  // in a row (its session is then closed).
  std::optional<ServiceError> PollEvents();
  // Worker thread: closes the camera handle.
  void CloseOnWorker();
  // Hands out a copy of the pointer so that the callback runs without mu_ held. The mutex isn't
  // recursive, so a delegate calling MediaFiles or SetDelegate from inside a callback would
  // otherwise deadlock.
  CameraDeviceDelegate* Delegate() const {
    std::lock_guard<std::mutex> g(mu_);
    return delegate_;
  }

 private:
  int OpenOnWorker();
  void ListFolder(const std::string& folder, std::vector<CameraItem>& out, int depth);
  CameraItem ItemFor(const std::string& folder, const std::string& name);

  // Keeps the service state alive while a device exists. As devices_ points back here, this forms
  // a cycle that ~GPhotoCameraService breaks.
  std::shared_ptr<GPhotoCameraService::Impl> svc_;
  DetectedCamera d_;
  // Declared after svc_ so that it is destroyed first, while the library whose context it borrows
  // still exists.
  std::unique_ptr<GPhotoSession> session_;  // worker thread only
  int failedPolls_ = 0;                     // worker thread only
  mutable std::mutex mu_;                   // guards the fields below
  CameraDeviceDelegate* delegate_ = nullptr;
  bool open_ = false;
  std::vector<CameraItem> catalogue_;
};

class GPhotoCameraService::Impl : public std::enable_shared_from_this<Impl> {
 public:
  // lib_ is initialised from opt_, which relies on opt_ being declared before it.
  Impl(SerialExecutor& exec, GPhotoServiceOptions options)
      : exec_(exec), opt_(std::move(options)), lib_(opt_.library) {
    if (!lib_) lib_ = MakeLibgphoto2Library();
  }

  SerialExecutor& exec_;  // the service executor
  GPhotoServiceOptions opt_;
  std::shared_ptr<GPhotoLibrary> lib_;    // worker thread only
  SerialExecutor worker_;                 // every libgphoto2 call
  bool abilitiesLoaded_ = false;          // worker thread only
  std::vector<DetectedCamera> detected_;  // worker thread only
  std::string lastBus_;                   // worker thread only
  int skipped_ = 0;                       // worker thread only

  // True when the bus looks as it did at the last full detection, which then still stands.
  bool BusUnchanged() {
    std::string bus = opt_.usbDevices ? opt_.usbDevices() : UsbBusSignature();
    // With a kFullDetectionEvery of 4, an unchanged bus is skipped three times (skipped_ reaches
    // 3) and the fourth pass is a full one, because 3 + 1 < 4 fails.
    if (bus == lastBus_ && skipped_ + 1 < kFullDetectionEvery) {
      ++skipped_;
      return true;
    }
    lastBus_ = std::move(bus);
    skipped_ = 0;
    return false;
  }
  mutable std::mutex mu_;                 // guards the fields below
  CameraBrowserDelegate* delegate_ = nullptr;
  bool started_ = false;
  std::vector<std::shared_ptr<GPhotoCamera>> devices_;

  ~Impl() { worker_.StopAndJoin(); }

  ServiceError Error(int code) const { return ServiceError{code, kDomain, lib_->ResultText(code)}; }

  // The driver list is loaded once: loading it opens every camera driver, several times the
  // cost of listing the ports, which is all a detection needs afresh.
  std::vector<DetectedCamera> Detect() {
    // Runs before the abilities check so that the first pass records its bus signature too. Until
    // the drivers have loaded, an unchanged bus doesn't skip the work.
    const bool unchanged = BusUnchanged();
    if (abilitiesLoaded_ && unchanged) return detected_;
    if (!abilitiesLoaded_) abilitiesLoaded_ = lib_->LoadAbilities();
    if (!abilitiesLoaded_ || !lib_->ScanPorts()) return {};
    std::vector<DetectedCamera> out = lib_->DetectCameras();
    for (auto& d : out) {
      // The maker comes from the device, not from the model's entry in the driver list (a
      // generic PTP entry has no vendor); a camera already seen keeps what it told.
      auto seen = std::find_if(detected_.begin(), detected_.end(),
                               [&](const DetectedCamera& x) { return SameCamera(x, d); });
      // Stable ids matter to DiffDetection, which sorts out bodies by vendor: if the ids changed
      // between passes, a camera could drop out of the comparison. For a new camera that can't be
      // read, the ids from the driver list stay.
      if (seen != detected_.end()) {
        d.vendor = seen->vendor;
        d.product = seen->product;
      } else if (auto ids = lib_->ReadUsbIds(d.port)) {
        d.vendor = ids->vendor;
        d.product = ids->product;
      }
    }
    return out;
  }

  // Worker thread: one detection pass and the events of open cameras.
  void DetectOnce() {
    auto now = Detect();
    // Has to come before detected_ is overwritten, since it compares the two passes.
    DetectionChange change = DiffDetection(detected_, now);
    detected_ = std::move(now);
    // The posted tasks hold this, so the service state still exists when the executor gets to
    // them.
    auto self = shared_from_this();
    for (const auto& gone : change.removed) {
      std::shared_ptr<GPhotoCamera> dev;
      {
        std::lock_guard<std::mutex> g(mu_);
        auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& x) { return SameCamera(x->Detected(), gone); });
        if (it == devices_.end()) continue;
        dev = *it;
        devices_.erase(it);
      }
      // Done outside the lock because closing talks to the camera, and before the post so that the
      // delegates find the session already closed.
      dev->CloseOnWorker();
      exec_.Post([self, dev] {
        CameraBrowserDelegate* bd;
        {
          std::lock_guard<std::mutex> g(self->mu_);
          bd = self->delegate_;
        }
        if (bd) bd->DidRemoveDevice(dev, false);
        if (auto* d = dev->Delegate()) d->DidRemoveDevice(dev);
      });
    }
    for (std::size_t i = 0; i < change.added.size(); ++i) {
      auto dev = std::make_shared<GPhotoCamera>(self, change.added[i]);
      {
        std::lock_guard<std::mutex> g(mu_);
        devices_.push_back(dev);
      }
      // Tells the delegate whether further devices follow from this pass: three new cameras give
      // true, true, false.
      bool more = i + 1 < change.added.size();
      exec_.Post([self, dev, more] {
        CameraBrowserDelegate* bd;
        {
          std::lock_guard<std::mutex> g(self->mu_);
          bd = self->delegate_;
        }
        if (bd) bd->DidAddDevice(dev, more);
      });
    }
  }

  void PollOpenCameras() {
    std::vector<std::shared_ptr<GPhotoCamera>> devs;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Polling works on a copy, because each camera may block for a while and Devices and
      // SetDelegate need this mutex from other threads.
      devs = devices_;
    }
    for (const auto& d : devs) {
      auto lost = d->PollEvents();
      if (!lost) continue;
      // Still on the bus but no longer answering: the session ends with the error.
      exec_.Post([d, err = *lost] {
        if (auto* dd = d->Delegate()) dd->DidCloseSession(d, err);
      });
    }
  }
};

GPhotoCamera::~GPhotoCamera() = default;

int GPhotoCamera::OpenOnWorker() {
  if (session_) return GP_OK;
  int rc = GP_ERROR;
  session_ = svc_->lib_->Open(d_, rc);
  failedPolls_ = 0;
  // Forces a failure code when no session came back: an rc of 0 becomes GP_ERROR (-1), while a
  // more specific code such as -105 is kept. Without it the caller would take the null session for
  // an open one.
  return session_ ? GP_OK : std::min(rc, GP_ERROR);
}

CameraItem GPhotoCamera::ItemFor(const std::string& folder, const std::string& name) {
  CameraItem item = session_->Item(folder, name);
  // The id is the full camera path, which RequestDownloadFile splits again into folder and name.
  item.id = base::JoinPath(folder, name);
  item.name = name;
  return item;
}

void GPhotoCamera::ListFolder(const std::string& folder, std::vector<CameraItem>& out, int depth) {
  // The root is depth 0, so folders down to depth 8 are listed and deeper ones are ignored, which
  // bounds the recursion whatever the camera reports.
  if (depth > 8) return;
  for (const auto& name : session_->ListFiles(folder)) out.push_back(ItemFor(folder, name));
  for (const auto& sub : session_->ListFolders(folder)) {
    ListFolder(base::JoinPath(folder, sub), out, depth + 1);
  }
}

// Opens and lists the whole card on the worker, then reports on the service executor. An already
// open session is reused, but its files are listed again.
void GPhotoCamera::RequestOpenSession() {
  auto self = std::static_pointer_cast<GPhotoCamera>(shared_from_this());
  svc_->worker_.Post([self] {
    int rc = self->OpenOnWorker();
    std::optional<ServiceError> err;
    std::vector<CameraItem> files;
    if (rc < GP_OK) {
      err = self->svc_->Error(rc);
    } else {
      self->ListFolder("/", files, 0);
    }
    {
      std::lock_guard<std::mutex> g(self->mu_);
      // Updated before the callback is posted, so a delegate reading HasOpenSession or MediaFiles
      // sees the outcome. A failed open keeps the earlier catalogue.
      self->open_ = !err;
      if (!err) self->catalogue_ = std::move(files);
    }
    self->svc_->exec_.Post([self, err] {
      CameraDeviceDelegate* d = self->Delegate();
      if (!d) return;
      d->DidOpenSession(self, err);
      if (!err) d->DidBecomeReadyWithCompleteContentCatalog(self);
    });
  });
}

// May be called with no session, in which case it only resets the state. The lock is taken after
// Exit so that readers of open_ don't wait for the camera.
void GPhotoCamera::CloseOnWorker() {
  if (session_) {
    session_->Exit();
    session_.reset();
  }
  failedPolls_ = 0;
  std::lock_guard<std::mutex> g(mu_);
  open_ = false;
}

// Reports a close without error even when no session was open.
void GPhotoCamera::RequestCloseSession() {
  auto self = std::static_pointer_cast<GPhotoCamera>(shared_from_this());
  svc_->worker_.Post([self] {
    self->CloseOnWorker();
    self->svc_->exec_.Post([self] {
      if (auto* d = self->Delegate()) d->DidCloseSession(self, std::nullopt);
    });
  });
}

void GPhotoCamera::RequestDownloadFile(const CameraItem& item, const std::string& folder,
                                       DownloadCompletion done) {
  auto self = std::static_pointer_cast<GPhotoCamera>(shared_from_this());
  // mutable lets the inner lambda take `done` by move once the download is over.
  svc_->worker_.Post([self, item, folder, done = std::move(done)]() mutable {
    DownloadOutcome outcome;
    // This is the error reported when the download is asked for without an open session.
    int rc = GP_ERROR_CAMERA_BUSY;
    if (self->session_) {
      rc = self->session_->GetFile(base::DirName(item.id), base::BaseName(item.id),
                                   [&](std::span<const std::uint8_t> data) {
                                     std::string name = PlainCameraFileName(item.name.value_or(""));
                                     if (name.empty()) name = "photo.jpg";
                                     auto saved = SaveShotNoReplace(folder, name, data);
                                     if (saved.ok()) {
                                       // Reports the name the saving step returned, which need not
                                       // be the one asked for.
                                       outcome.savedFilename = saved->name;
                                     } else {
                                       outcome.error = ServiceError{-1, "saving", saved.error()};
                                     }
                                   });
    }
    // A library error replaces the outcome's error; a saving error survives because the fetch
    // itself succeeded.
    if (rc < GP_OK) outcome.error = self->svc_->Error(rc);
    self->svc_->exec_.Post([item, outcome, done = std::move(done)] { done(item, outcome); });
  });
}

std::optional<ServiceError> GPhotoCamera::PollEvents() {
  if (!session_) return std::nullopt;
  for (int i = 0; i < 32; ++i) {
    GPhotoEvent ev = session_->WaitForEvent(kEventWaitMs);
    // Not counted as a failure, so such a camera stays open.
    if (ev.result == GP_ERROR_NOT_SUPPORTED) return std::nullopt;  // a body without events
    if (ev.result < GP_OK) {
      // A failure ends this poll, so each poll adds at most one. With a limit of 3, the third
      // failed poll in a row closes the session; an answered wait, even a timeout, sets the count
      // back to 0.
      if (++failedPolls_ < kMaxFailedEventPolls) return std::nullopt;
      ServiceError err = svc_->Error(ev.result);
      CloseOnWorker();
      return err;
    }
    failedPolls_ = 0;
    if (ev.kind == GPhotoEvent::Kind::kFileAdded) {
      // Asks the camera for size and time here, on the worker, so that the posted task needs no
      // camera access.
      CameraItem item = ItemFor(ev.folder, ev.name);
      auto self = std::static_pointer_cast<GPhotoCamera>(shared_from_this());
      svc_->exec_.Post([self, item] {
        if (auto* d = self->Delegate()) d->DidAddItems(self, {item});
      });
    }
    // A timeout means no event is pending; other kinds go round again until the limit of 32.
    if (ev.kind == GPhotoEvent::Kind::kTimeout) return std::nullopt;
  }
  return std::nullopt;
}

GPhotoCameraService::GPhotoCameraService(SerialExecutor& serviceExecutor,
                                         GPhotoServiceOptions options)
    : impl_(std::make_shared<Impl>(serviceExecutor, std::move(options))) {}

GPhotoCameraService::~GPhotoCameraService() {
  // The worker ends first, so no detection can add a device after the list is cleared. It joins
  // the thread, so the service must not be destroyed from a worker task.
  impl_->worker_.StopAndJoin();
  // The cameras refer back to the service.
  std::lock_guard<std::mutex> g(impl_->mu_);
  impl_->devices_.clear();
}

bool GPhotoCameraService::HasDelegate() const {
  std::lock_guard<std::mutex> g(impl_->mu_);
  return impl_->delegate_ != nullptr;
}

// Builds a string such as "1-2#5,usb1#1," from device names and numbers. A camera replugged into
// the same socket gets a new number, so the string changes even if no pass saw it missing. Sorting
// is needed because readdir promises no order.
std::string UsbBusSignature(const std::string& sysfsDevices) {
  std::vector<std::string> devices;
  if (DIR* d = ::opendir(sysfsDevices.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      // Interfaces ("1-2:1.0") come and go with their device.
      if (name.empty() || name[0] == '.' || name.find(':') != std::string_view::npos) continue;
      std::ifstream in(sysfsDevices + "/" + std::string(name) + "/devnum");
      std::string devnum;
      std::getline(in, devnum);
      devices.push_back(std::string(name) + "#" + devnum);
    }
    ::closedir(d);
  }
  std::sort(devices.begin(), devices.end());
  std::string out;
  for (const std::string& dev : devices) out += dev + ",";
  return out;
}

// Devices found earlier are not announced again to a new delegate; Devices lists them.
void GPhotoCameraService::SetDelegate(CameraBrowserDelegate* delegate) {
  std::lock_guard<std::mutex> g(impl_->mu_);
  impl_->delegate_ = delegate;
}

void GPhotoCameraService::SetBrowsedDeviceTypeMask(std::uint32_t) {
  // Autodetection lists cameras only.
}

// Only the first call has an effect, as started_ is never cleared. Detection is due at once, the
// first event poll after one eventInterval.
void GPhotoCameraService::Start() {
  {
    std::lock_guard<std::mutex> g(impl_->mu_);
    if (impl_->started_) return;
    impl_->started_ = true;
  }
  auto impl = impl_;
  impl->worker_.StartThread();
  impl->worker_.StartRepeating(std::chrono::milliseconds(0), impl->opt_.detectInterval,
                               [impl] { impl->DetectOnce(); });
  impl->worker_.StartRepeating(impl->opt_.eventInterval, impl->opt_.eventInterval,
                               [impl] { impl->PollOpenCameras(); });
}

// A snapshot: the shared pointers keep a device valid for the caller even after it is unplugged
// and dropped from the list.
std::vector<std::shared_ptr<CameraDevice>> GPhotoCameraService::Devices() const {
  std::lock_guard<std::mutex> g(impl_->mu_);
  return {impl_->devices_.begin(), impl_->devices_.end()};
}

}  // namespace bridge
