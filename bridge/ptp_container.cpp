/*
 * Builds PTP containers byte by byte and reads their fields back by shifts, so neither the host's
 * byte order nor struct padding matters. Each packer starts with Header and then appends its
 * parameters or payload to a new vector. Reading rests on the two bounds-checked readers.
 * StripServiceDataHeader returns a view into the caller's bytes, which must outlive it.
 */
#include "bridge/ptp_container.h"

namespace bridge {

std::uint16_t readU16LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // The first test keeps the unsigned subtraction from wrapping, and offset + 2 is avoided because
  // it could overflow. A 0 may also be a real value, so callers that must tell the two apart check
  // the size first.
  if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t readU32LE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  // Widened before shifting: a byte of 0x80 or more moved up by 24 would reach the sign bit of an
  // int.
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace bridge

namespace bridge::ptp {
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first: 0xFFFFC001 goes out as 01 C0 FF FF.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

namespace {

std::vector<std::uint8_t> Header(std::uint32_t length, ContainerType type, std::uint16_t code,
                                 std::uint32_t transactionId, std::size_t reserve) {
  std::vector<std::uint8_t> out;
  // Room for the whole container, so what the callers append next needs no second allocation.
  out.reserve(reserve);
  PutU32(out, length);
  PutU16(out, static_cast<std::uint16_t>(type));
  PutU16(out, code);
  PutU32(out, transactionId);
  return out;
}

std::vector<std::uint8_t> WithParams(ContainerType type, std::uint16_t code,
                                     std::uint32_t transactionId,
                                     std::span<const std::uint32_t> params) {
  // Two parameters give 12 + 8 = 20, the value that also goes into the length field.
  const std::size_t size = kHeaderSize + 4 * params.size();
  auto out = Header(static_cast<std::uint32_t>(size), type, code, transactionId, size);
  for (std::uint32_t p : params) PutU32(out, p);
  return out;
}

}  // namespace

std::optional<ContainerHeader> ParseHeader(std::span<const std::uint8_t> bytes) {
  // Needed because the readers answer 0 for missing bytes, and a short input would pass for a
  // header with zero fields.
  if (bytes.size() < kHeaderSize) return std::nullopt;
  return ContainerHeader{readU32LE(bytes, 0), readU16LE(bytes, 4), readU16LE(bytes, 6),
                         readU32LE(bytes, 8)};
}

std::vector<std::uint8_t> PackCommand(std::uint16_t opCode, std::uint32_t transactionId,
                                      std::span<const std::uint32_t> params) {
  return WithParams(ContainerType::kCommand, opCode, transactionId, params);
}

std::vector<std::uint8_t> PackResponse(std::uint16_t responseCode, std::uint32_t transactionId,
                                       std::span<const std::uint32_t> params) {
  return WithParams(ContainerType::kResponse, responseCode, transactionId, params);
}

std::vector<std::uint8_t> PackData(std::uint16_t code, std::uint32_t transactionId,
                                   std::span<const std::uint8_t> payload) {
  const std::size_t size = kHeaderSize + payload.size();
  auto out =
      Header(static_cast<std::uint32_t>(size), ContainerType::kData, code, transactionId, size);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::span<const std::uint8_t> StripServiceDataHeader(std::span<const std::uint8_t> data,
                                                     std::uint16_t opCode) {
  const auto header = ParseHeader(data);
  if (!header || header->type != static_cast<std::uint16_t>(ContainerType::kData) ||
      header->code != opCode) {
    return data;
  }
  // 20 bytes whose length field says 20 lose their header and leave 8; if the field says 24, all
  // 20 come back as payload.
  if (header->length != data.size() && header->length != 0xFFFFFFFFu) return data;
  return data.subspan(kHeaderSize);
}

std::uint16_t ServiceResponseCode(std::span<const std::uint8_t> response) {
  // The code fills offsets 6 and 7, so 8 bytes are enough and the transaction id may be absent.
  if (response.size() < 8) return kRespOk;
  return readU16LE(response, 6);
}

std::optional<std::uint16_t> EventCode(std::span<const std::uint8_t> event) {
  if (event.size() < 8) return std::nullopt;
  return readU16LE(event, 6);
}

std::vector<std::uint8_t> U16Payload(std::uint16_t value) {
  std::vector<std::uint8_t> out;
  PutU16(out, value);
  return out;
}

}  // namespace bridge::ptp
