#include "bridge/gphoto_service.h"

#include <gphoto2/gphoto2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "base/paths.h"
#include "bridge/ptp_codes.h"
#include "bridge/saving.h"

namespace bridge {

namespace {

constexpr auto kDetectInterval = std::chrono::milliseconds(1500);
constexpr auto kEventInterval = std::chrono::milliseconds(120);
constexpr int kEventWaitMs = 10;
constexpr const char* kDomain = "libgphoto2";

ServiceError GpError(int code) {
  const char* text = gp_result_as_string(code);
  return ServiceError{code, kDomain, text ? text : "errore libgphoto2"};
}

bool SameCamera(const DetectedCamera& a, const DetectedCamera& b) {
  return a.port == b.port && a.model == b.model;
}

}  // namespace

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

  const DetectedCamera& Detected() const { return d_; }
  // Worker thread: reads pending events; false when the camera stopped answering.
  bool PollEvents();
  // Worker thread: closes the camera handle.
  void CloseOnWorker();
  CameraDeviceDelegate* Delegate() const {
    std::lock_guard<std::mutex> g(mu_);
    return delegate_;
  }

 private:
  int OpenOnWorker();
  void ListFolder(const std::string& folder, std::vector<CameraItem>& out, int depth);
  CameraItem ItemFor(const std::string& folder, const std::string& name);

  std::shared_ptr<GPhotoCameraService::Impl> svc_;
  DetectedCamera d_;
  Camera* cam_ = nullptr;  // worker thread only
  mutable std::mutex mu_;  // guards the fields below
  CameraDeviceDelegate* delegate_ = nullptr;
  bool open_ = false;
  std::vector<CameraItem> catalogue_;
};

class GPhotoCameraService::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(SerialExecutor& exec) : exec_(exec) {}

  SerialExecutor& exec_;      // the service executor
  SerialExecutor worker_;     // every libgphoto2 call
  GPContext* ctx_ = nullptr;  // worker thread only
  CameraAbilitiesList* abilities_ = nullptr;
  GPPortInfoList* ports_ = nullptr;
  std::vector<DetectedCamera> detected_;  // worker thread only
  mutable std::mutex mu_;                 // guards the fields below
  CameraBrowserDelegate* delegate_ = nullptr;
  bool started_ = false;
  std::vector<std::shared_ptr<GPhotoCamera>> devices_;

  ~Impl() {
    worker_.StopAndJoin();
    if (abilities_) gp_abilities_list_free(abilities_);
    if (ports_) gp_port_info_list_free(ports_);
    if (ctx_) gp_context_unref(ctx_);
  }

  bool LoadLists() {
    if (ctx_) return true;
    ctx_ = gp_context_new();
    if (!ctx_) return false;
    if (gp_abilities_list_new(&abilities_) < GP_OK ||
        gp_abilities_list_load(abilities_, ctx_) < GP_OK ||
        gp_port_info_list_new(&ports_) < GP_OK || gp_port_info_list_load(ports_) < GP_OK) {
      return false;
    }
    return true;
  }

  std::vector<DetectedCamera> Detect() {
    std::vector<DetectedCamera> out;
    if (!LoadLists()) return out;
    CameraList* list = nullptr;
    if (gp_list_new(&list) < GP_OK) return out;
    if (gp_camera_autodetect(list, ctx_) >= GP_OK) {
      for (int i = 0; i < gp_list_count(list); ++i) {
        const char* model = nullptr;
        const char* port = nullptr;
        gp_list_get_name(list, i, &model);
        gp_list_get_value(list, i, &port);
        if (!model || !port) continue;
        DetectedCamera d{model, port, 0, 0};
        int idx = gp_abilities_list_lookup_model(abilities_, model);
        CameraAbilities ab;
        if (idx >= 0 && gp_abilities_list_get_abilities(abilities_, idx, &ab) >= GP_OK) {
          d.vendor = static_cast<std::uint16_t>(ab.usb_vendor);
          d.product = static_cast<std::uint16_t>(ab.usb_product);
        }
        out.push_back(std::move(d));
      }
    }
    gp_list_free(list);
    return out;
  }

  // Worker thread: one detection pass and the events of open cameras.
  void DetectOnce() {
    auto now = Detect();
    DetectionChange change = DiffDetection(detected_, now);
    detected_ = std::move(now);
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
      devs = devices_;
    }
    for (const auto& d : devs) d->PollEvents();
  }
};

