#pragma once
// PTP (ISO 15740) codes camera-bridge sends or reads, standard and Sony extension alike.

#include <cstdint>

namespace bridge::ptp {

// Container types (offset 4 of every container).
enum class ContainerType : std::uint16_t {
  kCommand = 1,
  kData = 2,
  kResponse = 3,
  kEvent = 4,
};

// Standard operations.
inline constexpr std::uint16_t kOpOpenSession = 0x1002;
inline constexpr std::uint16_t kOpCloseSession = 0x1003;
inline constexpr std::uint16_t kOpGetObjectInfo = 0x1008;
inline constexpr std::uint16_t kOpGetObject = 0x1009;
inline constexpr std::uint16_t kOpGetDevicePropValue = 0x1015;
inline constexpr std::uint16_t kOpSetDevicePropValue = 0x1016;

// Sony extension operations.
inline constexpr std::uint16_t kOpSonySdioConnect = 0x9201;
inline constexpr std::uint16_t kOpSonySdioGetExtDeviceInfo = 0x9202;
inline constexpr std::uint16_t kOpSonySetPropA = 0x9205;
inline constexpr std::uint16_t kOpSony9209 = 0x9209;

// Responses.
inline constexpr std::uint16_t kRespOk = 0x2001;
inline constexpr std::uint16_t kRespGeneralError = 0x2002;
inline constexpr std::uint16_t kRespOperationNotSupported = 0x2005;
inline constexpr std::uint16_t kRespInvalidObjectHandle = 0x2009;
inline constexpr std::uint16_t kRespDevicePropNotSupported = 0x200A;
inline constexpr std::uint16_t kRespSessionNotOpen = 0x2003;
inline constexpr std::uint16_t kRespSessionAlreadyOpen = 0x201E;
inline constexpr std::uint16_t kRespAccessDenied = 0x200F;

// Events.
inline constexpr std::uint16_t kEventObjectAdded = 0x4002;
inline constexpr std::uint16_t kEventSonyObjectAdded = 0xC201;
inline constexpr std::uint16_t kEventSonyC202 = 0xC202;

// Sony device properties.
inline constexpr std::uint16_t kPropSonyStoreDestination = 0xD222;
inline constexpr std::uint16_t kPropSonyD220 = 0xD220;
inline constexpr std::uint16_t kPropSonyD25C = 0xD25C;
inline constexpr std::uint16_t kPropSonyPendingObjects = 0xD215;

// The object handle under which a Sony body offers the next shot of its buffer.
inline constexpr std::uint32_t kSonyBufferObjectHandle = 0xFFFFC001;

// The session id camera-bridge opens.
inline constexpr std::uint32_t kSessionId = 1;

// USB identity.
inline constexpr std::uint16_t kSonyVendorId = 0x054C;

}  // namespace bridge::ptp
