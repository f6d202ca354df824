/*
 * Walks the USB device list for a Sony camera, opens it, claims the first still-image or vendor
 * interface with a bulk endpoint in each direction, and wraps it in a SonyUsbHandle. Failures on
 * the way leave advice in the result: a later one overwrites an earlier one, and success clears
 * it. The libusb context is shared by the source and the pipes it hands out, so libusb shuts down
 * only when the last of them lets go. The search owns the raw device handle until LibusbPipes is
 * built; from then on the pipes release and close it.
 */
#include "bridge/usb_libusb.h"

#include <libusb-1.0/libusb.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/ptp_codes.h"
#include "bridge/ptp_log.h"

namespace bridge {
namespace {

constexpr std::uint8_t kClassStillImage = 6;
constexpr std::uint8_t kClassMassStorage = 8;
constexpr std::uint8_t kClassVendor = 0xFF;
constexpr std::size_t kMaxNameBytes = 127;

constexpr std::string_view kAdviceStillImageBusy =
    "Imposta sulla Sony: Menu -> Rete -> Conness./Scatto rem. -> Funzione scatto remoto = ON";
constexpr std::string_view kAdviceVendorBusy =
    "Interfaccia USB Sony occupata \xE2\x80\x94 chiudi gli altri programmi che usano la fotocamera";
constexpr std::string_view kAdviceMassStorage =
    "La Sony e' in modalita' Mass Storage! Attiva sulla fotocamera: Funzione scatto remoto (PC "
    "Remote) = ON";
constexpr const char* kAdvicePortBusyFmt =
    "Porta USB Sony occupata da altra app (%s %d) \xE2\x80\x94 chiudi gli altri programmi che "
    "usano la fotocamera";

class LibusbPipes : public BulkPipes {
 public:
  // The pipes keep the context alive as long as the device is open.
  LibusbPipes(std::shared_ptr<libusb_context> ctx, libusb_device_handle* dev, int interfaceNumber,
              std::uint8_t in, std::uint8_t out)
      : ctx_(std::move(ctx)), dev_(dev), interface_(interfaceNumber), in_(in), out_(out) {}
  ~LibusbPipes() override { Release(); }

  PipeIo Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) override {
    // libusb has one buffer parameter for both directions, hence the cast; an OUT transfer only
    // reads from the buffer.
    return Transfer(out_, const_cast<std::uint8_t*>(data.data()), data.size(), timeoutMs);
  }
  PipeIo Read(std::span<std::uint8_t> into, std::uint32_t timeoutMs) override {
    return Transfer(in_, into.data(), into.size(), timeoutMs);
  }
  void ClearHalt(PipeDirection pipe) override {
    if (dev_) libusb_clear_halt(dev_, pipe == PipeDirection::kIn ? in_ : out_);
  }
  // The interface goes before the device handle and the context last, as libusb_exit must not run
  // while a device is open. A null dev_ makes a second call, such as the destructor's, skip the
  // device and makes later transfers answer kNoDevice.
  void Release() override {
    if (dev_) {
      libusb_release_interface(dev_, interface_);
      libusb_close(dev_);
      dev_ = nullptr;
    }
    ctx_.reset();
  }

 private:
  PipeIo Transfer(std::uint8_t endpoint, std::uint8_t* buf, std::size_t len,
                  std::uint32_t timeoutMs) {
    if (!dev_) return PipeIo{PipeStatus::kNoDevice, 0};
    // libusb takes an int length; the engine never asks for more than 4 MiB at once.
    int done = 0;
    const int rc =
        libusb_bulk_transfer(dev_, endpoint, buf, static_cast<int>(len), &done, timeoutMs);
    // The count is passed on even with an error status, because a bulk transfer can time out after
    // moving part of its data.
    return PipeIo{PipeStatusOfLibusb(rc), static_cast<std::size_t>(done < 0 ? 0 : done)};
  }