GPhotoCamera::~GPhotoCamera() {
  // The last reference may go on any thread; the handle is freed without talking to the body.
  if (cam_) gp_camera_unref(cam_);
}

int GPhotoCamera::OpenOnWorker() {
  if (cam_) return GP_OK;
  if (!svc_->LoadLists()) return GP_ERROR;
  Camera* cam = nullptr;
  int rc = gp_camera_new(&cam);
  if (rc < GP_OK) return rc;
  int idx = gp_abilities_list_lookup_model(svc_->abilities_, d_.model.c_str());
  CameraAbilities ab;
  if (idx >= 0 && gp_abilities_list_get_abilities(svc_->abilities_, idx, &ab) >= GP_OK) {
    gp_camera_set_abilities(cam, ab);
  }
  int pidx = gp_port_info_list_lookup_path(svc_->ports_, d_.port.c_str());
  GPPortInfo info;
  if (pidx >= 0 && gp_port_info_list_get_info(svc_->ports_, pidx, &info) >= GP_OK) {
    gp_camera_set_port_info(cam, info);
  }
  rc = gp_camera_init(cam, svc_->ctx_);
  if (rc < GP_OK) {
    gp_camera_unref(cam);
    return rc;
  }
  cam_ = cam;
  return GP_OK;
}

CameraItem GPhotoCamera::ItemFor(const std::string& folder, const std::string& name) {
  CameraItem item;
  item.id = base::JoinPath(folder, name);
  item.name = name;
  CameraFileInfo info;
  if (gp_camera_file_get_info(cam_, folder.c_str(), name.c_str(), &info, svc_->ctx_) >= GP_OK) {
    if (info.file.fields & GP_FILE_INFO_SIZE)
      item.fileSize = static_cast<std::int64_t>(info.file.size);
    if (info.file.fields & GP_FILE_INFO_MTIME)
      item.modificationTime = static_cast<double>(info.file.mtime);
  }
  return item;
}

void GPhotoCamera::ListFolder(const std::string& folder, std::vector<CameraItem>& out, int depth) {
  if (depth > 8) return;
  CameraList* list = nullptr;
  if (gp_list_new(&list) < GP_OK) return;
  if (gp_camera_folder_list_files(cam_, folder.c_str(), list, svc_->ctx_) >= GP_OK) {
    for (int i = 0; i < gp_list_count(list); ++i) {
      const char* name = nullptr;
      if (gp_list_get_name(list, i, &name) >= GP_OK && name) out.push_back(ItemFor(folder, name));
    }
  }
  gp_list_reset(list);
  std::vector<std::string> subs;
  if (gp_camera_folder_list_folders(cam_, folder.c_str(), list, svc_->ctx_) >= GP_OK) {
    for (int i = 0; i < gp_list_count(list); ++i) {
      const char* name = nullptr;
      if (gp_list_get_name(list, i, &name) >= GP_OK && name)
        subs.push_back(base::JoinPath(folder, name));
    }
  }
  gp_list_free(list);
  for (const auto& s : subs) ListFolder(s, out, depth + 1);
}

