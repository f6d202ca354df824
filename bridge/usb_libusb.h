#pragma once
// Real cameras on libusb-1.0: find the first Sony device (vendor 0x054C) whose still-image
// interface can be claimed and hand its bulk pipes to the transaction engine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/usb_handle.h"

struct libusb_context;

namespace bridge {

// The udev rule that gives the logged-in user the cameras camera-bridge drives; it ships in
// packaging/ and the README says where to install it.
inline constexpr std::string_view kUdevRuleFileName = "60-korvane-cameras.rules";

// Advice for a Sony device the system does not let us open.
inline constexpr std::string_view kAdviceUsbPermission =
    "Permessi USB insufficienti per la Sony: installa la regola udev di Korvane "
    "packaging/60-korvane-cameras.rules in /etc/udev/rules.d (vedi README) e ricollega il cavo";

// What one libusb call's result means for the pipes. An I/O error is what a pulled cable gives
// before the device is reported gone, so it counts as gone too.
PipeStatus PipeStatusOfLibusb(int libusbResult);

// Advice for a Sony device another program holds, with libusb's error code as libusb defines
// it (negative, with its name).
std::string SonyPortBusyAdvice(int libusbError);

// Why an interface of a Sony device could not serve, by its class; nullopt for classes that are
// skipped without a word. `claimFailed` tells a still-image or vendor interface that could not
// be claimed from one that serves.
std::optional<std::string> SonyInterfaceAdvice(std::uint8_t interfaceClass, bool claimFailed);

// The display name of a device: its product string, else the system's product name, else
// "Sony Alpha (0x%04X)" with the product id. At most 127 bytes.
std::string SonyDisplayName(std::string_view productString, std::string_view systemName,
                            std::uint16_t productId);

class LibusbCameraSource : public UsbCameraSource {
 public:
  // libusb failing to start, or no USB at all, is "no Sony device": null handle, empty advice.
  UsbOpenResult Open() override;

 private:
  // One context for every search and connection: a context made and dropped at each search
  // would start and stop libusb's device monitor (a thread and a socket) every time.
  std::shared_ptr<libusb_context> context_;
};

}  // namespace bridge
