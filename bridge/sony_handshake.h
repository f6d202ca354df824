#pragma once
// The Sony PTP extension connection sequence ("SDIO") that makes a body hand its shots to the
// computer, and the 16-bit property writes that tell it where shots go. Both speak only through
// sendUnifiedPTP, so they run the same over direct USB and over the camera service.

#include <cstdint>
#include <string_view>

#include "bridge/transport.h"

namespace bridge {

// Advice when the body refuses the extension connection or a session.
inline constexpr std::string_view kAdviceEnableRemoteShooting =
    "Attiva sulla Sony: Menu -> Rete -> Conness./Scatto rem. -> Funzione scatto remoto = ON";
// Advice when the connection sequence did not complete.
inline constexpr std::string_view kAdviceHandshakeIncomplete =
    "Handshake Sony SDIO(3) incompleto \xE2\x80\x94 scollega e ricollega il cavo USB";

// The value of property 0xD222 for a store mode: 0x0001 for exactly "pc_only", else 0x0011.
std::uint16_t SonyStoreDestinationValue(std::string_view storeMode);

// Runs the sequence; true when the body is ready to deliver shots. Sets the host's last error
// (advice on failure, empty on success). Blocks for the whole sequence.
bool performSonySDIOHandshake(PtpHost& host, const ActiveTransport& transport,
                              std::string_view displayName, std::string_view storeMode);

// Writes one 16-bit Sony property (0x9205, then the standard 0x1016 when that is not OK); the
// outcome is only logged.
void sendSonyPropU16(PtpHost& host, const ActiveTransport& transport, std::uint16_t propCode,
                     std::uint16_t value);

// The three writes of a store mode: 0xD222 with its value, then 0xD220 = 1, then 0xD25C = 1.
// Sent at the end of the handshake and by "set_store_mode" to a ready camera.
void sendSonyStoreModeProps(PtpHost& host, const ActiveTransport& transport,
                            std::string_view storeMode);

}  // namespace bridge
