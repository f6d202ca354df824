#pragma once
// The two bulk pipes of a USB still-image interface, as the PTP transaction engine sees them.
// libusb drives real cameras (usb_libusb.h); the simulator in sim/ drives the same engine.

#include <cstddef>
#include <cstdint>
#include <span>

namespace bridge {

enum class PipeDirection { kIn, kOut };

// What a pipe call ended with. kNoDevice and kNotResponding mean the camera is gone.
enum class PipeStatus {
  kOk,
  kTimeout,
  kStall,
  kNoDevice,
  kNotResponding,
  kError,
};

struct PipeIo {
  PipeStatus status = PipeStatus::kError;
  std::size_t bytes = 0;  // bytes moved, also when the call failed part-way
};

inline bool PipeDeviceGone(PipeStatus s) {
  return s == PipeStatus::kNoDevice || s == PipeStatus::kNotResponding;
}

class BulkPipes {
 public:
  virtual ~BulkPipes() = default;
  // Writes one whole transfer to the OUT pipe.
  virtual PipeIo Write(std::span<const std::uint8_t> data, std::uint32_t timeoutMs) = 0;
  // Reads one transfer from the IN pipe into `into`: it ends when `into` is full or the camera
  // ends the transfer with a short (or zero-length) packet.
  virtual PipeIo Read(std::span<std::uint8_t> into, std::uint32_t timeoutMs) = 0;
  // Clears a stall at both ends of one pipe.
  virtual void ClearHalt(PipeDirection pipe) = 0;
  // Releases the interface and the device; later calls fail with kNoDevice.
  virtual void Release() = 0;
};

}  // namespace bridge