  std::shared_ptr<libusb_context> ctx_;
  libusb_device_handle* dev_;
  int interface_;
  std::uint8_t in_;
  std::uint8_t out_;
};

// The kernel's product text of a device, readable without opening it.
std::string SysfsProduct(libusb_device* dev) {
  std::uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  // A root hub sits on no port and gives 0, so it has no name here.
  if (n <= 0) return "";
  std::string name = std::to_string(libusb_get_bus_number(dev)) + "-";
  // Builds the kernel's directory name for the device: bus 1 with ports 2 and 4 gives "1-2.4".
  for (int i = 0; i < n; ++i) name += (i ? "." : "") + std::to_string(ports[i]);
  std::ifstream in("/sys/bus/usb/devices/" + name + "/product");
  std::string line;
  // If the file can't be opened, the line stays empty and SonyDisplayName moves on to its last
  // choice.
  std::getline(in, line);
  return line;
}

std::string ProductString(libusb_device_handle* h, const libusb_device_descriptor& desc) {
  // In USB, string index 0 means the device has no such string.
  if (desc.iProduct == 0) return "";
  unsigned char buf[256];
  const int n = libusb_get_string_descriptor_ascii(h, desc.iProduct, buf, sizeof buf);
  return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n)) : "";
}

struct Endpoints {
  std::optional<std::uint8_t> in;
  std::optional<std::uint8_t> out;
  std::uint16_t maxPacketIn = 512;
};

// Takes the first bulk endpoint of each direction and skips other transfer types, such as an
// interrupt endpoint for events. A direction without one stays empty, which the caller must check.
Endpoints BulkEndpoints(const libusb_interface_descriptor& alt) {
  Endpoints e;
  for (int i = 0; i < alt.bNumEndpoints; ++i) {
    const libusb_endpoint_descriptor& ep = alt.endpoint[i];
    if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
    if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
      if (!e.in) {
        e.in = ep.bEndpointAddress;
        // A reported size of 0 keeps the default of 512.
        if (ep.wMaxPacketSize != 0) e.maxPacketIn = ep.wMaxPacketSize;
      }
    } else if (!e.out) {
      e.out = ep.bEndpointAddress;
    }
  }
  return e;
}

// Open with one retry 150 ms later, as a device just plugged in may still be settling.
int OpenDevice(libusb_device* dev, libusb_device_handle** h) {
  int rc = libusb_open(dev, h);
  // A refused permission won't change within 150 ms, so it is returned without the wait.
  if (rc == LIBUSB_SUCCESS || rc == LIBUSB_ERROR_ACCESS) return rc;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return libusb_open(dev, h);
}

// Gives an unconfigured device its first configuration. Failures aren't reported, since the
// caller's lookup of the active configuration decides whether the device can be used.
void SelectConfiguration(libusb_device* dev, libusb_device_handle* h) {
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS || desc.bNumConfigurations == 0) {
    return;
  }
  int current = 0;
  // Value 0 means unconfigured. A device that already has a configuration is left as it is,
  // because setting the same one again acts as a light reset.
  if (libusb_get_configuration(h, &current) == LIBUSB_SUCCESS && current != 0) return;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS) return;
  libusb_set_configuration(h, config->bConfigurationValue);
  libusb_free_config_descriptor(config);
}

}  // namespace

PipeStatus PipeStatusOfLibusb(int libusbResult) {
  switch (libusbResult) {
    case LIBUSB_SUCCESS:
      return PipeStatus::kOk;
    case LIBUSB_ERROR_TIMEOUT:
      return PipeStatus::kTimeout;
    case LIBUSB_ERROR_PIPE:
      return PipeStatus::kStall;
    case LIBUSB_ERROR_NO_DEVICE:
      return PipeStatus::kNoDevice;
    case LIBUSB_ERROR_IO:
      return PipeStatus::kNotResponding;
    // Other codes, such as an overflow, don't show that the camera is gone, so PipeDeviceGone
    // stays false for them.
    default:
      return PipeStatus::kError;
  }
}

std::string SonyPortBusyAdvice(int libusbError) {
  // For LIBUSB_ERROR_BUSY the brackets read "LIBUSB_ERROR_BUSY -6".
  return FormatPtpText(kAdvicePortBusyFmt, libusb_error_name(libusbError), libusbError);
}

std::optional<std::string> SonyInterfaceAdvice(std::uint8_t interfaceClass, bool claimFailed) {
  switch (interfaceClass) {
    case kClassStillImage:
      if (claimFailed) return std::string(kAdviceStillImageBusy);
      return std::nullopt;
    case kClassVendor:
      if (claimFailed) return std::string(kAdviceVendorBusy);
      return std::nullopt;
    // The class alone shows the camera is in the wrong USB mode, so claimFailed plays no part.
    case kClassMassStorage:
      return std::string(kAdviceMassStorage);
    default:
      return std::nullopt;
  }
}

