/*
 * Checks how BuildStatus turns a ControllerState into the status message sent out by the bridge.
 * Both tests are tables: each row fills a fresh state, builds the message and compares its fields.
 * The first covers transfer counters and the percentage, the second covers connection, pause,
 * brand and store destination. No camera traffic takes place, since the state is set directly and
 * the stub camera does nothing.
 */
#include <gtest/gtest.h>

#include <memory>

#include "bridge/controller.h"

namespace bridge {
namespace {

struct Want {
  bool downloading;
  std::int64_t pending, done, total, percent;
  std::string currentFile;
};

// The rows fix how the counters combine. Pending is the larger of the two pending counts, and the
// total grows to done plus pending when the announced burst is smaller: 1 done and 2 waiting give
// 3.
TEST(BuildStatus, TransferCountersTable) {
  struct Case {
    const char* name;
    std::int64_t burstDone, burstTotal, currentPending, icPending;
    bool inFlight;
    std::int64_t filePercent;
    Want want;
  };
  // The percentage counts the current file as a fraction: at 50 percent of the first of four files
  // it is 0.5 / 4, cut to 12. While downloading it stays between 2 and 99. Without a transfer in
  // flight the file percent is ignored, so 1 of 3 gives 33 despite the 70.
  const Case kCases[] = {
      {"idle", 0, 0, 0, 0, false, 0, {false, 0, 0, 0, 0, ""}},
      {"first of four at half", 0, 4, 4, 0, true, 50, {true, 4, 0, 4, 12, "f"}},
      {"burst of three complete", 3, 3, 0, 0, false, 100, {false, 0, 3, 3, 100, ""}},
      // An ended burst that saved less than it announced says so.
      {"burst never completed", 1, 2, 0, 0, false, 0, {false, 0, 1, 2, 0, ""}},
      {"percent floor of two", 0, 10, 10, 0, true, 0, {true, 10, 0, 10, 2, "f"}},
      {"percent ceiling of 99", 9, 10, 1, 0, true, 99, {true, 1, 9, 10, 99, "f"}},
      {"file percent above 99 counts as 99", 0, 1, 1, 0, true, 100, {true, 1, 0, 1, 99, "f"}},
      {"waiting downloads without a transfer", 1, 0, 0, 2, false, 70, {true, 2, 1, 3, 33, "f"}},
      {"larger of the two pending counts", 0, 0, 2, 5, false, 0, {true, 5, 0, 5, 2, "f"}},
      {"in flight with nothing counted", 0, 0, 0, 0, true, 50, {true, 0, 0, 1, 50, "f"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ControllerState s;
    s.burstDoneCount = c.burstDone;
    s.burstTotalCount = c.burstTotal;
    s.currentPendingCount = c.currentPending;
    s.icPendingDownloads = c.icPending;
    s.activeTransferInFlight = c.inFlight;
    s.currentFilePercent = c.filePercent;
    // Set in every row, so an empty current_file in the result shows that the name is hidden when
    // nothing is downloading.
    s.currentTransferFile = "f";
    BridgeStatusMsg m = BuildStatus(s);
    EXPECT_EQ(m.downloading, c.want.downloading);
    EXPECT_EQ(m.pending_count, c.want.pending);
    EXPECT_EQ(m.batch_done, c.want.done);
    EXPECT_EQ(m.batch_total, c.want.total);
    EXPECT_EQ(m.download_percent, c.want.percent);
    EXPECT_EQ(m.current_file, c.want.currentFile);
  }
}

// Gives the state a non-null camera to hold. The requests do nothing and never call their
// completions, so code that waits for an answer can't use this stub.
class StubCamera : public CameraDevice {
 public:
  std::optional<std::string> Name() const override { return "EOS R6"; }
  bool IsCamera() const override { return true; }
  std::int64_t DeviceType() const override { return 1; }
  std::uint16_t UsbVendorID() const override { return 0x04A9; }
  std::uint16_t UsbProductID() const override { return 0x32F5; }
  // Stays true even in the "session closed" row, which expects no connection: the state's own
  // sessionOpen flag has to decide.
  bool HasOpenSession() const override { return true; }
  std::vector<std::string> Capabilities() const override { return {}; }
  void SetDelegate(CameraDeviceDelegate*) override {}
  void RequestOpenSession() override {}
  void RequestCloseSession() override {}
  std::vector<CameraItem> MediaFiles() const override { return {}; }
  void RequestDownloadFile(const CameraItem&, const std::string&, DownloadCompletion) override {}
  void RequestSendPTPCommand(std::vector<std::uint8_t>, std::optional<std::vector<std::uint8_t>>,
                             PTPCompletion) override {}
};

// Connected requires a held camera, an open session, readiness and neither kind of pause; each
// failing row breaks one of these. Either pause flag alone makes paused_for_remote true.
TEST(BuildStatus, ConnectionFieldsTable) {
  auto cam = std::make_shared<StubCamera>();
  struct Case {
    const char* name;
    bool camera, session, ready, manualPause, remotePause;
    CameraBrand brand;
    std::string storeMode;
    bool connected, paused;
    const char* connectionType;
    const char* brandText;
    std::uint32_t destVal;
    const char* destLabel;
  };
  // The brand text is empty without a camera even though the state still names Canon. Just
  // "pc_only" maps to destination 1; "x" and the empty string fall to 3, like "pc_and_card".
  const Case kCases[] = {
      {"nothing held", false, true, true, false, false, CameraBrand::kCanon, "pc_only", false,
       false, "USB", "", 1, "Solo PC"},
      {"canon ready", true, true, true, false, false, CameraBrand::kCanon, "pc_and_card", true,
       false, "USB Direct PTP", "Canon", 3, "PC + Scheda SD"},
      {"sony not ready", true, true, false, false, false, CameraBrand::kSony, "x", false, false,
       "USB", "Sony", 3, "PC + Scheda SD"},
      {"paused by command", true, true, true, true, false, CameraBrand::kNikon, "pc_only", false,
       true, "USB", "Nikon", 1, "Solo PC"},
      {"paused for remote", true, true, true, false, true, CameraBrand::kNikon, "pc_only", false,
       true, "USB", "Nikon", 1, "Solo PC"},
      {"session closed", true, false, true, false, false, CameraBrand::kCanon, "", false, false,
       "USB", "Canon", 3, "PC + Scheda SD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ControllerState s;
    // Left null otherwise, which is the state of the "nothing held" row.
    if (c.camera) s.activeCamera = cam;
    s.sessionOpen = c.session;
    s.sdioReady = c.ready;
    s.manualPause = c.manualPause;
    s.pausedForRemote = c.remotePause;
    s.activeBrand = c.brand;
    s.storeMode = c.storeMode;
    s.cameraName = "EOS R6";
    s.usbPID = 0x32F5;
    BridgeStatusMsg m = BuildStatus(s);
    EXPECT_EQ(m.connected, c.connected);
    EXPECT_EQ(m.paused_for_remote, c.paused);
    EXPECT_EQ(m.connection_type, c.connectionType);
    EXPECT_EQ(m.camera_brand, c.brandText);
    EXPECT_EQ(m.store_dest_val, c.destVal);
    EXPECT_EQ(m.store_dest_label, c.destLabel);
    // Name, model and product id come from the state and are expected even in the row without a
    // camera.
    EXPECT_EQ(m.camera_name, "EOS R6");
    EXPECT_EQ(m.camera_model, "EOS R6");
    EXPECT_EQ(m.usb_pid, 0x32F5);
  }
}

}  // namespace
}  // namespace bridge