void GPhotoCamera::RequestOpenSession() {
  auto self = std::static_pointer_cast<GPhotoCamera>(shared_from_this());
  svc_->worker_.Post([self] {
    int rc = self->OpenOnWorker();
    std::optional<ServiceError> err;
    std::vector<CameraItem> files;
    if (rc < GP_OK) {
      err = GpError(rc);
    } else {
      self->ListFolder("/", files, 0);
    }
    {
      std::lock_guard<std::mutex> g(self->mu_);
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

void GPhotoCamera::CloseOnWorker() {
  if (cam_) {
    gp_camera_exit(cam_, svc_->ctx_);
    gp_camera_unref(cam_);
    cam_ = nullptr;
  }
  std::lock_guard<std::mutex> g(mu_);
  open_ = false;
}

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
  svc_->worker_.Post([self, item, folder, done = std::move(done)]() mutable {
    DownloadOutcome outcome;
    CameraFile* file = nullptr;
    int rc = self->cam_ ? gp_file_new(&file) : GP_ERROR_CAMERA_BUSY;
    if (rc >= GP_OK) {
      std::string dir = base::DirName(item.id);
      std::string name = base::BaseName(item.id);
      rc = gp_camera_file_get(self->cam_, dir.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file,
                              self->svc_->ctx_);
    }
    if (rc >= GP_OK) {
      const char* data = nullptr;
      unsigned long size = 0;
      rc = gp_file_get_data_and_size(file, &data, &size);
      if (rc >= GP_OK) {
        std::string name = PlainCameraFileName(item.name.value_or(""));
        if (name.empty()) name = "photo.jpg";
        auto saved = SaveShotNoReplace(
            folder, name,
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size));
        if (saved.ok()) {
          outcome.savedFilename = saved->name;
        } else {
          outcome.error = ServiceError{-1, "saving", saved.error()};
        }
      }
    }
    if (file) gp_file_unref(file);
    if (rc < GP_OK) outcome.error = GpError(rc);
    self->svc_->exec_.Post([item, outcome, done = std::move(done)] { done(item, outcome); });
  });
}

bool GPhotoCamera::PollEvents() {
  if (!cam_) return true;
  for (int i = 0; i < 32; ++i) {
    CameraEventType type;
    void* data = nullptr;
    int rc = gp_camera_wait_for_event(cam_, kEventWaitMs, &type, &data, svc_->ctx_);
    if (rc < GP_OK) return false;
    if (type == GP_EVENT_FILE_ADDED && data) {
      auto* path = static_cast<CameraFilePath*>(data);
      CameraItem item = ItemFor(path->folder, path->name);
      auto self = std::static_pointer_cast<GPhotoCamera>(shared_from_this());
      svc_->exec_.Post([self, item] {
        if (auto* d = self->Delegate()) d->DidAddItems(self, {item});
      });
    }
    std::free(data);
    if (type == GP_EVENT_TIMEOUT) return true;
  }
  return true;
}

GPhotoCameraService::GPhotoCameraService(SerialExecutor& serviceExecutor)
    : impl_(std::make_shared<Impl>(serviceExecutor)) {}

GPhotoCameraService::~GPhotoCameraService() {
  impl_->worker_.StopAndJoin();
  // The cameras refer back to the service.
  std::lock_guard<std::mutex> g(impl_->mu_);
  impl_->devices_.clear();
}

bool GPhotoCameraService::HasDelegate() const {
  std::lock_guard<std::mutex> g(impl_->mu_);
  return impl_->delegate_ != nullptr;
}

void GPhotoCameraService::SetDelegate(CameraBrowserDelegate* delegate) {
  std::lock_guard<std::mutex> g(impl_->mu_);
  impl_->delegate_ = delegate;
}

void GPhotoCameraService::SetBrowsedDeviceTypeMask(std::uint32_t) {
  // Autodetection lists cameras only.
}

void GPhotoCameraService::Start() {
  {
    std::lock_guard<std::mutex> g(impl_->mu_);
    if (impl_->started_) return;
    impl_->started_ = true;
  }
  auto impl = impl_;
  impl->worker_.StartThread();
  impl->worker_.StartRepeating(std::chrono::milliseconds(0), kDetectInterval,
                               [impl] { impl->DetectOnce(); });
  impl->worker_.StartRepeating(kEventInterval, kEventInterval, [impl] { impl->PollOpenCameras(); });
}

std::vector<std::shared_ptr<CameraDevice>> GPhotoCameraService::Devices() const {
  std::lock_guard<std::mutex> g(impl_->mu_);
  return {impl_->devices_.begin(), impl_->devices_.end()};
}

}  // namespace bridge
