/*
 * Tests the layer that sends one PTP operation over either USB or the camera service and returns
 * the same kind of result for both. The USB tests use a simulated body with an open session; the
 * service tests use a camera whose completions are scripted. Together they separate three endings:
 * success, a refusal that carries the device's response code, and a transport failure that gives
 * code 0. The host supplies transaction ids and collects logs and progress.
 */
#include "bridge/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "bridge/ptp_codes.h"
#include "bridge/ptp_container.h"
#include "bridge/sim/sim_camera.h"
#include "bridge/tests/recording_host.h"

namespace bridge {
namespace {

using testing::RecordingHost;
using Bytes = std::vector<std::uint8_t>;

// The counter holds the id to hand out next. After 0xFFFFFFFF it goes on with 1, and a counter
// that starts at 0 also yields 1, so 0 is not issued.
TEST(TransactionIds, AreConsecutiveAndSkipZeroAfterTheLast) {
  std::uint32_t next = 1;
  EXPECT_EQ(TakeTransactionId(next), 1u);
  EXPECT_EQ(TakeTransactionId(next), 2u);
  next = 0xFFFFFFFE;
  EXPECT_EQ(TakeTransactionId(next), 0xFFFFFFFEu);
  EXPECT_EQ(TakeTransactionId(next), 0xFFFFFFFFu);
  EXPECT_EQ(TakeTransactionId(next), 1u);
  next = 0;
  EXPECT_EQ(TakeTransactionId(next), 1u);
}

// Seconds are converted and then raised to the minimum: 0.5 would be 500 ms but gives 1000, and a
// negative value gives 1000 too.
TEST(TransactionIds, UsbTimeOutIsMillisecondsAtLeastOneSecond) {
  EXPECT_EQ(UsbTimeoutMs(0.5), 1000u);
  EXPECT_EQ(UsbTimeoutMs(1.2), 1200u);
  EXPECT_EQ(UsbTimeoutMs(35), 35000u);
  EXPECT_EQ(UsbTimeoutMs(-1), 1000u);
}

// A body on the simulated USB bus with session 1 open.
struct UsbFixture {
  // Must stay declared before the handle, whose initializer claims this body; members are
  // initialized in declaration order.
  std::shared_ptr<sim::SimSonyCamera> cam = sim::SimSonyCamera::Create();
  std::shared_ptr<SonyUsbHandle> handle =
      std::make_shared<SonyUsbHandle>(cam->Claim(), cam->Identity());
  RecordingHost host;
  UsbFixture() {
    // EXPECT is used because a fatal ASSERT can't return from a constructor. This call takes
    // transaction id 1, which tests that inspect ids have to count.
    EXPECT_TRUE(
        sendUnifiedPTP(host, UsbTransport{handle}, ptp::kOpOpenSession, {1}, std::nullopt, 4, false)
            .ok);
  }
};

TEST(UnifiedPtpOverUsb, AnswersTheBarePayloadAndTheResponse) {
  UsbFixture f;
  f.cam->AddShot({"DSC00001.JPG", Bytes(5000, 0xAB)});
  const PtpResult info = sendUnifiedPTP(f.host, UsbTransport{f.handle}, ptp::kOpGetObjectInfo,
                                        {ptp::kSonyBufferObjectHandle}, std::nullopt, 3, false);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.respCode, 0x2001);
  // The object size sits at offset 8 of the ObjectInfo dataset, after a 4-byte storage id and two
  // 2-byte fields.
  EXPECT_EQ(readU32LE(info.inData, 8), 5000u);
  const PtpResult obj = sendUnifiedPTP(f.host, UsbTransport{f.handle}, ptp::kOpGetObject,
                                       {ptp::kSonyBufferObjectHandle}, std::nullopt, 35, true);
  EXPECT_TRUE(obj.ok);
  EXPECT_EQ(obj.inData, Bytes(5000, 0xAB));
  ASSERT_FALSE(f.host.progress.empty());
  // Passing true as the last argument of the GetObject call asks for progress; the final report
  // has to reach the full size.
  EXPECT_EQ(f.host.progress.back(), (std::pair<std::int64_t, std::int64_t>{5000, 5000}));
}

// No shot was added, so the body answers with a response code. That is a valid exchange, unlike a
// transport failure, and leaves neither a log line nor progress.
TEST(UnifiedPtpOverUsb, ARefusalIsNotOkAndNotLogged) {
  UsbFixture f;
  const PtpResult r = sendUnifiedPTP(f.host, UsbTransport{f.handle}, ptp::kOpGetObject,
                                     {ptp::kSonyBufferObjectHandle}, std::nullopt, 35, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.respCode, ptp::kRespInvalidObjectHandle);
  EXPECT_TRUE(f.host.logs.empty());
  EXPECT_TRUE(f.host.progress.empty());
}

// A transport failure gives response code 0 and no data for each operation listed; only the
// logging differs, with GetObjectInfo staying quiet.
TEST(UnifiedPtpOverUsb, TransportFailuresAreLoggedExceptForGetObjectInfo) {
  struct Case {
    std::uint16_t op;
    std::vector<std::string> logs;
  };
  const Case cases[] = {
      {ptp::kOpGetObjectInfo, {}},
      {ptp::kOpGetObject, {"USB PTP(0x1009) transport err=-6"}},
      {ptp::kOpSonySdioConnect, {"USB PTP(0x9201) transport err=-6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    UsbFixture f;
    // Set after the fixture has opened its session, so the stall hits the transaction under test
    // and not the opening.
    f.cam->StallNext(PipeDirection::kIn);
    const PtpResult r = sendUnifiedPTP(f.host, UsbTransport{f.handle}, c.op,
                                       {ptp::kSonyBufferObjectHandle}, std::nullopt, 3, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.respCode, 0);
    EXPECT_TRUE(r.inData.empty());
    EXPECT_EQ(f.host.logs, c.logs);
    // The stall was cleared, so the next transaction goes through.
    EXPECT_EQ(
        sendUnifiedPTP(f.host, UsbTransport{f.handle}, ptp::kOpSony9209, {}, std::nullopt, 4, false)
            .respCode,
        0x2001);
  }
}

TEST(UnifiedPtpOverUsb, EveryTransactionTakesTheNextId) {
  UsbFixture f;
  // Overrides the counter after the opening used id 1, so the next two transactions take the last
  // id and then wrap to 1.
  f.host.txID = 0xFFFFFFFF;
  sendUnifiedPTP(f.host, UsbTransport{f.handle}, ptp::kOpSony9209, {}, std::nullopt, 4, false);
  sendUnifiedPTP(f.host, UsbTransport{f.handle}, ptp::kOpSony9209, {}, std::nullopt, 4, false);
  const auto cmds = f.cam->Commands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].transactionId, 1u);
  EXPECT_EQ(cmds[1].transactionId, 0xFFFFFFFFu);
  EXPECT_EQ(cmds[2].transactionId, 1u);
}

// A null handle is reported as error -1 in the log rather than being dereferenced.
TEST(UnifiedPtpOverUsb, AMissingHandleIsATransportFailure) {
  RecordingHost host;
  const PtpResult r =
      sendUnifiedPTP(host, UsbTransport{nullptr}, ptp::kOpSony9209, {}, std::nullopt, 4, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(host.logs, std::vector<std::string>{"USB PTP(0x9209) transport err=-1"});
}

// A camera-service camera whose answers the test scripts.
class ScriptedServiceCamera : public PtpPassThroughCamera {
 public:
  using Behaviour =
      std::function<void(const Bytes& command, const std::optional<Bytes>& out, Completion)>;
  explicit ScriptedServiceCamera(Behaviour b) : behaviour_(std::move(b)) {}
  void RequestSendPtpCommand(Bytes command, std::optional<Bytes> outData,
                             Completion done) override {
    // Recorded before the behaviour runs, so the test can inspect the request whether or not a
    // completion ever comes.
    commands.push_back(command);
    outs.push_back(outData);
    // The behaviour owns the completion from here and decides when it runs: at once, on another
    // thread, or after the caller gave up.
    behaviour_(command, outData, std::move(done));
  }
  std::vector<Bytes> commands;
  std::vector<std::optional<Bytes>> outs;

 private:
  Behaviour behaviour_;
};

// Data and response are captured by value because the lambda outlives the arguments. The
// completion runs inside the request call, so the sender must cope with an answer that arrives
// before it starts to wait.
std::shared_ptr<ScriptedServiceCamera> Answering(Bytes data, Bytes response) {
  return std::make_shared<ScriptedServiceCamera>(
      [data, response](const Bytes&, const std::optional<Bytes>&,
                       PtpPassThroughCamera::Completion done) {
        done(data, response, std::nullopt);
      });
}

TEST(UnifiedPtpOverService, SendsTheWholeCommandContainerAndTheDataOut) {
  auto cam = Answering({}, ptp::PackResponse(0x2001, 1));
  RecordingHost host;
  // A named variable, because the span passed below only refers to these bytes and they must live
  // through the call.
  const Bytes value = {0x11, 0x00};
  const PtpResult r =
      sendUnifiedPTP(host, ImageCaptureTransport{cam}, ptp::kOpSonySetPropA,
                     {0xD222, 2, 3, 4, 5, 6}, std::span<const std::uint8_t>(value), 3, false);
  EXPECT_TRUE(r.ok);
  ASSERT_EQ(cam->commands.size(), 1u);
  // No limit of five parameters on this transport.
  EXPECT_EQ(cam->commands[0],
            ptp::PackCommand(0x9205, 1, std::vector<std::uint32_t>{0xD222, 2, 3, 4, 5, 6}));
  // The outgoing data is passed bare, without a container header of its own.
  EXPECT_EQ(cam->outs[0], value);
}

TEST(UnifiedPtpOverService, DataHeaderAndResponseRules) {
  const Bytes payload = {0xFF, 0xD8, 1, 2, 3};
  Bytes unknownLength = ptp::PackData(0x1009, 1, payload);
  // With 0xFFFFFFFF as the length, the header has to be recognised by other fields.
  unknownLength[0] = unknownLength[1] = unknownLength[2] = unknownLength[3] = 0xFF;
  struct Case {
    std::string name;
    std::uint16_t op;
    Bytes data;
    Bytes response;
    bool ok;
    std::uint16_t resp;
    Bytes want;
  };
  // A leading header is dropped when its code matches the operation: the same bytes are stripped
  // for 0x1009 and kept for 0x1008. Eleven bytes are too few for a 12-byte header and stay as they
  // are. An empty or 7-byte response is too short to read and counts as 0x2001.
  const Case cases[] = {
      {"header with unknown length dropped", 0x1009, unknownLength, {}, true, 0x2001, payload},
      {"same bytes for another operation kept",
       0x1008,
       unknownLength,
       {},
       true,
       0x2001,
       unknownLength},
      {"eleven bytes kept", 0x1009, Bytes(11, 2), {}, true, 0x2001, Bytes(11, 2)},
      {"short response counts as OK", 0x1009, payload, Bytes(7, 9), true, 0x2001, payload},
      {"refusal", 0x1009, {}, ptp::PackResponse(0x2009, 1), false, 0x2009, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    const PtpResult r = sendUnifiedPTP(host, ImageCaptureTransport{Answering(c.data, c.response)},
                                       c.op, {ptp::kSonyBufferObjectHandle}, std::nullopt, 3, true);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.respCode, c.resp);
    EXPECT_EQ(r.inData, c.want);
    EXPECT_TRUE(host.logs.empty());
    // Progress was requested in the call above, yet the service transport reports none.
    EXPECT_TRUE(host.progress.empty());
  }
}

// The error text outranks the rest: although data and an OK response come with it, the result has
// no data and code 0.
TEST(UnifiedPtpOverService, AnErrorIsLoggedAndFails) {
  auto cam = std::make_shared<ScriptedServiceCamera>(
      [](const Bytes&, const std::optional<Bytes>&, PtpPassThroughCamera::Completion done) {
        done({1, 2}, ptp::PackResponse(0x2001, 1), std::string("device busy"));
      });
  RecordingHost host;
  const PtpResult r =
      sendUnifiedPTP(host, ImageCaptureTransport{cam}, 0x1008, {}, std::nullopt, 3, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.respCode, 0);
  EXPECT_TRUE(r.inData.empty());
  EXPECT_EQ(host.logs, std::vector<std::string>{"IC PTP(0x1008) ERR: device busy"});
}

// The scripted camera only stores the completion, so the 0.05 s wait runs out; the log shows it
// rounded to 0.1.
TEST(UnifiedPtpOverService, ATimeOutIsLoggedAndALateCompletionIsHarmless) {
  PtpPassThroughCamera::Completion kept;
  auto cam = std::make_shared<ScriptedServiceCamera>(
      [&kept](const Bytes&, const std::optional<Bytes>&, PtpPassThroughCamera::Completion done) {
        kept = std::move(done);
      });
  RecordingHost host;
  const PtpResult r = sendUnifiedPTP(host, ImageCaptureTransport{cam}, 0x9201, {1, 0, 0},
                                     std::nullopt, 0.05, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(host.logs, std::vector<std::string>{"IC PTP(0x9201) TIMEOUT dopo 0.1s"});
  // Calling an empty std::function would throw, so this stops the test first if the request never
  // arrived.
  ASSERT_TRUE(kept);
  // The sending call has already returned, so the completion must not touch anything on that
  // call's stack; state it shares has to be kept alive by the completion itself.
  kept({1}, ptp::PackResponse(0x2001, 1), std::nullopt);  // after the caller gave up
}

// The sender has to block until the detached thread delivers. The 30 seconds are an upper limit,
// not a delay, and the completion is moved into the thread so that it survives the lambda's
// return.
TEST(UnifiedPtpOverService, ACompletionFromAnotherThreadIsAwaited) {
  auto cam = std::make_shared<ScriptedServiceCamera>(
      [](const Bytes&, const std::optional<Bytes>&, PtpPassThroughCamera::Completion done) {
        std::thread([done = std::move(done)] {
          done({7, 7}, ptp::PackResponse(0x2001, 1), std::nullopt);
        }).detach();
      });
  RecordingHost host;
  const PtpResult r =
      sendUnifiedPTP(host, ImageCaptureTransport{cam}, 0x1015, {0xD215}, std::nullopt, 30, false);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.inData, (Bytes{7, 7}));
}

}  // namespace
}  // namespace bridge
