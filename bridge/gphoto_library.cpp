/*
 * Wraps the libgphoto2 C calls, plus one libusb lookup, behind the GPhotoLibrary and GPhotoSession
 * interfaces. The library object creates its context, driver list, port list and libusb handle
 * when first needed and keeps them until it is destroyed. Detection finds nothing until
 * LoadAbilities and ScanPorts have succeeded, whereas Open runs whichever of the two is still
 * lacking. A session takes over the camera handle that Open initialised but only borrows the
 * context, so it must not be used once the library object is gone.
 */
#include "bridge/gphoto_library.h"

#include <gphoto2/gphoto2.h>
#include <libusb-1.0/libusb.h>

#include <charconv>
#include <cstdlib>

namespace bridge {

// Both halves must be positive decimals of at most three digits with nothing left over:
// "usb:001,005" gives bus 1 and device 5, while "usb:", "usb:000,005" and "usb:1,2,3" give
// nullopt, the last because from_chars stops at the second comma.
std::optional<UsbAddress> ParseUsbPortAddress(std::string_view port) {
  constexpr std::string_view kPrefix = "usb:";
  if (port.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  port.remove_prefix(kPrefix.size());
  const auto comma = port.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  UsbAddress a;
  auto number = [](std::string_view s, int& out) {
    if (s.empty() || s.size() > 3) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out > 0;
  };
  if (!number(port.substr(0, comma), a.bus) || !number(port.substr(comma + 1), a.device)) {
    return std::nullopt;
  }
  return a;
}

namespace {

class Libgphoto2Session final : public GPhotoSession {
 public:
  Libgphoto2Session(Camera* cam, GPContext* ctx) : cam_(cam), ctx_(ctx) {}
  ~Libgphoto2Session() override {
    if (cam_) gp_camera_unref(cam_);
  }

  std::vector<std::string> ListFiles(const std::string& folder) override {
    return Names(folder, gp_camera_folder_list_files);
  }
  std::vector<std::string> ListFolders(const std::string& folder) override {
    return Names(folder, gp_camera_folder_list_folders);
  }

  CameraItem Item(const std::string& folder, const std::string& name) override {
    CameraItem item;
    item.name = name;
    CameraFileInfo info;
    // A failed query still returns an item with its name. The field bits tell which values the
    // camera filled in, so a size or time without its bit is not copied.
    if (gp_camera_file_get_info(cam_, folder.c_str(), name.c_str(), &info, ctx_) >= GP_OK) {
      if (info.file.fields & GP_FILE_INFO_SIZE)
        item.fileSize = static_cast<std::int64_t>(info.file.size);
      if (info.file.fields & GP_FILE_INFO_MTIME)
        item.modificationTime = static_cast<double>(info.file.mtime);
    }
    return item;
  }

  int GetFile(const std::string& folder, const std::string& name,
              const std::function<void(std::span<const std::uint8_t>)>& use) override {
    CameraFile* file = nullptr;
    int rc = gp_file_new(&file);
    if (rc < GP_OK) return rc;
    rc = gp_camera_file_get(cam_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file, ctx_);
    if (rc >= GP_OK) {
      const char* data = nullptr;
      unsigned long size = 0;
      rc = gp_file_get_data_and_size(file, &data, &size);
      // The bytes belong to `file` and go with the unref below, so `use` has to finish with them
      // or copy them before it returns. It is not called when the fetch fails.
      if (rc >= GP_OK) use({reinterpret_cast<const std::uint8_t*>(data), size});
    }
    gp_file_unref(file);
    return rc;
  }

  GPhotoEvent WaitForEvent(int timeoutMs) override {
    GPhotoEvent ev;
    CameraEventType type = GP_EVENT_UNKNOWN;
    void* data = nullptr;
    ev.result = gp_camera_wait_for_event(cam_, timeoutMs, &type, &data, ctx_);
    // After a failed wait, kind keeps its default kTimeout, so callers have to test result first.
    if (ev.result >= GP_OK) {
      if (type == GP_EVENT_TIMEOUT) {
        ev.kind = GPhotoEvent::Kind::kTimeout;
      } else if (type == GP_EVENT_FILE_ADDED && data) {
        auto* path = static_cast<CameraFilePath*>(data);
        ev.kind = GPhotoEvent::Kind::kFileAdded;
        ev.folder = path->folder;
        ev.name = path->name;
      } else {
        ev.kind = GPhotoEvent::Kind::kOther;
      }
    }
    // Event data comes from the library on the heap and is the caller's to free, whatever the
    // event type; free accepts null.
    std::free(data);
    return ev;
  }

  void Exit() override { gp_camera_exit(cam_, ctx_); }

 private:
  using ListFn = int (*)(Camera*, const char*, CameraList*, GPContext*);
  // Files and subfolders are listed by library functions with the same signature, so `fn` picks
  // which. A failed listing comes back as an empty vector.
  std::vector<std::string> Names(const std::string& folder, ListFn fn) {
    std::vector<std::string> out;
    CameraList* list = nullptr;
    if (gp_list_new(&list) < GP_OK) return out;
    if (fn(cam_, folder.c_str(), list, ctx_) >= GP_OK) {
      for (int i = 0; i < gp_list_count(list); ++i) {
        const char* name = nullptr;
        if (gp_list_get_name(list, i, &name) >= GP_OK && name) out.emplace_back(name);
      }
    }
    gp_list_free(list);
    return out;
  }

  Camera* cam_;
  GPContext* ctx_;
};

class Libgphoto2Library final : public GPhotoLibrary {
 public:
  ~Libgphoto2Library() override {
    if (ports_) gp_port_info_list_free(ports_);
    if (abilities_) gp_abilities_list_free(abilities_);
    if (ctx_) gp_context_unref(ctx_);
    if (usb_) libusb_exit(usb_);
  }

  bool LoadAbilities() override {
    if (abilities_) return true;
    if (!ctx_) ctx_ = gp_context_new();
    if (!ctx_) return false;
    CameraAbilitiesList* list = nullptr;
    if (gp_abilities_list_new(&list) < GP_OK) return false;
    // abilities_ is set only after a complete load, so a failed attempt leaves it null and the
    // next call tries again with the same context.
    if (gp_abilities_list_load(list, ctx_) < GP_OK) {
      gp_abilities_list_free(list);
      return false;
    }
    abilities_ = list;
    return true;
  }

  bool ScanPorts() override {
    GPPortInfoList* list = nullptr;
    if (gp_port_info_list_new(&list) < GP_OK) return false;
    if (gp_port_info_list_load(list) < GP_OK) {
      gp_port_info_list_free(list);
      return false;
    }
    // The old list is dropped only once the new one has loaded, so a failed scan leaves the
    // earlier ports in place.
    if (ports_) gp_port_info_list_free(ports_);
    ports_ = list;
    return true;
  }

  std::vector<DetectedCamera> DetectCameras() override {
    std::vector<DetectedCamera> out;
    if (!abilities_ || !ports_) return out;
    CameraList* list = nullptr;
    if (gp_list_new(&list) < GP_OK) return out;
    if (gp_abilities_list_detect(abilities_, ports_, list, ctx_) >= GP_OK) {
      for (int i = 0; i < gp_list_count(list); ++i) {
        const char* model = nullptr;
        const char* port = nullptr;
        // Both pointers start null, so an entry whose lookup fails is skipped below. They point
        // into the list, and d copies the strings before the list is freed.
        gp_list_get_name(list, i, &model);
        gp_list_get_value(list, i, &port);
        // The bare "usb:" entry is the generic matcher, not a device.
        if (!model || !port || std::string_view(port) == "usb:") continue;
        DetectedCamera d{model, port, 0, 0};
        CameraAbilities ab;
        if (Abilities(model, ab)) {
          d.vendor = static_cast<std::uint16_t>(ab.usb_vendor);
          d.product = static_cast<std::uint16_t>(ab.usb_product);
        }
        out.push_back(std::move(d));
      }
    }
    gp_list_free(list);
    return out;
  }

  std::optional<UsbDeviceIds> ReadUsbIds(const std::string& port) override {
    auto addr = ParseUsbPortAddress(port);
    if (!addr) return std::nullopt;
    // Made on the first lookup and then reused; the reset to null after a failed init lets a later
    // call try again.
    if (!usb_ && libusb_init(&usb_) != LIBUSB_SUCCESS) {
      usb_ = nullptr;
      return std::nullopt;
    }
    std::optional<UsbDeviceIds> ids;
    libusb_device** devs = nullptr;
    const ssize_t n = libusb_get_device_list(usb_, &devs);
    // A negative n, libusb's error return, skips the loop. The search ends at the first matching
    // device whose descriptor could be read.
    for (ssize_t i = 0; i < n && !ids; ++i) {
      if (libusb_get_bus_number(devs[i]) != addr->bus ||
          libusb_get_device_address(devs[i]) != addr->device)
        continue;
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(devs[i], &desc) == LIBUSB_SUCCESS) {
        ids = UsbDeviceIds{desc.idVendor, desc.idProduct};
      }
    }
    if (devs) libusb_free_device_list(devs, 1);
    return ids;
  }

  std::unique_ptr<GPhotoSession> Open(const DetectedCamera& d, int& result) override {
    // Gives the two early returns below an error code to report.
    result = GP_ERROR;
    if (!LoadAbilities()) return nullptr;
    if (!ports_ && !ScanPorts()) return nullptr;
    Camera* cam = nullptr;
    result = gp_camera_new(&cam);
    if (result < GP_OK) return nullptr;
    CameraAbilities ab;
    // Driver and port have to be set before gp_camera_init, which connects with them. When a
    // lookup misses, that setting is skipped and init still runs.
    if (Abilities(d.model.c_str(), ab)) gp_camera_set_abilities(cam, ab);
    const int pidx = gp_port_info_list_lookup_path(ports_, d.port.c_str());
    GPPortInfo info;
    if (pidx >= 0 && gp_port_info_list_get_info(ports_, pidx, &info) >= GP_OK) {
      gp_camera_set_port_info(cam, info);
    }
    result = gp_camera_init(cam, ctx_);
    if (result < GP_OK) {
      // A camera that failed to initialise is released here; on success its reference passes to
      // the session.
      gp_camera_unref(cam);
      return nullptr;
    }
    return std::make_unique<Libgphoto2Session>(cam, ctx_);
  }

  std::string ResultText(int result) override {
    const char* text = gp_result_as_string(result);
    return text ? text : "errore libgphoto2";
  }

 private:
  bool Abilities(const char* model, CameraAbilities& out) {
    // Needs a loaded abilities_. A model the driver list doesn't know gives a negative index,
    // hence false.
    const int idx = gp_abilities_list_lookup_model(abilities_, model);
    return idx >= 0 && gp_abilities_list_get_abilities(abilities_, idx, &out) >= GP_OK;
  }

  GPContext* ctx_ = nullptr;
  CameraAbilitiesList* abilities_ = nullptr;  // loaded once
  GPPortInfoList* ports_ = nullptr;           // the latest scan
  libusb_context* usb_ = nullptr;
};

}  // namespace

std::shared_ptr<GPhotoLibrary> MakeLibgphoto2Library() {
  return std::make_shared<Libgphoto2Library>();
}

}  // namespace bridge
