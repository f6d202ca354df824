/*
 * Checks single PTP transactions by running RunUsbPtpTransaction against ScriptedPipes. A test
 * queues the camera's transfers in `reads`, and write outcomes in `writeFailures`, before the
 * call; the pipes then record what the engine wrote, how much it asked for, its time-outs and the
 * stalls it cleared. `alive` goes in by reference and comes back false when the device has gone.
 * The expected sizes rest on a 12-byte container header, so a first read of 65536 bytes holds at
 * most 65524 bytes of payload.
 */
#include "bridge/ptp_transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bridge/ptp_container.h"
#include "bridge/tests/scripted_pipes.h"

namespace bridge {
namespace {

using testing::Concat;
using testing::Pattern;
using testing::ReadStep;
using testing::ScriptedPipes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMiB = 1u << 20;

// The default id equals the transaction id that Request() sets, so a scripted reply belongs to the
// request under test.
Bytes Response(std::uint16_t code, std::uint32_t id = 5) {
  return ptp::PackResponse(code, id);
}
Bytes Data(const Bytes& payload, std::uint16_t op = 0x1009, std::uint32_t id = 5) {
  return ptp::PackData(op, id, payload);
}

// Operation and id match the defaults of Data() and Response(). The 3000 ms lie above the
// one-second floor, so they stay as given; the time-out test lowers them itself.
UsbPtpRequest Request(std::uint16_t op = 0x1009, std::vector<std::uint32_t> params = {0xFFFFC001}) {
  UsbPtpRequest r;
  r.opCode = op;
  r.transactionId = 5;
  r.params = std::move(params);
  r.timeoutMs = 3000;
  return r;
}

// A response in place of a data phase counts as success of the transport: the result is kUsbPtpOk
// although the camera answered something other than 0x2001, and the caller has to look at
// responseCode. dataIn stays unset, which differs from the empty buffer that an empty data phase
// gives. The engine can't know which of the two will come, so the first read asks for the full
// 65536 bytes either way.
TEST(UsbPtpTransaction, ResponseRightAwayIsSuccessWithoutData) {
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Response(0x201E)});
  bool alive = true;
  const auto r = RunUsbPtpTransaction(pipes, alive, Request(0x1002, {1}));
  EXPECT_EQ(r.code, kUsbPtpOk);
  EXPECT_EQ(r.responseCode, 0x201E);
  EXPECT_FALSE(r.dataIn);
  ASSERT_EQ(pipes.written.size(), 1u);
  EXPECT_EQ(pipes.written[0], ptp::PackCommand(0x1002, 5, std::vector<std::uint32_t>{1}));
  EXPECT_EQ(pipes.readRequests, (std::vector<std::size_t>{65536}));
}

TEST(UsbPtpTransaction, SendsAtMostFiveParameters) {
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Response(0x2001)});
  bool alive = true;
  const auto r = RunUsbPtpTransaction(pipes, alive, Request(0x9999, {1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.code, kUsbPtpOk);
  ASSERT_EQ(pipes.written.size(), 1u);
  // The header's 12 bytes and 5 * 4 bytes of parameters make 32. The word at offset 28 is the
  // fifth parameter, so it is 6 and 7 that were dropped, and the length field counts only what was
  // sent.
  EXPECT_EQ(pipes.written[0].size(), 32u);
  EXPECT_EQ(readU32LE(pipes.written[0], 0), 32u);
  EXPECT_EQ(readU32LE(pipes.written[0], 28), 5u);
}

TEST(UsbPtpTransaction, DataOutTravelsAsOneContainerWithTheSameCodeAndId) {
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Response(0x2001)});
  bool alive = true;
  const Bytes value = {0x11, 0x00};
  auto req = Request(0x9205, {0xD222});
  req.dataOut = value;
  EXPECT_EQ(RunUsbPtpTransaction(pipes, alive, req).code, kUsbPtpOk);
  // The command goes out first and the data container second, as two separate writes.
  ASSERT_EQ(pipes.written.size(), 2u);
  EXPECT_EQ(pipes.written[1], ptp::PackData(0x9205, 5, value));
}

