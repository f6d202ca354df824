/*
 * Runs the real USB engine against the simulated Sony body, so both sides of the framing are
 * tested together. A Rig claims a body, wraps it in a SonyUsbHandle and opens a session; tests
 * then add shots or faults on the body and run operations through the handle. The body is shared
 * and outlives a handle, which is how a shot can survive an unplug and be fetched through a second
 * Rig.
 */
#include "bridge/sim/sim_camera.h"

#include <gtest/gtest.h>

#include "bridge/ptp_codes.h"
#include "bridge/ptp_container.h"
#include "bridge/tests/scripted_pipes.h"

namespace bridge::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A claimed body with session 1 open, driven by the real engine.
struct Rig {
  std::shared_ptr<SimSonyCamera> cam;
  std::unique_ptr<SonyUsbHandle> handle;
  // Grows with each operation; opening the session in the constructor already uses 1.
  std::uint32_t id = 1;

  explicit Rig(SimQuirks q = {}) : Rig(SimSonyCamera::Create(q)) {}
  // Takes an existing body, so a test can attach again after a replug.
  explicit Rig(std::shared_ptr<SimSonyCamera> body) : cam(std::move(body)) {
    handle = std::make_unique<SonyUsbHandle>(cam->Claim(), cam->Identity());
    EXPECT_EQ(Run(ptp::kOpOpenSession, {1}).responseCode, ptp::kRespOk);
  }
  UsbPtpResult Run(std::uint16_t op, std::vector<std::uint32_t> params, UsbProgressFn fn = {}) {
    UsbPtpRequest r;
    r.opCode = op;
    r.transactionId = id++;
    r.params = std::move(params);
    r.timeoutMs = 3000;
    r.progress = std::move(fn);
    return handle->Transaction(r);
  }
  UsbPtpResult GetObject(UsbProgressFn fn = {}) {
    return Run(ptp::kOpGetObject, {ptp::kSonyBufferObjectHandle}, std::move(fn));
  }
};

