/*
 * Runs one PTP transaction over either transport and reduces the outcome to a PtpResult, where a
 * transport failure, a time-out or a service error gives response code 0. sendUnifiedPTP takes a
 * transaction id first, so even a call with no service camera uses one up. The USB path gets its
 * result straight from the engine; the service path posts a request and waits on shared cells that
 * a completion fills from another thread. Both hand back the bare payload, which the service path
 * has to strip of its header.
 */
#include "bridge/transport.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bridge/ptp_container.h"
#include "bridge/ptp_log.h"

namespace bridge {
namespace {

PtpResult SendOverUsb(PtpHost& host, const std::shared_ptr<SonyUsbHandle>& handle,
                      std::uint16_t opCode, std::uint32_t id,
                      const std::vector<std::uint32_t>& params,
                      std::optional<std::span<const std::uint8_t>> outData, double timeoutSec,
                      bool trackProgress) {
  UsbPtpRequest request;
  request.opCode = opCode;
  request.transactionId = id;
  request.params = params;
  if (outData) request.dataOut = *outData;
  request.timeoutMs = UsbTimeoutMs(timeoutSec);
  if (trackProgress) {
    request.progress = [&host](std::size_t done, std::size_t total) {
      host.OnUsbTransferBytesProgress(static_cast<std::int64_t>(done),
                                      static_cast<std::int64_t>(total));
    };
  }
  UsbPtpResult r = sony_iokit_ptp_transaction_progress(handle, request);
  if (r.code != kUsbPtpOk) {
    // An empty camera buffer often shows up as a failed GetObjectInfo: not worth a log line.
    if (opCode != ptp::kOpGetObjectInfo) host.LogDiag(UsbTransportErrorLine(opCode, r.code));
    return PtpResult{};
  }
  // The engine already delivers the bare payload.
  PtpResult out{r.responseCode == ptp::kRespOk, r.responseCode, {}};
  // Data is kept even when the response is not OK; without a data phase inData stays empty.
  if (r.dataIn) out.inData = std::move(*r.dataIn);
  return out;
}

// Shared between a waiting transaction and a completion that may come after it gave up.
struct ServiceCells {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> response;
  std::optional<std::string> error;
};

PtpResult SendOverService(PtpHost& host, const std::shared_ptr<PtpPassThroughCamera>& camera,
                          std::uint16_t opCode, std::uint32_t id,
                          const std::vector<std::uint32_t>& params,
                          std::optional<std::span<const std::uint8_t>> outData, double timeoutSec) {
  if (!camera) return PtpResult{};
  // The completion holds its own reference, so one that comes after the time-out writes into live
  // cells and not into a finished stack frame.
  auto cells = std::make_shared<ServiceCells>();
  std::optional<std::vector<std::uint8_t>> out;
  // The span points into the caller's memory, but the request may run after this call has timed
  // out, so it gets its own copy of the bytes.
  if (outData) out.emplace(outData->begin(), outData->end());
  camera->RequestSendPtpCommand(
      ptp::PackCommand(opCode, id, params), std::move(out),
      [cells](std::vector<std::uint8_t> data, std::vector<std::uint8_t> response,
              std::optional<std::string> error) {
        std::lock_guard lock(cells->mu);
        if (cells->done) return;
        cells->data = std::move(data);
        cells->response = std::move(response);
        cells->error = std::move(error);
        cells->done = true;
        cells->cv.notify_all();
      });

  // Locked only after the request is handed over: a completion that ran inside that call would
  // otherwise block on this mutex. If it has already run, the predicate is true and the wait ends
  // at once.
  std::unique_lock lock(cells->mu);
  const auto wait = std::chrono::duration<double>(std::max(timeoutSec, 0.0));
  if (!cells->cv.wait_for(lock, wait, [&] { return cells->done; })) {
    host.LogDiag(FormatPtpText("IC PTP(0x%04X) TIMEOUT dopo %.1fs", opCode, timeoutSec));
    return PtpResult{};
  }
  if (cells->error) {
    host.LogDiag(FormatPtpText("IC PTP(0x%04X) ERR: %s", opCode, cells->error->c_str()));
    return PtpResult{};
  }
  const std::uint16_t resp = ptp::ServiceResponseCode(cells->response);
  const auto payload = ptp::StripServiceDataHeader(cells->data, opCode);
  return PtpResult{resp == ptp::kRespOk, resp, {payload.begin(), payload.end()}};
}

}  // namespace

// The caller must hold the lock that guards the counter. A counter of 0 returns 1 and becomes 2;
// 0xFFFFFFFF is still handed out, and the counter then becomes 1.
std::uint32_t TakeTransactionId(std::uint32_t& next) {
  if (next == 0) next = 1;
  const std::uint32_t id = next;
  next = (next == 0xFFFFFFFFu) ? 1 : next + 1;
  return id;
}

std::uint32_t UsbTimeoutMs(double timeoutSec) {
  const double ms = timeoutSec * 1000.0;
  // The comparison is negated because every ordered comparison with NaN is false; a plain
  // less-than would let NaN through to the cast. For example, 0.5 s is 500 ms and is raised to
  // 1000, while 4 s stays 4000.
  if (!(ms >= kUsbMinTimeoutMs)) return kUsbMinTimeoutMs;  // also NaN
  // Converting a double beyond the range of the integer type is undefined, so larger values are
  // capped before the cast.
  if (ms >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(ms);
}

std::string UsbTransportErrorLine(std::uint16_t opCode, int code) {
  return FormatPtpText("USB PTP(0x%04X) transport err=%d", opCode, code);
}

PtpResult sendUnifiedPTP(PtpHost& host, const ActiveTransport& transport, std::uint16_t opCode,
                         const std::vector<std::uint32_t>& params,
                         std::optional<std::span<const std::uint8_t>> outData, double timeoutSec,
                         bool trackProgress) {
  const std::uint32_t id = host.NextTransactionId();
  if (const auto* usb = std::get_if<UsbTransport>(&transport)) {
    return SendOverUsb(host, usb->handle, opCode, id, params, outData, timeoutSec, trackProgress);
  }
  const auto& service = std::get<ImageCaptureTransport>(transport);
  // trackProgress has no effect here: the service path reports no byte counts.
  return SendOverService(host, service.camera, opCode, id, params, outData, timeoutSec);
}

}  // namespace bridge
