/*
 * Runs each step as one sendUnifiedPTP call and turns the body's answers into one yes or no plus
 * an advice text on the host. Control goes straight down: phase 1 with retries, phase 2, the
 * extension information, phase 3, then the property writes and a closing operation. Only phase 1,
 * and the pair of extension information and phase 3, can fail the sequence; the other answers do
 * not change the result. Nothing is kept between calls, so a new run starts again at phase 1.
 */
#include "bridge/sony_handshake.h"

#include <array>
#include <cstdio>
#include <string>

#include "bridge/ptp_codes.h"
#include "bridge/ptp_container.h"
#include "bridge/ptp_log.h"

namespace bridge {
namespace {

// The pause follows each refusal, the last included, so five refusals add 5 x 350 = 1750 ms on top
// of the time the calls take.
constexpr int kPhase1Attempts = 5;
constexpr auto kPhase1Pause = std::chrono::milliseconds(350);
constexpr double kConnectTimeoutSec = 4;
constexpr double kExtInfoTimeoutSec = 5;
constexpr double kPropTimeoutSec = 3;
constexpr double k9209TimeoutSec = 4;

// The extension information is asked with 0x012C first, 0x00C8 as the second choice.
constexpr std::array<std::uint32_t, 2> kExtInfoVersions = {0x012C, 0x00C8};

// Properties written after the store destination, each set to 1.
constexpr std::array<std::uint16_t, 2> kFollowUpProps = {ptp::kPropSonyD220, ptp::kPropSonyD25C};

const char* Bool(bool b) {
  return b ? "true" : "false";
}

PtpResult Connect(PtpHost& host, const ActiveTransport& t, std::uint32_t phase) {
  return sendUnifiedPTP(host, t, ptp::kOpSonySdioConnect, {phase, 0, 0}, std::nullopt,
                        kConnectTimeoutSec, false);
}

}  // namespace

std::uint16_t SonyStoreDestinationValue(std::string_view storeMode) {
  return storeMode == "pc_only" ? 0x0001 : 0x0011;
}

void sendSonyPropU16(PtpHost& host, const ActiveTransport& transport, std::uint16_t propCode,
                     std::uint16_t value) {
  // Both writes below hand out a span over this local payload, so it has to outlive the second
  // call.
  const auto payload = ptp::U16Payload(value);
  const PtpResult a =
      sendUnifiedPTP(host, transport, ptp::kOpSonySetPropA, {propCode},
                     std::span<const std::uint8_t>(payload), kPropTimeoutSec, false);
  host.LogDiag(FormatPtpText("SetPropA(0x%04X = 0x%04X) ok=%s resp=0x%04X", propCode, value,
                             Bool(a.ok), a.respCode));
  // A missing answer counts like a refusal here: whatever makes ok false leads to the second
  // write, with the same value.
  if (a.ok) return;
  const PtpResult b =
      sendUnifiedPTP(host, transport, ptp::kOpSetDevicePropValue, {propCode},
                     std::span<const std::uint8_t>(payload), kPropTimeoutSec, false);
  host.LogDiag(FormatPtpText("SetDevicePropValue(0x%04X = 0x%04X) ok=%s resp=0x%04X", propCode,
                             value, Bool(b.ok), b.respCode));
}

void sendSonyStoreModeProps(PtpHost& host, const ActiveTransport& transport,
                            std::string_view storeMode) {
  sendSonyPropU16(host, transport, ptp::kPropSonyStoreDestination,
                  SonyStoreDestinationValue(storeMode));
  // A write that fails does not stop the next one, since sendSonyPropU16 returns no result.
  for (std::uint16_t prop : kFollowUpProps) sendSonyPropU16(host, transport, prop, 1);
}

bool performSonySDIOHandshake(PtpHost& host, const ActiveTransport& transport,
                              std::string_view displayName, std::string_view storeMode) {
  host.LogDiag("Inizio handshake Sony SDIO per " + std::string(displayName));

  bool connected = false;
  for (int attempt = 1; attempt <= kPhase1Attempts && !connected; ++attempt) {
    const PtpResult r = Connect(host, transport, 1);
    host.LogDiag(FormatPtpText("SDIO_Connect(1) tentativo %d/%d ok=%s resp=0x%04X", attempt,
                               kPhase1Attempts, Bool(r.ok), r.respCode));
    connected = r.ok;
    if (!connected) host.SleepFor(kPhase1Pause);
  }
  if (!connected) {
    host.SetLastError(std::string(kAdviceEnableRemoteShooting));
    return false;
  }

  // The answer to phase 2 decides nothing; the sequence goes on to the extension information even
  // when it is refused.
  const PtpResult phase2 = Connect(host, transport, 2);
  host.LogDiag(
      FormatPtpText("SDIO_Connect(2) ok=%s resp=0x%04X", Bool(phase2.ok), phase2.respCode));

  bool extInfo = false;
  // Stops at the first version the body accepts. If 0x012C is refused and 0x00C8 accepted, two
  // requests go out and extInfo ends up true.
  for (std::uint32_t version : kExtInfoVersions) {
    const PtpResult r = sendUnifiedPTP(host, transport, ptp::kOpSonySdioGetExtDeviceInfo, {version},
                                       std::nullopt, kExtInfoTimeoutSec, false);
    host.LogDiag(FormatPtpText("SDIO_GetExtDeviceInfo(0x%04X) ok=%s resp=0x%04X bytes=%d", version,
                               Bool(r.ok), r.respCode, static_cast<int>(r.inData.size())));
    if (r.ok) {
      extInfo = true;
      break;
    }
  }

  const PtpResult phase3 = Connect(host, transport, 3);
  host.LogDiag(
      FormatPtpText("SDIO_Connect(3) ok=%s resp=0x%04X", Bool(phase3.ok), phase3.respCode));

  // One of the two is enough: with phase 3 refused but the extension information received, the
  // handshake still goes on to the property writes.
  if (!extInfo && !phase3.ok) {
    host.SetLastError(std::string(kAdviceHandshakeIncomplete));
    return false;
  }
  sendSonyStoreModeProps(host, transport, storeMode);
  sendUnifiedPTP(host, transport, ptp::kOpSony9209, {}, std::nullopt, k9209TimeoutSec, false);
  // Clears advice left by an earlier failed run.
  host.SetLastError("");
  host.LogDiag("Handshake Sony SDIO COMPLETATO CON SUCCESSO!");
  return true;
}

}  // namespace bridge