TEST(SimCamera, PacketFramingVariantsAllReachTheEngineIntact) {
  struct Case {
    std::string name;
    bool zlp;
    bool merged;
    std::size_t size;
  };
  // What matters is whether the data container, 12 bytes longer than the shot, ends on a 512-byte
  // packet. 65524 + 12 is 128 packets, 1012 + 12 is 2, and 500 + 12 is exactly 1, while 1000 + 12
  // ends in a short packet. At a full packet the end of the transfer isn't visible from the
  // packets alone, hence the runs with and without a zero-length packet.
  const Case cases[] = {
      {"container of whole packets, zero-length packet", true, false, 65524},
      {"container of whole packets, no zero-length packet", false, false, 1012},
      {"whole packets and no zero-length packet, big", false, false, 65524 + 512 * 20},
      {"short last packet", true, false, 1000},
      {"data and response merged", true, true, 3000},
      {"merged, ending on a packet", true, true, 500},
      {"ten mebibytes", true, false, 10u << 20},
      {"ten mebibytes merged", false, true, 10u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimQuirks q;
    q.zeroLengthPackets = c.zlp;
    q.mergeDataAndResponse = c.merged;
    Rig rig(q);
    const Bytes shot = testing::Pattern(c.size, 5);
    rig.cam->AddShot({"DSC00001.ARW", shot});
    std::size_t last = 0;
    const auto r = rig.GetObject([&](std::size_t d, std::size_t t) {
      EXPECT_EQ(t, c.size);
      last = d;
    });
    ASSERT_EQ(r.code, kUsbPtpOk);
    EXPECT_EQ(r.responseCode, ptp::kRespOk);
    EXPECT_EQ(r.dataIn, shot);
    EXPECT_EQ(last, c.size);
    // Fetching the object in full takes it out of the body's buffer.
    EXPECT_EQ(rig.cam->PendingShots(), 0u);
    // The pipe is left clean for the next transaction.
    EXPECT_EQ(rig.Run(ptp::kOpSony9209, {}).responseCode, ptp::kRespOk);
  }
}

TEST(SimCamera, BufferOperationsDescribeTheWaitingShots) {
  Rig rig;
  EXPECT_EQ(rig.Run(ptp::kOpGetObjectInfo, {ptp::kSonyBufferObjectHandle}).responseCode,
            ptp::kRespInvalidObjectHandle);
  auto count = rig.Run(ptp::kOpGetDevicePropValue, {ptp::kPropSonyPendingObjects});
  EXPECT_EQ(count.dataIn, (Bytes{0, 0}));
  rig.cam->AddShot({"DSC01234.ARW", Bytes(2000, 1)});
  rig.cam->AddShot({"DSC01235.JPG", Bytes(3000, 2)});
  count = rig.Run(ptp::kOpGetDevicePropValue, {ptp::kPropSonyPendingObjects});
  // Little-endian 0x8002: the count of 2 with the top bit set. With nothing waiting the value is
  // plain 0.
  EXPECT_EQ(count.dataIn, (Bytes{0x02, 0x80}));
  const auto info = rig.Run(ptp::kOpGetObjectInfo, {ptp::kSonyBufferObjectHandle});
  ASSERT_TRUE(info.dataIn);
  // The info describes the oldest waiting shot, the one with 2000 bytes.
  EXPECT_EQ(readU32LE(*info.dataIn, 8), 2000u);
  EXPECT_EQ(readU16LE(*info.dataIn, 4), 0xB101);
  // The name starts here as a PTP string: a count byte, then 16-bit characters. 12 characters and
  // the zero make 13.
  EXPECT_EQ((*info.dataIn)[52], 13);  // "DSC01234.ARW" and the terminating zero
  EXPECT_EQ(readU16LE(*info.dataIn, 53), 'D');
}

// Three failures in a row, each at another step, must leave both the handle and the shot usable.
// The next GetObject works only if the engine cleared the stall on the right pipe.
TEST(SimCamera, AStallHoldsUntilClearedAndTimeOutsLoseNothing) {
  Rig rig;
  rig.cam->AddShot({"a.jpg", Bytes(100, 9)});
  rig.cam->StallNext(PipeDirection::kIn);
  EXPECT_EQ(rig.GetObject().code, kUsbPtpFirstRead);  // the engine clears the stall
  EXPECT_TRUE(rig.handle->IsAlive());
  rig.cam->StallNext(PipeDirection::kOut);
  EXPECT_EQ(rig.GetObject().code, kUsbPtpCommandWrite);
  rig.cam->TimeOutReads(1);
  EXPECT_EQ(rig.GetObject().code, kUsbPtpFirstRead);
  EXPECT_TRUE(rig.handle->IsAlive());
  EXPECT_EQ(rig.cam->PendingShots(), 1u);
  const auto r = rig.GetObject();
  EXPECT_EQ(r.code, kUsbPtpOk);
  EXPECT_EQ(r.dataIn, Bytes(100, 9));
}

TEST(SimCamera, UnplugMidTransferKillsTheHandleButKeepsTheShot) {
  Rig rig;
  const Bytes shot = testing::Pattern(10u << 20, 1);
  rig.cam->AddShot({"DSC00009.ARW", shot});
  // After the first read and one 4 MiB block 4259840 bytes have gone by, so the 6 MiB mark falls
  // inside the second block.
  rig.cam->UnplugAfterReadBytes(6u << 20);
  const auto r = rig.GetObject();
  EXPECT_TRUE(r.code == kUsbPtpBigRead || r.code == kUsbPtpTailRead) << r.code;
  EXPECT_FALSE(rig.handle->IsAlive());
  EXPECT_EQ(rig.GetObject().code, kUsbPtpBadHandle);
  EXPECT_EQ(rig.cam->PendingShots(), 1u);

  rig.cam->Replug();
  // `rig` still holds its dead handle here, so the replug has to free the claim for a new one.
  Rig again(rig.cam);
  ASSERT_TRUE(again.handle->IsAlive());
  const auto full = again.GetObject();
  ASSERT_EQ(full.code, kUsbPtpOk);
  EXPECT_EQ(full.dataIn, shot);
}

TEST(SimCamera, AnUnpluggedBodyFailsTheCommandWriteAndIsDead) {
  Rig rig;
  rig.cam->Unplug();
  EXPECT_EQ(rig.Run(ptp::kOpSony9209, {}).code, kUsbPtpCommandWrite);
  EXPECT_FALSE(rig.handle->IsAlive());
}

TEST(SimCamera, ABodyIsClaimedOnceUntilReleased) {
  auto cam = SimSonyCamera::Create();
  SimUsbCameraSource source;
  source.Add(cam);
  auto first = source.Open();
  ASSERT_TRUE(first.handle);
  EXPECT_EQ(first.handle->identity().displayName, "ILCE-7M4");
  // The only body is taken, so the source has nothing to hand out until Close releases it.
  EXPECT_FALSE(source.Open().handle);
  first.handle->Close();
  EXPECT_FALSE(first.handle->IsAlive());
  EXPECT_TRUE(source.Open().handle);
}

// Builds the handle by hand because a Rig would already have opened the session. The refusal is an
// ordinary response code from the camera, not a transport error.
TEST(SimCamera, CommandsNeedASession) {
  auto cam = SimSonyCamera::Create();
  SonyUsbHandle handle(cam->Claim(), cam->Identity());
  UsbPtpRequest r;
  r.opCode = ptp::kOpSonySdioConnect;
  r.params = {1, 0, 0};
  EXPECT_EQ(handle.Transaction(r).responseCode, ptp::kRespSessionNotOpen);
}

}  // namespace
}  // namespace bridge::sim
