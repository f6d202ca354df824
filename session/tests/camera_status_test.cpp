/*
 * Checks how a camera status is put together from a USB probe, the stored link settings and an
 * optional bridge snapshot, and how it is then written as JSON. Two small builders supply the
 * probe status and the snapshot, and the tables vary what each rule depends on. The probe status
 * is the starting point; the merge lays settings and bridge over it, while download progress can
 * also be applied to it on its own. Labels and details are compared in full, so a change of
 * wording has to be made here as well.
 */
#include "session/camera_status.h"

#include <gtest/gtest.h>

#include "session/usb_probe.h"

namespace session {
namespace {

// The name is filled in even when usbCamera is false, which lets a test show that an unattached
// camera lends no brand to the label.
SonyStatus Probed(bool usbCamera, const std::string& name = "Sony Alpha") {
  PlatformProbe p;
  p.usbAttached = usbCamera;
  p.cameraName = name;
  p.remotePath = "/Applications/Remote.app";
  return SonyStatusFromProbe(p, "");
}

// The transfer values are non-zero whether or not the bridge is connected, so a zero found after
// the merge must have been put there by the merge.
BridgeSnapshot Bridge(bool connected, const std::string& error = "") {
  BridgeSnapshot b;
  b.running = true;
  b.connected = connected;
  b.cameraBrand = connected ? "Sony" : "";
  b.cameraName = connected ? "ILCE-7M4" : "";
  b.connectionType = connected ? "USB Direct IOKit" : "USB";
  b.lastError = error;
  b.transfer.downloading = true;
  b.transfer.pendingCount = 2;
  b.transfer.batchDone = 1;
  b.transfer.batchTotal = 3;
  b.transfer.currentFile = "DSC0001.ARW";
  b.transfer.downloadPercent = 40;
  return b;
}

TEST(CameraStatusMerge, FollowsTheLinkRules) {
  struct Case {
    const char* name;
    bool usbCamera;
    bool enabled;
    std::string storeMode;
    std::optional<BridgeSnapshot> bridge;
    bool connected;
    const char* stateCode;
    const char* label;
    const char* detail;
    bool downloading;
  };
  // Without a bridge the probe decides, and an attached camera alone reads as connected. With a
  // bridge its own connection decides: an attached camera stays at "connecting" until the bridge
  // has it, and a connected bridge is online even with usbCamera false. "paused" needs a bridge
  // too, since the last row is disabled and still reads "offline".
  const Case cases[] = {
      {"disabled link", true, false, "", Bridge(true), false, "paused", "TETHER USB IN PAUSA",
       "Tether USB in pausa (clicca 'USB: ON' per riattivarlo)", false},
      {"camera on usb, bridge not yet connected", true, true, "", Bridge(false), false,
       "connecting", "CONNESSIONE USB IN CORSO...", "Aggancio protocollo USB PTP in corso...",
       true},
      {"camera on usb, bridge reports an error", true, true, "",
       Bridge(false, "Sblocca la fotocamera"), false, "connecting",
       "FOTOCAMERA USB RILEVATA — ATTENZIONE", "Sblocca la fotocamera", true},
      {"bridge connected, default store mode", true, true, "", Bridge(true), true, "online",
       "SONY TETHER USB ONLINE", "Tether USB via cavo attivo (PC + Scheda SD)", true},
      {"bridge connected, pc only", false, true, "pc_only", Bridge(true), true, "online",
       "SONY TETHER USB ONLINE", "Tether USB via cavo attivo (Solo PC)", true},
      {"pc only in capitals is pc and card", true, true, "PC_ONLY", Bridge(true), true, "online",
       "SONY TETHER USB ONLINE", "Tether USB via cavo attivo (PC + Scheda SD)", true},
      {"nothing on usb, bridge idle", false, true, "", Bridge(false), false, "offline",
       "IN ATTESA FOTOCAMERA USB (SONY · CANON/NIKON WIP)",
       "Collega Sony via cavo USB-C (Canon / Nikon: Work in Progress).", true},
      {"no bridge program, camera on usb", true, true, "", std::nullopt, true, "online",
       "SONY COLLEGATA (TETHER DIRETTO)",
       "Collega Sony via cavo USB-C (Canon / Nikon: Work in Progress).", false},
      {"no bridge program, nothing on usb", false, false, "", std::nullopt, false, "offline",
       "IN ATTESA FOTOCAMERA USB (SONY · CANON/NIKON WIP)",
       "Collega Sony via cavo USB-C (Canon / Nikon: Work in Progress).", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 7 and last.jpg are the stored download count and last file. They differ from everything in
    // the snapshot, so the checks below can tell the two sources apart.
    CameraLinkSettings settings{"/m", c.enabled, c.storeMode, 7, "last.jpg"};
    SonyStatus s = MergeCameraStatus(Probed(c.usbCamera), settings, c.bridge);
    EXPECT_EQ(s.connected, c.connected);
    EXPECT_EQ(s.stateCode, c.stateCode);
    EXPECT_EQ(s.statusLabel, c.label);
    EXPECT_EQ(s.detail, c.detail);
    EXPECT_EQ(s.downloading, c.downloading);
    EXPECT_EQ(s.directEnabled, c.enabled);
    EXPECT_EQ(s.directSaveDir, "/m");
    // The mode is matched exactly: "pc_only" is kept, while "" and "PC_ONLY" both fall back to
    // "pc_and_card".
    EXPECT_EQ(s.directStoreMode, c.storeMode == "pc_only" ? "pc_only" : "pc_and_card");
    EXPECT_EQ(s.directStoreLabel, c.storeMode == "pc_only" ? "Solo PC" : "PC + Scheda SD");
    if (c.bridge) {
      EXPECT_TRUE(s.directAvailable);
      EXPECT_TRUE(s.directRunning);
      // On the disabled row the snapshot says connected but the merged flag must be false, so the
      // row's value is expected here and not the snapshot's.
      EXPECT_EQ(s.directConnected, c.connected);
      EXPECT_EQ(s.directDownloadedCount, 7);
      EXPECT_EQ(s.directLastFile, "last.jpg");
      EXPECT_EQ(s.directError, c.bridge->lastError);
      // Disabling the link hides a transfer the bridge still reports: 2 pending files become 0,
      // DSC0001.ARW becomes empty and 40 percent becomes 0.
      EXPECT_EQ(s.pendingCount, c.enabled ? 2 : 0);
      EXPECT_EQ(s.currentFile, c.enabled ? "DSC0001.ARW" : "");
      EXPECT_EQ(s.downloadPercent, c.enabled ? 40 : 0);
    } else {
      // The settings still hold 7 here, but the count is not shown without a bridge.
      EXPECT_EQ(s.directDownloadedCount, 0);
      EXPECT_FALSE(s.directRunning);
    }
  }
}

TEST(CameraStatusMerge, ConnectedBridgeNamesTheCamera) {
  CameraLinkSettings settings{"", true, "", 0, ""};
  BridgeSnapshot b = Bridge(true);
  // Probe and bridge disagree on purpose, Nikon against Sony, so the result shows that the
  // bridge's texts win.
  SonyStatus s = MergeCameraStatus(Probed(true, "Nikon"), settings, b);
  EXPECT_EQ(s.cameraBrand, "Sony");
  EXPECT_EQ(s.cameraName, "ILCE-7M4");
  EXPECT_EQ(s.connectionType, "USB Direct IOKit");

  // Empty texts from the bridge keep the probe's values; no brand at all reads "USB".
  b.cameraBrand = b.cameraName = b.connectionType = "";
  SonyStatus kept = MergeCameraStatus(Probed(true, "Nikon"), settings, b);
  EXPECT_EQ(kept.cameraBrand, "Nikon");
  EXPECT_EQ(kept.cameraName, "Nikon");
  EXPECT_EQ(kept.connectionType, "USB");
  // The label starts with the brand in capitals, so the probe's "Nikon" gives "NIKON" before the
  // fixed text.
  EXPECT_EQ(kept.statusLabel, "NIKON TETHER USB ONLINE");
  SonyStatus anonymous = MergeCameraStatus(Probed(false), settings, b);
  EXPECT_EQ(anonymous.statusLabel, "USB TETHER USB ONLINE");
}

TEST(CameraStatusProgress, ClampsAndHonoursTheLinkSetting) {
  struct Case {
    const char* name;
    DownloadProgress in;
    bool enabled;
    DownloadProgress want;
  };
  // Percent is held to 0..100 (150 gives 100, -1 gives 0) and negative counts become 0 without
  // ending the download. A disabled link resets every progress field, the skipped files included.
  const Case cases[] = {
      {"normal", {true, 2, 1, 3, "a.jpg", 40, 0, {}}, true, {true, 2, 1, 3, "a.jpg", 40, 0, {}}},
      {"percent over 100",
       {true, 0, 0, 1, "a.jpg", 150, 0, {}},
       true,
       {true, 0, 0, 1, "a.jpg", 100, 0, {}}},
      {"negative values",
       {true, -3, -1, -2, "a.jpg", -1, -4, {}},
       true,
       {true, 0, 0, 0, "a.jpg", 0, 0, {}}},
      {"skipped files",
       {true, 1, 1, 3, "c.jpg", 60, 1, {"b.jpg: 12 byte"}},
       true,
       {true, 1, 1, 3, "c.jpg", 60, 1, {"b.jpg: 12 byte"}}},
      {"disabled link",
       {true, 2, 1, 3, "a.jpg", 40, 1, {"b.jpg: 12 byte"}},
       false,
       {false, 0, 0, 0, "", 0, 0, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SonyStatus s = Probed(true);
    // The copy lets the last two checks prove that progress leaves the label and the connection as
    // they were.
    const SonyStatus before = s;
    // The count 5 and DSC5.JPG are passed separately from the progress and must come through on
    // the disabled row too.
    ApplyProgressToStatus(s, c.in, c.enabled, 5, "DSC5.JPG");
    EXPECT_EQ(s.downloading, c.want.downloading);
    EXPECT_EQ(s.pendingCount, c.want.pendingCount);
    EXPECT_EQ(s.batchDone, c.want.batchDone);
    EXPECT_EQ(s.batchTotal, c.want.batchTotal);
    EXPECT_EQ(s.currentFile, c.want.currentFile);
    EXPECT_EQ(s.downloadPercent, c.want.downloadPercent);
    EXPECT_EQ(s.batchSkipped, c.want.batchSkipped);
    EXPECT_EQ(s.skippedFiles, c.want.skippedFiles);
    EXPECT_EQ(s.directDownloadedCount, 5);
    EXPECT_EQ(s.directLastFile, "DSC5.JPG");
    EXPECT_EQ(s.statusLabel, before.statusLabel);
    EXPECT_EQ(s.connected, before.connected);
  }
}

TEST(CameraStatusJson, Writes34MembersInOrder) {
  SonyStatus s = Probed(false);
  const base::Json j = ToJson(s);
  // Stops the test on a wrong size, because the loop below steps through six members without
  // looking for the end.
  ASSERT_EQ(j.size(), 34u);
  const char* first[] = {"connected",        "usb_connected",
                         "remote_running",   "remote_session_connected",
                         "remote_installed", "remote_path"};
  auto it = j.begin();
  // Iteration has to follow the order of writing; sorted keys would not put "usb_connected"
  // second.
  for (const char* k : first) {
    EXPECT_EQ(it.key(), k);
    ++it;
  }
  EXPECT_EQ(std::prev(j.end()).key(), "folder_ready");
  EXPECT_EQ(j["status_label"], "IN ATTESA FOTOCAMERA USB (SONY · CANON/NIKON WIP)");
  EXPECT_EQ(j["download_percent"], 0);
}

}  // namespace
}  // namespace session
