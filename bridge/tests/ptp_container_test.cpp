/*
 * Checks the byte layout of PTP containers and the rules for reading them back. Packed commands,
 * data and responses share a 12-byte header of length, type, code and transaction id, lowest byte
 * first. The same packers supply the input for the service header rules, where tests change single
 * header bytes to reach each case.
 */
#include "bridge/ptp_container.h"

#include <gtest/gtest.h>

#include <string>

namespace bridge {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PtpContainer, CommandHasHeaderAndEveryParameterLittleEndian) {
  const std::vector<std::uint32_t> params = {1, 0x01020304};
  const Bytes got = ptp::PackCommand(0x9201, 0xA0B0C0D0, params);
  // The length is 12 header bytes plus two parameters of 4, so 20. Type 1 marks a command, and
  // code 0x9201 is stored as 01 92.
  const Bytes want = {20,   0,    0, 0, 1, 0, 0x01, 0x92, 0xD0, 0xC0,
                      0xB0, 0xA0, 1, 0, 0, 0, 4,    3,    2,    1};
  EXPECT_EQ(got, want);
}

TEST(PtpContainer, DataAndResponseRoundTripThroughTheHeaderParser) {
  const Bytes payload = {0x11, 0x00};
  const Bytes data = ptp::PackData(0x9205, 7, payload);
  ASSERT_EQ(data.size(), 14u);
  const auto h = ptp::ParseHeader(data);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->length, 14u);
  EXPECT_EQ(h->type, 2);
  EXPECT_EQ(h->code, 0x9205);
  EXPECT_EQ(h->transactionId, 7u);
  EXPECT_EQ(Bytes(data.begin() + 12, data.end()), payload);

  const Bytes resp = ptp::PackResponse(0x2001, 9);
  const auto r = ptp::ParseHeader(resp);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 3);
  EXPECT_EQ(r->code, 0x2001);
  // Eleven bytes are one short of a header, so there is no result instead of a partly filled one.
  EXPECT_FALSE(ptp::ParseHeader(Bytes(11, 0)));
}

TEST(PtpContainer, ReadersAnswerZeroPastTheEnd) {
  const Bytes b = {0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(readU16LE(b, 0), 0x1234);
  EXPECT_EQ(readU16LE(b, 2), 0x5678);
  EXPECT_EQ(readU16LE(b, 3), 0);
  // Adding 2 to SIZE_MAX wraps around to 1, so a bounds check written as offset + 2 <= size would
  // wrongly pass here.
  EXPECT_EQ(readU16LE(b, SIZE_MAX), 0);
  EXPECT_EQ(readU32LE(b, 0), 0x56781234u);
  // Three bytes remain at offset 1 and four are needed; the answer is 0, not a value made from
  // part of the bytes.
  EXPECT_EQ(readU32LE(b, 1), 0u);
  EXPECT_EQ(readU32LE({}, 0), 0u);
}

TEST(PtpContainer, U16PayloadIsLowestByteFirst) {
  EXPECT_EQ(ptp::U16Payload(0x0011), (Bytes{0x11, 0x00}));
  EXPECT_EQ(ptp::U16Payload(0x0001), (Bytes{0x01, 0x00}));
}

// The service transport's header rule.
TEST(PtpContainer, ServiceDataHeaderIsDroppedOnlyWhenItDescribesTheseBytes) {
  const Bytes payload = {0xFF, 0xD8, 0xFF, 0xE1};
  Bytes exact = ptp::PackData(0x1009, 3, payload);
  Bytes unknownLength = exact;
  unknownLength[0] = unknownLength[1] = unknownLength[2] = unknownLength[3] = 0xFF;
  Bytes wrongLength = exact;
  // Byte 0 is the lowest of the length, so the header now claims 99 bytes where 16 are present.
  wrongLength[0] = 99;
  Bytes responseTyped = exact;
  // Byte 4 is the low byte of the type; 3 makes it a response.
  responseTyped[4] = 3;
  const Bytes eleven(exact.begin(), exact.begin() + 11);

  struct Case {
    std::string name;
    Bytes in;
    std::uint16_t op;
    bool stripped;
  };
  // An unknown length of 0xFFFFFFFF is accepted for operation 0x1009 alone. In the refused cases
  // the input comes back whole, header included.
  const Case cases[] = {
      {"exact length", exact, 0x1009, true},
      {"length 0xFFFFFFFF", unknownLength, 0x1009, true},
      {"length 0xFFFFFFFF, other operation", unknownLength, 0x1008, false},
      {"length that is not the byte count", wrongLength, 0x1009, false},
      {"not a data container", responseTyped, 0x1009, false},
      {"eleven bytes", eleven, 0x1009, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ptp::StripServiceDataHeader(c.in, c.op);
    EXPECT_EQ(Bytes(got.begin(), got.end()), c.stripped ? payload : c.in);
  }
}

TEST(PtpContainer, ServiceResponseCodeCountsAShortResponseAsOk) {
  EXPECT_EQ(ptp::ServiceResponseCode({}), 0x2001);
  // The code sits in bytes 6 and 7, so 7 bytes cannot hold it.
  EXPECT_EQ(ptp::ServiceResponseCode(Bytes(7, 0)), 0x2001);
  EXPECT_EQ(ptp::ServiceResponseCode(ptp::PackResponse(0x201E, 1)), 0x201E);
}

TEST(PtpContainer, EventCodeNeedsEightBytes) {
  // The header claims 16 bytes but 12 are present: the code is read without checking the length.
  const Bytes event = {16, 0, 0, 0, 4, 0, 0x01, 0xC2, 0, 0, 0, 0};
  EXPECT_EQ(ptp::EventCode(event), 0xC201);
  EXPECT_FALSE(ptp::EventCode(Bytes(event.begin(), event.begin() + 7)));
}

}  // namespace
}  // namespace bridge
