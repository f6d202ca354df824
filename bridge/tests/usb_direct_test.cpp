/*
 * Runs tryOpenDirectIOKitSony against a simulated Sony body and checks what each outcome leaves
 * behind on both sides. The recording host shows what the bridge stored, logged and reported,
 * while the simulated camera shows which operations arrived and whether it is still claimed. The
 * call runs to its end on the test's thread, so state is read right after it without waiting. Once
 * an attempt has begun, the in-flight flag must be down again at its end, and a handle that was
 * not adopted must be closed.
 */
#include "bridge/usb_direct.h"

#include <gtest/gtest.h>

#include "bridge/ptp_codes.h"
#include "bridge/sim/sim_camera.h"
#include "bridge/sony_handshake.h"
#include "bridge/tests/recording_host.h"

namespace bridge {
namespace {

using sim::SimQuirks;
using sim::SimSonyCamera;
using sim::SimUsbCameraSource;
using testing::RecordingHost;

std::vector<std::uint16_t> Ops(const SimSonyCamera& cam) {
  std::vector<std::uint16_t> ops;
  for (const auto& c : cam.Commands()) ops.push_back(c.opCode);
  return ops;
}

TEST(DirectUsbOpen, OpensHandshakesAndHandsOverTheCamera) {
  auto cam = SimSonyCamera::Create({}, "ILCE-7M4", 0x0D9C);
  SimUsbCameraSource source;
  source.Add(cam);
  RecordingHost host;
  // Seeded so that the empty lastError below proves that adoption clears it, not that it was never
  // set.
  host.lastError = "old advice";
  tryOpenDirectIOKitSony(host, source, "pc_only");
  ASSERT_TRUE(host.handle);
  EXPECT_TRUE(host.handle->IsAlive());
  EXPECT_EQ(host.cameraName, "ILCE-7M4");
  EXPECT_EQ(host.usbPID, 0x0D9C);
  EXPECT_TRUE(host.sessionOpen && host.sdioReady);
  EXPECT_FALSE(host.handshakeInFlight);
  EXPECT_EQ(host.lastError, "");
  EXPECT_EQ(host.statusLines, 1);
  EXPECT_EQ(host.logs[0], "USB (libusb) APERTA DIRETTAMENTE: name=ILCE-7M4 pid=0x0D9C");
  EXPECT_EQ(host.logs[1], "USB PTP OpenSession(1) ok=true resp=0x2001");
  // The store mode travels through the handshake to the camera: "pc_only" arrives as property
  // value 1.
  EXPECT_EQ(cam->PropertyValue(ptp::kPropSonyStoreDestination), 0x0001);
  EXPECT_EQ(Ops(*cam).front(), ptp::kOpOpenSession);
}

TEST(DirectUsbOpen, SessionAnswers) {
  struct Case {
    std::string name;
    SimQuirks quirks;
    std::vector<std::uint16_t> sessionOps;  // the operations before the handshake
    bool adopted;
  };
  SimQuirks stale;
  stale.sessionAlreadyOpen = true;
  SimQuirks refusedOnce;
  // Counts the OpenSession commands to refuse: with 1 the retry succeeds, with 2 the retry fails
  // as well.
  refusedOnce.refuseOpenSession = 1;
  SimQuirks refusedTwice;
  refusedTwice.refuseOpenSession = 2;
  const Case cases[] = {
      {"session already open: no close", stale, {0x1002}, true},
      {"refused once: close and open again", refusedOnce, {0x1002, 0x1003, 0x1002}, true},
      {"refused twice: given up", refusedTwice, {0x1002, 0x1003, 0x1002}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cam = SimSonyCamera::Create(c.quirks);
    SimUsbCameraSource source;
    source.Add(cam);
    RecordingHost host;
    tryOpenDirectIOKitSony(host, source, "pc_and_card");
    auto ops = Ops(*cam);
    // An adopted camera also receives the handshake's operations, so the list is cut to the
    // expected prefix; min keeps a shorter list from being padded with zeros.
    ops.resize(std::min(ops.size(), c.sessionOps.size()));
    EXPECT_EQ(ops, c.sessionOps);
    EXPECT_EQ(host.handle != nullptr, c.adopted);
    EXPECT_FALSE(host.handshakeInFlight);
    EXPECT_EQ(host.statusLines, 1);
    if (!c.adopted) {
      EXPECT_EQ(Ops(*cam).size(), 3u);  // no handshake
      EXPECT_FALSE(cam->Claimed());     // the handle was closed
      EXPECT_EQ(host.lastError, kAdviceEnableRemoteShooting);
      // Two refusals still give one such line, because it is logged after the retry and not for
      // each attempt.
      EXPECT_EQ(host.LogsStartingWith("USB OpenSession fallita"),
                std::vector<std::string>{"USB OpenSession fallita resp=0x2002"});
    }
  }
}

TEST(DirectUsbOpen, RefusesAtOnceWhilePausedHoldingACameraOrHandshaking) {
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    SimUsbCameraSource source;
    source.Add(SimSonyCamera::Create());
    RecordingHost host;
    host.manualPause = which == 0;
    host.cameraHeld = which == 1;
    host.handshakeInFlight = which == 2;
    tryOpenDirectIOKitSony(host, source, "pc_only");
    EXPECT_EQ(source.OpenCalls(), 0);
    EXPECT_TRUE(host.logs.empty());
    EXPECT_EQ(host.statusLines, 0);
  }
}

TEST(DirectUsbOpen, NoCameraIsSilentAndTheSameAdviceIsReportedOnce) {
  SimUsbCameraSource source;
  RecordingHost host;
  tryOpenDirectIOKitSony(host, source, "pc_only");
  // The second call reaches the source only if the first took the in-flight flag down, even though
  // it had no advice to report.
  tryOpenDirectIOKitSony(host, source, "pc_only");
  EXPECT_EQ(source.OpenCalls(), 2);
  EXPECT_TRUE(host.logs.empty());
  EXPECT_EQ(host.statusLines, 0);
  EXPECT_FALSE(host.handshakeInFlight);

  const std::string massStorage = "La Sony e' in modalita' Mass Storage!";
  source.SetAdviceWithoutCamera(massStorage);
  tryOpenDirectIOKitSony(host, source, "pc_only");
  // Here the advice equals the stored lastError, so it is neither logged nor emitted again.
  tryOpenDirectIOKitSony(host, source, "pc_only");
  EXPECT_EQ(host.lastError, massStorage);
  EXPECT_EQ(host.logs, std::vector<std::string>{"USB open info: " + massStorage});
  EXPECT_EQ(host.statusLines, 1);
  EXPECT_FALSE(host.handshakeInFlight);
}

TEST(DirectUsbOpen, AFailedHandshakeClosesTheHandleAndKeepsItsAdvice) {
  SimQuirks q;
  // The session opens normally; these refusals make the handshake fail, and the advice it stores
  // must survive the closing of the handle.
  q.refuseExtInfo300 = q.refuseExtInfo200 = q.refusePhase3 = true;
  auto cam = SimSonyCamera::Create(q);
  SimUsbCameraSource source;
  source.Add(cam);
  RecordingHost host;
  tryOpenDirectIOKitSony(host, source, "pc_only");
  EXPECT_FALSE(host.handle);
  EXPECT_FALSE(cam->Claimed());
  EXPECT_EQ(host.lastError, kAdviceHandshakeIncomplete);
  EXPECT_FALSE(host.handshakeInFlight);
  EXPECT_EQ(host.statusLines, 1);
}

TEST(DirectUsbOpen, APauseThatArrivesDuringTheHandshakeIsHonoured) {
  auto cam = SimSonyCamera::Create();
  SimUsbCameraSource source;
  source.Add(cam);
  RecordingHost host;
  // The log hook is a way into the middle of a blocking call: the pause arrives after the open was
  // granted and before the handle is offered for adoption.
  host.onLog = [&](std::string_view line) {
    if (line.starts_with("SDIO_Connect(2)")) {
      std::lock_guard lock(host.mu);
      host.manualPause = true;
    }
  };
  tryOpenDirectIOKitSony(host, source, "pc_only");
  EXPECT_FALSE(host.handle);
  EXPECT_FALSE(host.sessionOpen);
  EXPECT_FALSE(cam->Claimed());
  EXPECT_FALSE(host.handshakeInFlight);
}

TEST(DirectUsbOpen, ACameraWithoutANameIsCalledSonyAlpha) {
  auto cam = SimSonyCamera::Create({}, "", 0x0CCC);
  SimUsbCameraSource source;
  source.Add(cam);
  RecordingHost host;
  tryOpenDirectIOKitSony(host, source, "pc_only");
  ASSERT_TRUE(host.handle);
  // The fallback here carries no product id, unlike the one SonyDisplayName builds.
  EXPECT_EQ(host.cameraName, "Sony Alpha");
}

}  // namespace
}  // namespace bridge