TEST(UsbPtpTransaction, TimeOutsBelowOneSecondAreRaised) {
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Data({1, 2, 3})});
  pipes.reads.push_back({PipeStatus::kOk, Response(0x2001)});
  bool alive = true;
  auto req = Request();
  req.timeoutMs = 500;
  EXPECT_EQ(RunUsbPtpTransaction(pipes, alive, req).code, kUsbPtpOk);
  // The pipes log the time-out of writes and reads alike, so this covers the command, the data
  // read and the response read: 500 becomes 1000 for each.
  for (auto t : pipes.timeouts) EXPECT_EQ(t, 1000u);
}

// One empty transfer is tolerated ahead of the data and one ahead of the response, each followed
// by a second read. What happens when that second read fails too is in the failure table, under
// code -7.
TEST(UsbPtpTransaction, ZeroLengthPacketsBeforeAContainerAreSkippedOnce) {
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, {}});
  pipes.reads.push_back({PipeStatus::kOk, Data({9, 8, 7})});
  pipes.reads.push_back({PipeStatus::kOk, {}});
  pipes.reads.push_back({PipeStatus::kOk, Response(0x2001)});
  bool alive = true;
  const auto r = RunUsbPtpTransaction(pipes, alive, Request());
  EXPECT_EQ(r.code, kUsbPtpOk);
  EXPECT_EQ(r.responseCode, 0x2001);
  EXPECT_EQ(r.dataIn, (Bytes{9, 8, 7}));
}

TEST(UsbPtpTransaction, EmptyDataPhaseGivesAnEmptyBufferAndNoProgress) {
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Data({})});
  pipes.reads.push_back({PipeStatus::kOk, Response(0x2001)});
  bool alive = true;
  int calls = 0;
  auto req = Request();
  req.progress = [&](std::size_t, std::size_t) { ++calls; };
  const auto r = RunUsbPtpTransaction(pipes, alive, req);
  EXPECT_EQ(r.code, kUsbPtpOk);
  // The buffer has to exist even with no bytes in it: the camera did send a data phase. Progress
  // stays silent because there is no byte to report.
  ASSERT_TRUE(r.dataIn);
  EXPECT_TRUE(r.dataIn->empty());
  EXPECT_EQ(calls, 0);
}

// 12 + 1000 bytes of data container and 12 bytes of response arrive as one transfer of 1024 bytes,
// well inside the first read. The engine must split them by the length field; a second read here
// would find an empty script and time out.
TEST(UsbPtpTransaction, ResponseMergedBehindTheDataNeedsNoResponseRead) {
  const Bytes payload = Pattern(1000);
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Concat(Data(payload), Response(0x2019))});
  bool alive = true;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  auto req = Request();
  req.progress = [&](std::size_t d, std::size_t t) { progress.emplace_back(d, t); };
  const auto r = RunUsbPtpTransaction(pipes, alive, req);
  EXPECT_EQ(r.code, kUsbPtpOk);
  EXPECT_EQ(r.responseCode, 0x2019);
  EXPECT_EQ(r.dataIn, payload);
  EXPECT_EQ(pipes.readRequests.size(), 1u);
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1000, 1000}}));
}

// The wire holds 100012 bytes. After the first 65536 the second transfer carries the missing 34476
// bytes and the 12 of the response, 34488 in all. That fits the 34816 requested, so the rounding
// to whole kilobytes is what lets the response come along.
TEST(UsbPtpTransaction, ResponseMergedBehindTheTailIsTakenFromTheTailRead) {
  const Bytes payload = Pattern(100000, 3);
  const Bytes wire = Data(payload);
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Bytes(wire.begin(), wire.begin() + 65536)});
  pipes.reads.push_back(
      {PipeStatus::kOk, Concat(Bytes(wire.begin() + 65536, wire.end()), Response(0x2001))});
  bool alive = true;
  const auto r = RunUsbPtpTransaction(pipes, alive, Request());
  EXPECT_EQ(r.code, kUsbPtpOk);
  EXPECT_EQ(r.responseCode, 0x2001);
  EXPECT_EQ(r.dataIn, payload);
  // 100000 - 65524 = 34476 missing, asked as 34 KiB (whole kilobytes).
  EXPECT_EQ(pipes.readRequests, (std::vector<std::size_t>{65536, 34816}));
}

