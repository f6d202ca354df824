/*
 * Runs the Sony SDIO handshake against a simulated camera body and checks the commands, property
 * writes, log lines, pauses and advice it produces. Quirks tell the body what to refuse, while a
 * recording host supplies transaction ids and keeps the logs, sleeps and last error. Several tests
 * go through RunHandshake over USB; one sends the traffic through a camera-service adapter that
 * forwards to the simulated body. A session is opened before the handshake, except in the
 * unplugged case. Log texts are compared literally, so rewording one in the bridge breaks these
 * tests.
 */
#include "bridge/sony_handshake.h"

#include <gtest/gtest.h>

#include <thread>

#include "bridge/ptp_container.h"

#include "bridge/ptp_codes.h"
#include "bridge/sim/sim_camera.h"
#include "bridge/tests/recording_host.h"

namespace bridge {
namespace {

using sim::SimQuirks;
using sim::SimSonyCamera;
using testing::RecordingHost;
using Bytes = std::vector<std::uint8_t>;

// The defaulted equality compares operation, property and raw bytes, which lets whole vectors of
// writes be matched in order.
struct Write {
  std::uint16_t op;
  std::uint32_t prop;
  Bytes bytes;
  bool operator==(const Write&) const = default;
};

// The writes include refused attempts as well as accepted ones, and ops begins with the session
// opening that precedes the handshake.
struct Outcome {
  bool ok;
  std::vector<Write> writes;
  std::vector<std::uint16_t> ops;
};

// Opens session 1 on a fresh body, runs the handshake, then copies what the body recorded, so the
// Outcome stays valid after the body is gone. Logs, sleeps and the last error stay in the caller's
// host.
Outcome RunHandshake(RecordingHost& host, const SimQuirks& quirks, std::string_view mode) {
  auto cam = SimSonyCamera::Create(quirks);
  SonyUsbHandle handle(cam->Claim(), cam->Identity());
  // The handshake runs inside an open session.
  UsbPtpRequest open;
  open.opCode = ptp::kOpOpenSession;
  open.params = {1};
  // Taking the id from the host makes the handshake's own transactions continue the same sequence.
  open.transactionId = host.NextTransactionId();
  EXPECT_EQ(handle.Transaction(open).code, kUsbPtpOk);
  // The handle lives on the stack, so the shared pointer gets a deleter that does nothing; a
  // normal one would try to free a stack object. No copy of this pointer may outlive the function.
  const std::shared_ptr<SonyUsbHandle> shared(&handle, [](SonyUsbHandle*) {});
  Outcome out;
  out.ok = performSonySDIOHandshake(host, UsbTransport{shared}, "ILCE-7M4", mode);
  for (const auto& c : cam->PropertyWrites()) {
    out.writes.push_back({c.opCode, c.params.empty() ? 0 : c.params[0], c.dataOut});
  }
  for (const auto& c : cam->Commands()) out.ops.push_back(c.opCode);
  return out;
}

// Values are 16 bits with the lowest byte first, so 0x0011 for 0xD222 appears as 0x11, 0x00.
const std::vector<Write> kStoreWritesBoth = {
    {0x9205, 0xD222, {0x11, 0x00}}, {0x9205, 0xD220, {0x01, 0x00}}, {0x9205, 0xD25C, {0x01, 0x00}}};

TEST(SonyHandshake, CompletesAndWritesTheStoreModeProperties) {
  RecordingHost host;
  const Outcome out = RunHandshake(host, {}, "pc_and_card");
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.writes, kStoreWritesBoth);
  // The order is part of the check: session opening, two 0x9201 connects, the extension info
  // request 0x9202, a third 0x9201 for phase 3, the three property writes and finally 0x9209.
  EXPECT_EQ(out.ops, (std::vector<std::uint16_t>{0x1002, 0x9201, 0x9201, 0x9202, 0x9201, 0x9205,
                                                 0x9205, 0x9205, 0x9209}));
  EXPECT_EQ(host.lastError, "");
  EXPECT_EQ(host.logs.front(), "Inizio handshake Sony SDIO per ILCE-7M4");
  EXPECT_EQ(host.logs.back(), "Handshake Sony SDIO COMPLETATO CON SUCCESSO!");
  EXPECT_EQ(
      host.LogsStartingWith("SDIO_GetExtDeviceInfo"),
      std::vector<std::string>{"SDIO_GetExtDeviceInfo(0x012C) ok=true resp=0x2001 bytes=200"});
  EXPECT_EQ(host.LogsStartingWith("SetPropA(0xD222"),
            std::vector<std::string>{"SetPropA(0xD222 = 0x0011) ok=true resp=0x2001"});
  // Pauses follow refused phase 1 attempts, and here the first attempt is accepted.
  EXPECT_TRUE(host.sleeps.empty());
}

// The mode match is case-sensitive: "PC_ONLY" and the empty string both give 0x0011, just like
// "pc_and_card".
TEST(SonyHandshake, StoreModeBytesAreLowestFirstAndOnlyExactPcOnlyMeansComputerOnly) {
  struct Case {
    std::string_view mode;
    Bytes d222;
  };
  const Case cases[] = {{"pc_only", {0x01, 0x00}},
                        {"pc_and_card", {0x11, 0x00}},
                        {"PC_ONLY", {0x11, 0x00}},
                        {"", {0x11, 0x00}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    RecordingHost host;
    const Outcome out = RunHandshake(host, {}, c.mode);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.writes.size(), 3u);
    EXPECT_EQ(out.writes[0], (Write{0x9205, 0xD222, c.d222}));
  }
}

// Phase 1 must succeed within five attempts. After it, either the extension info, in one of two
// versions, or phase 3 is enough to carry on. When both fail, the handshake ends with the
// "incomplete" advice and writes no properties.
TEST(SonyHandshake, OutcomesFollowTheBodysAnswers) {
  struct Case {
    std::string name;
    SimQuirks quirks;
    bool ok;
    std::string lastError;
    int phase1Attempts;
    bool propsWritten;
  };
  SimQuirks thirdTime;
  thirdTime.refusePhase1 = 2;
  SimQuirks never;
  never.refusePhase1 = 5;
  SimQuirks secondChoice;
  secondChoice.refuseExtInfo300 = true;
  secondChoice.refusePhase3 = true;
  SimQuirks phase3Only;
  phase3Only.refuseExtInfo300 = phase3Only.refuseExtInfo200 = true;
  // Copied after both extension info refusals are set, so adding the phase 3 refusal leaves the
  // body no way to succeed.
  SimQuirks nothing = phase3Only;
  nothing.refusePhase3 = true;
  const std::string enable(kAdviceEnableRemoteShooting);
  const std::string incomplete(kAdviceHandshakeIncomplete);
  const Case cases[] = {
      {"phase 1 on the third attempt", thirdTime, true, "", 3, true},
      {"phase 1 never", never, false, enable, 5, false},
      {"extension info on the second choice, phase 3 refused", secondChoice, true, "", 1, true},
      {"phase 3 alone", phase3Only, true, "", 1, true},
      {"neither extension info nor phase 3", nothing, false, incomplete, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    // Successful rows expect an empty string, so the run has to clear an error left from earlier.
    host.lastError = "stale";
    const Outcome out = RunHandshake(host, c.quirks, "pc_and_card");
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(host.lastError, c.lastError);
    const auto attempts = host.LogsStartingWith("SDIO_Connect(1) tentativo");
    // Fatal on a mismatch, because the loop below indexes attempts by the expected count.
    ASSERT_EQ(attempts.size(), static_cast<std::size_t>(c.phase1Attempts));
    for (int i = 0; i < c.phase1Attempts; ++i) {
      EXPECT_TRUE(
          attempts[i].starts_with("SDIO_Connect(1) tentativo " + std::to_string(i + 1) + "/5 ok="));
    }
    // A pause after every refused attempt, the fifth included.
    const std::size_t refused = c.ok ? c.phase1Attempts - 1 : (c.phase1Attempts == 5 ? 5 : 0);
    EXPECT_EQ(host.sleeps,
              std::vector<std::chrono::milliseconds>(refused, std::chrono::milliseconds(350)));
    EXPECT_EQ(!out.writes.empty(), c.propsWritten);
    // The closing 0x9209 is sent once on success and must not reach the body after a failure.
    EXPECT_EQ(std::count(out.ops.begin(), out.ops.end(), 0x9209), c.ok ? 1 : 0);
  }
}

// The versions are 300 (0x012C) and then 200 (0x00C8). The refused request is logged with its
// response code and zero bytes before the second is tried.
TEST(SonyHandshake, ExtensionInfoFallsBackToTheSecondVersion) {
  SimQuirks q;
  q.refuseExtInfo300 = true;
  RecordingHost host;
  ASSERT_TRUE(RunHandshake(host, q, "pc_only").ok);
  EXPECT_EQ(
      host.LogsStartingWith("SDIO_GetExtDeviceInfo"),
      (std::vector<std::string>{"SDIO_GetExtDeviceInfo(0x012C) ok=false resp=0x2005 bytes=0",
                                "SDIO_GetExtDeviceInfo(0x00C8) ok=true resp=0x2001 bytes=200"}));
}

// The fallback is made per property: each refused 0x9205 is followed at once by 0x1016 with the
// same value, before the next property is touched.
TEST(SonyHandshake, PropertiesRefusedBySetPropAAreWrittenAgainWithTheStandardOperation) {
  SimQuirks q;
  q.refuseSetPropA = true;
  RecordingHost host;
  const Outcome out = RunHandshake(host, q, "pc_only");
  EXPECT_TRUE(out.ok);
  const std::vector<Write> want = {{0x9205, 0xD222, {0x01, 0x00}}, {0x1016, 0xD222, {0x01, 0x00}},
                                   {0x9205, 0xD220, {0x01, 0x00}}, {0x1016, 0xD220, {0x01, 0x00}},
                                   {0x9205, 0xD25C, {0x01, 0x00}}, {0x1016, 0xD25C, {0x01, 0x00}}};
  EXPECT_EQ(out.writes, want);
  EXPECT_EQ(host.LogsStartingWith("SetDevicePropValue(0xD222"),
            std::vector<std::string>{"SetDevicePropValue(0xD222 = 0x0001) ok=true resp=0x2001"});
}

// Calls the store mode step on its own, which needs just an open session and none of the handshake
// phases.
TEST(SonyHandshake, StoreModeWritesAreTheThreeProperties) {
  auto cam = SimSonyCamera::Create();
  auto handle = std::make_shared<SonyUsbHandle>(cam->Claim(), cam->Identity());
  RecordingHost host;
  UsbPtpRequest open;
  open.opCode = ptp::kOpOpenSession;
  open.params = {1};
  ASSERT_EQ(handle->Transaction(open).code, kUsbPtpOk);
  sendSonyStoreModeProps(host, UsbTransport{handle}, "pc_only");
  EXPECT_EQ(cam->PropertyValue(0xD222), 0x0001);
  EXPECT_EQ(cam->PropertyValue(0xD220), 1);
  EXPECT_EQ(cam->PropertyValue(0xD25C), 1);
  EXPECT_EQ(cam->PropertyWrites().size(), 3u);
}

// A camera-service camera whose pass-through reaches the simulated body; its data comes back
// with the container header still on, as some services deliver it.
class SimBackedServiceCamera : public PtpPassThroughCamera {
 public:
  explicit SimBackedServiceCamera(std::shared_ptr<SonyUsbHandle> h) : h_(std::move(h)) {}
  // Unpacks the command container into a USB request, runs it on the handle, then packs the answer
  // back into containers for the completion.
  void RequestSendPtpCommand(Bytes command, std::optional<Bytes> outData,
                             Completion done) override {
    const auto header = ptp::ParseHeader(command);
    UsbPtpRequest r;
    r.opCode = header->code;
    r.transactionId = header->transactionId;
    // Parameters are 32-bit words after the 12-byte header, so a 20-byte command yields two, at
    // offsets 12 and 16. A trailing piece shorter than four bytes is ignored.
    for (std::size_t at = 12; at + 4 <= command.size(); at += 4) {
      r.params.push_back(readU32LE(command, at));
    }
    if (outData) r.dataOut = *outData;
    const UsbPtpResult res = h_->Transaction(r);
    Bytes data;
    if (res.dataIn) {
      data = ptp::PackData(r.opCode, r.transactionId, *res.dataIn);
      // The length field becomes 0xFFFFFFFF, so the receiver can't rely on it to recognise the
      // header.
      data[0] = data[1] = data[2] = data[3] = 0xFF;
    }
    // The completion runs on another thread, yet the join means it has finished before this method
    // returns.
    std::thread([done = std::move(done), data = std::move(data),
                 resp = ptp::PackResponse(res.responseCode, r.transactionId)] {
      done(data, resp, std::nullopt);
    }).join();
  }

 private:
  std::shared_ptr<SonyUsbHandle> h_;
};

// One phase 1 refusal gives two attempts in the log, and refusing 0x9205 sends all three
// properties through the fallback, as over USB.
TEST(SonyHandshake, RunsTheSameOverTheCameraService) {
  SimQuirks q;
  q.refusePhase1 = 1;
  q.refuseSetPropA = true;
  auto cam = SimSonyCamera::Create(q);
  auto handle = std::make_shared<SonyUsbHandle>(cam->Claim(), cam->Identity());
  UsbPtpRequest open;
  open.opCode = ptp::kOpOpenSession;
  open.params = {1};
  ASSERT_EQ(handle->Transaction(open).code, kUsbPtpOk);
  RecordingHost host;
  const ImageCaptureTransport service{std::make_shared<SimBackedServiceCamera>(handle)};
  EXPECT_TRUE(performSonySDIOHandshake(host, service, "ILCE-7M4", "pc_only"));
  EXPECT_EQ(cam->PropertyValue(0xD222), 0x0001);
  // The count of 200 shows that the 12-byte header was removed before logging; with it the size
  // would be 212.
  EXPECT_EQ(
      host.LogsStartingWith("SDIO_GetExtDeviceInfo"),
      std::vector<std::string>{"SDIO_GetExtDeviceInfo(0x012C) ok=true resp=0x2001 bytes=200"});
  EXPECT_EQ(host.LogsStartingWith("SDIO_Connect(1)").size(), 2u);
  EXPECT_EQ(host.LogsStartingWith("SetDevicePropValue(").size(), 3u);
}

// The body is unplugged after the handle was claimed, so each of the five attempts fails in
// transport. They are logged with response 0x0000 and lead to the same advice as five refusals.
TEST(SonyHandshake, ATransportFailureCountsAsARefusal) {
  auto cam = SimSonyCamera::Create();
  auto handle = std::make_shared<SonyUsbHandle>(cam->Claim(), cam->Identity());
  cam->Unplug();
  RecordingHost host;
  EXPECT_FALSE(performSonySDIOHandshake(host, UsbTransport{handle}, "x", "pc_only"));
  EXPECT_EQ(host.lastError, kAdviceEnableRemoteShooting);
  EXPECT_EQ(host.LogsStartingWith("SDIO_Connect(1) tentativo 1/5 ok=false resp=0x0000").size(), 1u);
  EXPECT_EQ(host.LogsStartingWith("USB PTP(0x9201) transport err=").size(), 5u);
}

}  // namespace
}  // namespace bridge
