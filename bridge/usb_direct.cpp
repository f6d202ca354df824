/*
 * Makes one attempt to open a Sony camera over USB and give it to the host ready for use. The host
 * first grants the attempt, then the source yields a handle, a PTP session is opened with one
 * close-and-reopen retry, the handshake runs, and the host adopts the handle or it is closed.
 * After the grant, each way out calls exactly one of RecordOpenAdvice, AbandonDirectOpen or
 * AdoptDirectHandle, which ends the attempt for the host; a new early return must do the same, or
 * later attempts are refused.
 */
#include "bridge/usb_direct.h"

#include <cstdio>

#include "bridge/ptp_codes.h"
#include "bridge/ptp_log.h"
#include "bridge/sony_handshake.h"

namespace bridge {
namespace {

constexpr std::uint32_t kOpenSessionTimeoutMs = 4000;
constexpr std::uint32_t kCloseSessionTimeoutMs = 2000;

bool SessionUsable(std::uint16_t resp) {
  return resp == ptp::kRespOk || resp == ptp::kRespSessionAlreadyOpen;
}

// Session operations go to the layer itself, not through sendUnifiedPTP: a transport failure is
// logged and counts as response 0.
std::uint16_t SessionOp(DirectUsbHost& host, const std::shared_ptr<SonyUsbHandle>& handle,
                        std::uint16_t opCode, std::vector<std::uint32_t> params,
                        std::uint32_t timeoutMs) {
  UsbPtpRequest request;
  request.opCode = opCode;
  request.transactionId = host.NextTransactionId();
  request.params = std::move(params);
  request.timeoutMs = timeoutMs;
  const UsbPtpResult r = sony_iokit_ptp_transaction_progress(handle, request);
  if (r.code != kUsbPtpOk) {
    host.LogDiag(UsbTransportErrorLine(opCode, r.code));
    // SessionUsable rejects 0, so a transport failure leads to the same retry as a refusal.
    return 0;
  }
  return r.responseCode;
}

std::uint16_t OpenSession(DirectUsbHost& host, const std::shared_ptr<SonyUsbHandle>& handle) {
  const std::uint16_t resp =
      SessionOp(host, handle, ptp::kOpOpenSession, {ptp::kSessionId}, kOpenSessionTimeoutMs);
  // The ok field is stricter than SessionUsable: an already open session logs ok=false and is
  // still used.
  host.LogDiag(FormatPtpText("USB PTP OpenSession(1) ok=%s resp=0x%04X",
                             resp == ptp::kRespOk ? "true" : "false", resp));
  return resp;
}

}  // namespace

void tryOpenDirectIOKitSony(DirectUsbHost& host, UsbCameraSource& source, std::string_view mode) {
  if (!host.BeginDirectOpen()) return;

  UsbOpenResult opened = sony_iokit_open(source);
  if (!opened.handle) {
    if (host.RecordOpenAdvice(opened.advice)) {
      host.LogDiag("USB open info: " + opened.advice);
      host.EmitStatus();
    }
    return;
  }
  const std::shared_ptr<SonyUsbHandle> handle = std::move(opened.handle);
  // A reference into the handle, valid because the local shared_ptr lives until the function
  // returns.
  const UsbCameraIdentity& id = handle->identity();
  host.LogDiag(FormatPtpText("USB (libusb) APERTA DIRETTAMENTE: name=%s pid=0x%04X",
                             id.displayName.c_str(), id.productId));

  std::uint16_t resp = OpenSession(host, handle);
  if (!SessionUsable(resp)) {
    // The answer is ignored: the session is opened again whether or not the close succeeded.
    SessionOp(host, handle, ptp::kOpCloseSession, {}, kCloseSessionTimeoutMs);
    resp = SessionOp(host, handle, ptp::kOpOpenSession, {ptp::kSessionId}, kOpenSessionTimeoutMs);
    if (!SessionUsable(resp)) {
      host.LogDiag(FormatPtpText("USB OpenSession fallita resp=0x%04X", resp));
      sony_iokit_close(handle);
      host.AbandonDirectOpen(std::string(kAdviceEnableRemoteShooting));
      host.EmitStatus();
      return;
    }
  }

  if (performSonySDIOHandshake(host, UsbTransport{handle}, id.displayName, mode)) {
    const std::string name =
        id.displayName.empty() ? std::string(kDefaultSonyCameraName) : id.displayName;
    // A pause may have come in during the handshake: then the handle is not kept.
    if (!host.AdoptDirectHandle(handle, name, id.productId)) sony_iokit_close(handle);
  } else {
    sony_iokit_close(handle);
    // The handshake has already stored its advice, so no text is passed that would replace it.
    host.AbandonDirectOpen(std::nullopt);
  }
  host.EmitStatus();
}

}  // namespace bridge