// Follows the sizes of the reads through a large object. The first read yields 65524 bytes, two
// blocks of 4 MiB follow, and 2031628 bytes remain. That is less than another block, so it is read
// as 31 pieces of 65536 and a rest of 12 bytes.
TEST(UsbPtpTransaction, TenMebibytesAreReadInBigBlocksThenWholeKilobytes) {
  const Bytes payload = Pattern(10 * kMiB, 7);
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, Data(payload)});  // one transfer, read piece by piece
  pipes.reads.push_back({PipeStatus::kOk, Response(0x2001)});
  bool alive = true;
  std::vector<std::size_t> done;
  auto req = Request();
  req.progress = [&](std::size_t d, std::size_t t) {
    EXPECT_EQ(t, 10 * kMiB);
    done.push_back(d);
  };
  const auto r = RunUsbPtpTransaction(pipes, alive, req);
  ASSERT_EQ(r.code, kUsbPtpOk);
  EXPECT_EQ(r.dataIn, payload);

  std::vector<std::size_t> wantRequests = {65536, 4 * kMiB, 4 * kMiB};
  for (int i = 0; i < 31; ++i) wantRequests.push_back(65536);
  wantRequests.push_back(1024);  // the last 12 bytes, asked as one kilobyte
  wantRequests.push_back(512);   // the response
  EXPECT_EQ(pipes.readRequests, wantRequests);

  ASSERT_GE(done.size(), 4u);
  EXPECT_EQ(done[0], 65524u);
  EXPECT_EQ(done[1], 65524u + 4 * kMiB);
  EXPECT_EQ(done[2], 65524u + 8 * kMiB);
  EXPECT_EQ(done.back(), 10 * kMiB);
  // One report for each read that brought payload: 1 + 2 + 31 + 1. The response read adds none.
  EXPECT_EQ(done.size(), 35u);
  EXPECT_EQ(10 * kMiB - done[2], 2031628u);
  for (std::size_t i = 1; i < done.size(); ++i) EXPECT_GT(done[i], done[i - 1]);
}

// The length field comes from the camera and can't size a buffer up front. Here 4 real bytes
// arrive under a claim of nearly 4 GiB; the engine goes on to the big reads, and once the script
// is empty the pipes answer with a time-out.
TEST(UsbPtpTransaction, ALyingLengthFieldEndsWithAReadFailureNotAHugeAllocation) {
  Bytes head = Data({1, 2, 3, 4});
  head[0] = head[1] = head[2] = head[3] = 0xFF;  // claims 4 GiB
  ScriptedPipes pipes;
  pipes.reads.push_back({PipeStatus::kOk, head});
  pipes.reads.push_back({PipeStatus::kOk, Pattern(1000)});  // a short transfer, then nothing
  bool alive = true;
  const auto r = RunUsbPtpTransaction(pipes, alive, Request());
  EXPECT_EQ(r.code, kUsbPtpBigRead);
  EXPECT_FALSE(r.dataIn);
}