std::string SonyDisplayName(std::string_view productString, std::string_view systemName,
                            std::uint16_t productId) {
  std::string name(!productString.empty() ? productString : systemName);
  // Product id 0x0A1B gives "Sony Alpha (0x0A1B)".
  if (name.empty()) name = FormatPtpText("Sony Alpha (0x%04X)", productId);
  if (name.size() > kMaxNameBytes) name.resize(kMaxNameBytes);
  return name;
}

UsbOpenResult LibusbCameraSource::Open() {
  UsbOpenResult result;
  // After a failed start context_ stays null, so the next call tries again.
  if (!context_) {
    libusb_context* made = nullptr;
    if (libusb_init(&made) != LIBUSB_SUCCESS) return result;
    context_.reset(made, [](libusb_context* c) { libusb_exit(c); });
  }
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context_.get(), &list);
  // A failed listing gives a negative count, so the loop is skipped and the result stays empty.
  for (ssize_t i = 0; i < count && !result.handle; ++i) {
    libusb_device* dev = list[i];
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) != LIBUSB_SUCCESS) continue;
    if (desc.idVendor != ptp::kSonyVendorId) continue;

    libusb_device_handle* h = nullptr;
    const int rc = OpenDevice(dev, &h);
    if (rc == LIBUSB_ERROR_ACCESS) {
      result.advice = std::string(kAdviceUsbPermission);
      continue;
    }
    if (rc != LIBUSB_SUCCESS) {
      result.advice = SonyPortBusyAdvice(rc);
      continue;
    }
    SelectConfiguration(dev, h);
    // A kernel driver holding an interface is detached when it is claimed and attached again on
    // release. The result is ignored because not every platform supports this; a claim that then
    // fails is handled below.
    libusb_set_auto_detach_kernel_driver(h, 1);

    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS) {
      libusb_close(h);
      continue;
    }
    for (int n = 0; n < config->bNumInterfaces && !result.handle; ++n) {
      const libusb_interface& intf = config->interface[n];
      if (intf.num_altsetting < 1) continue;
      // Only alternate setting 0 is looked at, the one an interface starts in.
      const libusb_interface_descriptor& alt = intf.altsetting[0];
      const std::uint8_t cls = alt.bInterfaceClass;
      if (cls != kClassStillImage && cls != kClassVendor) {
        if (auto advice = SonyInterfaceAdvice(cls, false)) result.advice = *advice;
        continue;
      }
      const int claim = libusb_claim_interface(h, alt.bInterfaceNumber);
      if (claim != LIBUSB_SUCCESS) {
        // The dereference holds because cls is still-image or vendor here, and both give a text
        // when the claim failed.
        result.advice = claim == LIBUSB_ERROR_ACCESS ? std::string(kAdviceUsbPermission)
                                                     : *SonyInterfaceAdvice(cls, true);
        continue;
      }
      const Endpoints ep = BulkEndpoints(alt);
      if (!ep.in || !ep.out) {
        // Given back before trying the next interface, as the handle stays open for the rest of
        // this device.
        libusb_release_interface(h, alt.bInterfaceNumber);
        continue;
      }
      // Both pipes start without a stall left by an earlier user of the camera.
      libusb_clear_halt(h, *ep.in);
      libusb_clear_halt(h, *ep.out);
      UsbCameraIdentity identity;
      identity.displayName =
          SonyDisplayName(ProductString(h, desc), SysfsProduct(dev), desc.idProduct);
      identity.productId = desc.idProduct;
      identity.maxPacketIn = ep.maxPacketIn;
      // From here the pipes own h, and their copy of context_ keeps libusb running even if the
      // source goes first.
      auto pipes =
          std::make_unique<LibusbPipes>(context_, h, alt.bInterfaceNumber, *ep.in, *ep.out);
      result.handle = std::make_shared<SonyUsbHandle>(std::move(pipes), std::move(identity));
      result.advice.clear();
    }
    libusb_free_config_descriptor(config);
    // With a handle made, h belongs to its pipes and closing it here would close it twice.
    if (!result.handle) libusb_close(h);
  }
  // The 1 drops the list's reference to each device; an opened device keeps its own.
  if (list) libusb_free_device_list(list, 1);
  return result;
}

}  // namespace bridge
