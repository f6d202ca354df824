#include "bridge/ptp_transaction.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bridge/ptp_container.h"

namespace bridge {
namespace {

using ptp::ContainerType;
using ptp::kHeaderSize;

// A failure of a pipe call: clear the stall where the engine's table says so, and mark the
// handle dead when the camera is gone and the phase can tell.
struct Failure {
  UsbPtpCode code;
  std::optional<PipeDirection> clearHalt;
  bool marksDead;
};

constexpr Failure kCommandWrite{kUsbPtpCommandWrite, PipeDirection::kOut, true};
constexpr Failure kDataOutWrite{kUsbPtpDataOutWrite, PipeDirection::kOut, true};
constexpr Failure kFirstRead{kUsbPtpFirstRead, PipeDirection::kIn, true};
constexpr Failure kBigRead{kUsbPtpBigRead, PipeDirection::kIn, true};
constexpr Failure kTailRead{kUsbPtpTailRead, PipeDirection::kIn, true};
constexpr Failure kResponseRead{kUsbPtpResponseRead, PipeDirection::kIn, false};

UsbPtpResult Fail(BulkPipes& pipes, bool& alive, const Failure& f, PipeStatus status) {
  if (f.marksDead && PipeDeviceGone(status)) alive = false;
  if (f.clearHalt) pipes.ClearHalt(*f.clearHalt);
  return UsbPtpResult{f.code, 0, std::nullopt};
}

UsbPtpResult Fail(UsbPtpCode code) {
  return UsbPtpResult{code, 0, std::nullopt};
}

bool IsResponseAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes.size() >= at && bytes.size() - at >= kHeaderSize &&
         readU16LE(bytes, at + 4) == static_cast<std::uint16_t>(ContainerType::kResponse);
}

// The data buffer grows with what has arrived instead of trusting the camera's length field for
// one allocation: a lying header must not reserve gigabytes. Up to this much is reserved at
// once, so ordinary shots never move.
constexpr std::size_t kUpFrontReserve = 32u << 20;

bool EnsureSize(std::vector<std::uint8_t>& buf, std::size_t size) {
  if (buf.size() >= size) return true;
  try {
    if (buf.capacity() < size) buf.reserve(std::max(size, buf.capacity() * 2));
    buf.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

UsbPtpResult RunUsbPtpTransaction(BulkPipes& pipes, bool& alive, const UsbPtpRequest& request) {
  if (!alive) return Fail(kUsbPtpBadHandle);
  const std::uint32_t timeout = std::max(request.timeoutMs, kUsbMinTimeoutMs);
  const std::size_t nParams = std::min(request.params.size(), ptp::kMaxUsbParams);

  // Command phase: one write.
  const auto command = ptp::PackCommand(request.opCode, request.transactionId,
                                        std::span(request.params).first(nParams));
  PipeIo io = pipes.Write(command, timeout);
  if (io.status != PipeStatus::kOk || io.bytes != command.size()) {
    return Fail(pipes, alive, kCommandWrite, io.status);
  }

  // Data-out phase: one container, one write.
  if (!request.dataOut.empty()) {
    std::vector<std::uint8_t> container;
    try {
      container = ptp::PackData(request.opCode, request.transactionId, request.dataOut);
    } catch (const std::bad_alloc&) {
      return Fail(kUsbPtpDataOutMemory);
    }
    io = pipes.Write(container, timeout);
    if (io.status != PipeStatus::kOk || io.bytes != container.size()) {
      return Fail(pipes, alive, kDataOutWrite, io.status);
    }
  }

  std::vector<std::uint8_t> rx;
  try {
    rx.resize(kUsbReceiveBufferSize);
  } catch (const std::bad_alloc&) {
    return Fail(kUsbPtpReceiveMemory);
  }

  // First read; a zero-length packet first is skipped once.
  io = pipes.Read(rx, timeout);
  if (io.status != PipeStatus::kOk) return Fail(pipes, alive, kFirstRead, io.status);
  if (io.bytes == 0) {
    io = pipes.Read(rx, timeout);
    if (io.status != PipeStatus::kOk || io.bytes < kHeaderSize) return Fail(kUsbPtpFirstReadEmpty);
  } else if (io.bytes < kHeaderSize) {
    return Fail(kUsbPtpFirstReadShort);
  }
  const std::span<const std::uint8_t> first(rx.data(), io.bytes);
  const auto header = *ptp::ParseHeader(first);
  if (header.type == static_cast<std::uint16_t>(ContainerType::kResponse)) {
    return UsbPtpResult{kUsbPtpOk, header.code, std::nullopt};
  }
  if (header.type != static_cast<std::uint16_t>(ContainerType::kData) ||
      header.length < kHeaderSize) {
    return Fail(kUsbPtpUnexpectedContainer);
  }

  // Data-in phase.
  const std::size_t total = header.length - kHeaderSize;
  std::vector<std::uint8_t> data;
  try {
    data.reserve(std::max<std::size_t>(std::min(total, kUpFrontReserve), 1));
  } catch (const std::bad_alloc&) {
    return Fail(kUsbPtpDataMemory);
  }
  std::size_t received = 0;
  std::optional<std::uint16_t> response;
  const auto report = [&](std::size_t done) {
    if (request.progress) request.progress(done, total);
  };
  const std::size_t firstPayload = first.size() - kHeaderSize;
  if (firstPayload >= total) {
    if (!EnsureSize(data, std::max<std::size_t>(total, 1))) return Fail(kUsbPtpDataMemory);
    data.resize(total);
    std::memcpy(data.data(), first.data() + kHeaderSize, total);
    received = total;
    if (total > 0) report(total);
    const std::size_t end = kHeaderSize + total;
    if (IsResponseAt(first, end)) response = readU16LE(first, end + 6);
  } else {
    if (!EnsureSize(data, firstPayload)) return Fail(kUsbPtpDataMemory);
    std::memcpy(data.data(), first.data() + kHeaderSize, firstPayload);
    received = firstPayload;
    if (received > 0) report(received);
    while (received < total) {
      const std::size_t missing = total - received;
      if (missing >= kUsbBigReadSize) {
        // Big blocks go straight into the final buffer.
        if (!EnsureSize(data, received + kUsbBigReadSize)) return Fail(kUsbPtpDataMemory);
        io = pipes.Read(std::span(data).subspan(received, kUsbBigReadSize), timeout);
        if (io.status != PipeStatus::kOk || io.bytes == 0) {
          return Fail(pipes, alive, kBigRead, io.status);
        }
        received += io.bytes;
        report(std::min(received, total));
      } else {
        // The tail passes through the receive buffer in whole kilobytes, so reads ask for
        // whole packets; a response merged behind the data is picked up here.
        const std::size_t want = std::min(((missing + 1023) / 1024) * 1024, kUsbReceiveBufferSize);
        io = pipes.Read(std::span(rx).first(want), timeout);
        if (io.status != PipeStatus::kOk || io.bytes == 0) {
          return Fail(pipes, alive, kTailRead, io.status);
        }
        const std::size_t take = std::min(missing, io.bytes);
        if (!EnsureSize(data, received + take)) return Fail(kUsbPtpDataMemory);
        std::memcpy(data.data() + received, rx.data(), take);
        received += take;
        report(received);
        const std::span<const std::uint8_t> got(rx.data(), io.bytes);
        if (io.bytes > missing && IsResponseAt(got, missing)) {
          response = readU16LE(got, missing + 6);
        }
      }
    }
    data.resize(total);
  }

  // Response phase, unless the response came behind the data.
  if (!response) {
    io = pipes.Read(std::span(rx).first(kUsbResponseReadSize), timeout);
    if (io.status == PipeStatus::kOk && io.bytes == 0) {
      io = pipes.Read(std::span(rx).first(kUsbResponseReadSize), timeout);
    }
    if (io.status != PipeStatus::kOk || io.bytes < 8) {
      return Fail(pipes, alive, kResponseRead, io.status);
    }
    response = readU16LE(std::span<const std::uint8_t>(rx.data(), io.bytes), 6);
  }
  return UsbPtpResult{kUsbPtpOk, *response, std::move(data)};
}

}  // namespace bridge