// The failure table: result code, which pipe's stall is cleared, whether the handle dies.
TEST(UsbPtpTransaction, FailuresGiveTheirCodesClearStallsAndMarkVanishedDevicesDead) {
  // 5 MiB is enough to pass through each kind of data read: 65524 bytes in the first, 4 MiB in one
  // block, and the last 983052 bytes in the tail reads.
  const Bytes payload = Pattern(5 * kMiB);
  const Bytes wire = Data(payload);
  const Bytes head(wire.begin(), wire.begin() + 65536);
  const Bytes bigBlock(wire.begin() + 65536, wire.begin() + 65536 + 4 * kMiB);
  Bytes eventContainer = Response(0x4002);
  // Byte 4 is the low byte of the container type, and 4 marks an event, which is neither data nor
  // a response.
  eventContainer[4] = 4;
  Bytes shortData = Data({});
  // The length field counts its own 12-byte header, so 8 is impossible.
  shortData[0] = 8;

  using Halts = std::vector<PipeDirection>;
  constexpr auto kIn = PipeDirection::kIn;
  constexpr auto kOut = PipeDirection::kOut;
  struct Case {
    std::string name;
    // One entry is used up per write: a leading kOk lets the command through so that the next
    // entry hits the data-out write.
    std::deque<PipeStatus> writeFailures;
    std::deque<ReadStep> reads;
    bool withDataOut;
    int code;
    Halts halts;
    bool aliveAfter;
  };
  // The codes name the step that failed, not the cause. kNoDevice and kNotResponding mark the
  // handle dead, while time-outs and stalls leave it usable. The response read is the exception:
  // there even kNoDevice leaves `alive` true. Transfers that arrive but make no sense at the
  // start, codes -7 to -9, clear no halt.
  const Case cases[] = {
      {"command write times out", {PipeStatus::kTimeout}, {}, false, -2, {kOut}, true},
      {"command write: no device", {PipeStatus::kNoDevice}, {}, false, -2, {kOut}, false},
      {"data-out write not responding",
       {PipeStatus::kOk, PipeStatus::kNotResponding},
       {},
       true,
       -4,
       {kOut},
       false},
      {"first read stalls", {}, {{PipeStatus::kStall, {}}}, false, -6, {kIn}, true},
      {"first read: no device", {}, {{PipeStatus::kNoDevice, {}}}, false, -6, {kIn}, false},
      {"zero-length packet, then time-out",
       {},
       {{PipeStatus::kOk, {}}, {PipeStatus::kTimeout, {}}},
       false,
       -7,
       {},
       true},
      {"zero-length packet, then 11 bytes",
       {},
       {{PipeStatus::kOk, {}}, {PipeStatus::kOk, Bytes(11, 1)}},
       false,
       -7,
       {},
       true},
      {"first read of 5 bytes", {}, {{PipeStatus::kOk, Bytes(5, 1)}}, false, -8, {}, true},
      {"event container first", {}, {{PipeStatus::kOk, eventContainer}}, false, -9, {}, true},
      {"data length below 12", {}, {{PipeStatus::kOk, shortData}}, false, -9, {}, true},
      {"4 MiB read: device gone",
       {},
       {{PipeStatus::kOk, head}, {PipeStatus::kNoDevice, {}}},
       false,
       -11,
       {kIn},
       false},
      {"4 MiB read gives nothing",
       {},
       {{PipeStatus::kOk, head}, {PipeStatus::kOk, {}}},
       false,
       -11,
       {kIn},
       true},
      {"tail read times out",
       {},
       {{PipeStatus::kOk, head}, {PipeStatus::kOk, bigBlock}, {PipeStatus::kTimeout, {}}},
       false,
       -12,
       {kIn},
       true},
      {"tail read: not responding",
       {},
       {{PipeStatus::kOk, head}, {PipeStatus::kOk, bigBlock}, {PipeStatus::kNotResponding, {}}},
       false,
       -12,
       {kIn},
       false},
      {"response read: device gone does not mark dead",
       {},
       {{PipeStatus::kOk, Data({1})}, {PipeStatus::kNoDevice, {}}},
       false,
       -13,
       {kIn},
       true},
      {"response of 7 bytes",
       {},
       {{PipeStatus::kOk, Data({1})}, {PipeStatus::kOk, Bytes(7, 3)}},
       false,
       -13,
       {kIn},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPipes pipes;
    pipes.writeFailures = c.writeFailures;
    pipes.reads = c.reads;
    bool alive = true;
    auto req = Request();
    const Bytes out = {1, 2};
    if (c.withDataOut) req.dataOut = out;
    const auto r = RunUsbPtpTransaction(pipes, alive, req);
    EXPECT_EQ(r.code, c.code);
    // A failed transaction hands out nothing, even in the response cases, where the data had
    // already arrived in full.
    EXPECT_EQ(r.responseCode, 0);
    EXPECT_FALSE(r.dataIn);
    EXPECT_EQ(pipes.halts, c.halts);
    EXPECT_EQ(alive, c.aliveAfter);
  }
}

// The check comes before any traffic, so a handle once marked dead never reaches the pipes again.
TEST(UsbPtpTransaction, ADeadHandleFailsAtOnce) {
  ScriptedPipes pipes;
  bool alive = false;
  EXPECT_EQ(RunUsbPtpTransaction(pipes, alive, Request()).code, kUsbPtpBadHandle);
  EXPECT_TRUE(pipes.written.empty());
}

}  // namespace
}  // namespace bridge
