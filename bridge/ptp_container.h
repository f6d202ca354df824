#pragma once
// PTP containers as the USB still-image class frames them: pack and unpack, little-endian.
//
// Layout: length u32 (header included), type u16, code u16, transaction id u32, payload.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bridge/ptp_codes.h"

namespace bridge {

// Little-endian readers over outside bytes: 0 when the bytes end before the value does.
std::uint16_t readU16LE(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t readU32LE(std::span<const std::uint8_t> bytes, std::size_t offset);

}  // namespace bridge

namespace bridge::ptp {

inline constexpr std::size_t kHeaderSize = 12;
// The most parameters a command container carries on the direct USB transport.
inline constexpr std::size_t kMaxUsbParams = 5;

struct ContainerHeader {
  std::uint32_t length = 0;
  std::uint16_t type = 0;
  std::uint16_t code = 0;
  std::uint32_t transactionId = 0;
};

// The header of the container the bytes begin with; nullopt when fewer than 12 bytes.
std::optional<ContainerHeader> ParseHeader(std::span<const std::uint8_t> bytes);

// A command container with every parameter given (12 + 4 x n bytes).
std::vector<std::uint8_t> PackCommand(std::uint16_t opCode, std::uint32_t transactionId,
                                      std::span<const std::uint32_t> params);
// A data container: header with length 12 + payload size (cut to 32 bits), then the payload.
std::vector<std::uint8_t> PackData(std::uint16_t code, std::uint32_t transactionId,
                                   std::span<const std::uint8_t> payload);
// A response container with the given parameters.
std::vector<std::uint8_t> PackResponse(std::uint16_t responseCode, std::uint32_t transactionId,
                                       std::span<const std::uint32_t> params = {});

// The data bytes a camera service hands back may still carry the data container header: it is
// dropped when the bytes are at least 12 long, typed data, coded for this operation and their
// length field is the byte count or 0xFFFFFFFF. Anything else is payload as it came.
std::span<const std::uint8_t> StripServiceDataHeader(std::span<const std::uint8_t> data,
                                                     std::uint16_t opCode);

// The response code in response bytes from a camera service: offset 6 when at least 8 bytes,
// else OK (a missing or short response counts as OK).
std::uint16_t ServiceResponseCode(std::span<const std::uint8_t> response);

// The code of an event container (offset 6); nullopt for fewer than 8 bytes.
std::optional<std::uint16_t> EventCode(std::span<const std::uint8_t> event);

// Appends little-endian values (datasets are built with these too).
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v);

// A 16-bit property value as it travels in a data-out phase: two bytes, lowest first.
std::vector<std::uint8_t> U16Payload(std::uint16_t value);

}  // namespace bridge::ptp
