#pragma once
// The PTP transaction engine of the direct USB transport: command, optional data out, optional
// data in, response, over two bulk pipes. It knows no vendor extension and judges no response
// code: any completed transaction is a success (0); failures are the negative codes below.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "bridge/usb_pipes.h"

namespace bridge {

// Result codes of a direct-USB transaction.
enum UsbPtpCode : int {
  kUsbPtpOk = 0,
  kUsbPtpBadHandle = -1,            // handle missing, dead or incomplete
  kUsbPtpCommandWrite = -2,         // command write failed (stall cleared on OUT)
  kUsbPtpDataOutMemory = -3,        // no memory for the data-out container
  kUsbPtpDataOutWrite = -4,         // data-out write failed (stall cleared on OUT)
  kUsbPtpReceiveMemory = -5,        // no memory for the receive buffer
  kUsbPtpFirstRead = -6,            // first read failed (stall cleared on IN)
  kUsbPtpFirstReadEmpty = -7,       // zero-length first read, then nothing usable
  kUsbPtpFirstReadShort = -8,       // first read gave 1 to 11 bytes
  kUsbPtpUnexpectedContainer = -9,  // neither response nor data, or a data length below 12
  kUsbPtpDataMemory = -10,          // no memory for the data buffer
  kUsbPtpBigRead = -11,             // a 4 MiB read failed or gave nothing (stall cleared on IN)
  kUsbPtpTailRead = -12,            // a shorter data read failed or gave nothing (same)
  kUsbPtpResponseRead = -13,        // response read failed or gave fewer than 8 bytes (same)
};

// Byte progress of a data-in phase: (received so far, total of the phase).
using UsbProgressFn = std::function<void(std::size_t done, std::size_t total)>;

struct UsbPtpRequest {
  std::uint16_t opCode = 0;
  std::uint32_t transactionId = 0;
  std::vector<std::uint32_t> params;      // only the first five are sent
  std::span<const std::uint8_t> dataOut;  // empty: no data-out phase
  std::uint32_t timeoutMs = 0;            // raised to at least 1000 ms
  UsbProgressFn progress;                 // optional
};

struct UsbPtpResult {
  int code = kUsbPtpBadHandle;     // kUsbPtpOk or a negative code
  std::uint16_t responseCode = 0;  // 0 unless the transaction completed
  // The data-in payload; nullopt when the transaction had no data-in phase (or failed).
  std::optional<std::vector<std::uint8_t>> dataIn;
};

// Sizes the engine reads with.
inline constexpr std::size_t kUsbReceiveBufferSize = 65536;
inline constexpr std::size_t kUsbBigReadSize = 4u << 20;
inline constexpr std::size_t kUsbResponseReadSize = 512;
inline constexpr std::uint32_t kUsbMinTimeoutMs = 1000;

// Runs one transaction. `alive` is cleared when a pipe call reports the device gone during a
// phase that can tell (command, data out, first read, data reads).
UsbPtpResult RunUsbPtpTransaction(BulkPipes& pipes, bool& alive, const UsbPtpRequest& request);

}  // namespace bridge
