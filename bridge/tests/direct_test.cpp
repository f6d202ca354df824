// The controller on the direct USB layer with a simulated Sony body: connection, the poll loop,
// the buffer drain and saving, pauses, the remote application and unplugging.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "base/paths.h"
#include "bridge/controller.h"
#include "bridge/controller_ptp.h"
#include "bridge/sim/sim_camera.h"
#include "bridge_fixture.h"

namespace bridge {
namespace {

using testing::BridgeFixture;
using testing::FixtureOptions;
using testing::PatternBytes;

// Turns the bytes of a shot into the type ReadFile returns, so that file and shot can be compared
// whole. Building from the range keeps zero bytes, where a C string would stop at the first one.
std::string AsString(const std::vector<std::uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// The test and the controller's USB engine share one simulated source. That lets a test add shots,
// pull the cable or count the open calls while the controller is using the camera.
class DirectTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so source exists by the time f takes its
  // copy. Moving f above source in the class would hand the engine factory a pointer not yet
  // built.
  explicit DirectTest(sim::SimQuirks quirks = {}, std::vector<std::string> args = {})
      : source(std::make_shared<sim::SimUsbCameraSource>()),
        camera(sim::SimSonyCamera::Create(quirks)),
        f(MakeOptions(source, std::move(args))) {
    // The camera is added after the controller is built. This is early enough, since the first
    // open comes on tick 6.
    source->Add(camera);
  }
  // Static because it runs in the initialiser list, before the object is complete. The shared
  // pointer comes in by value, so moving it into the factory leaves the test's own copy intact.
  static FixtureOptions MakeOptions(std::shared_ptr<sim::SimUsbCameraSource> s,
                                    std::vector<std::string> args) {
    FixtureOptions o;
    o.makePtpEngine = UsbPtpEngineFactory(std::move(s));
    o.extraArgs = std::move(args);
    return o;
  }
  // Ticks up to the first reconnection step (tick 6) and checks the camera is ready.
  void Connect() {
    f.Ticks(6);
    ASSERT_TRUE(f.out().Statuses().back().connected) << f.out().Lines().back();
  }
  // Lists what is left of unfinished transfers in the save folder, recognised by the ".usb.tmp" in
  // their names. After a completed or recovered transfer the list should be empty.
  std::vector<std::string> TempFiles() {
    std::vector<std::string> out;
    for (const auto& n : testing::ListDir(f.saveDir())) {
      if (n.find(".usb.tmp") != std::string::npos) out.push_back(n);
    }
    return out;
  }

  std::shared_ptr<sim::SimUsbCameraSource> source;
  std::shared_ptr<sim::SimSonyCamera> camera;
  BridgeFixture f;
};

TEST_F(DirectTest, ConnectsOnTheFirstReconnectionTickWithTheHandshake) {
  // Five ticks must not touch the bus at all; the sixth is the first to look for a camera.
  f.Ticks(5);
  EXPECT_EQ(source->OpenCalls(), 0);
  f.Tick();
  EXPECT_EQ(source->OpenCalls(), 1);
  auto last = f.out().Statuses().back();
  EXPECT_TRUE(last.connected);
  EXPECT_EQ(last.connection_type, "USB Direct IOKit");
  EXPECT_EQ(last.camera_brand, "Sony");
  EXPECT_EQ(last.camera_name, "ILCE-7M4");
  EXPECT_EQ(last.usb_pid, 0x0D9C);
  EXPECT_EQ(last.error, "");
  // The store mode's three property writes, with their bytes.
  auto writes = camera->PropertyWrites();
  // Later writes are allowed, so this is a lower bound. It is fatal because the lines below index
  // the first three entries.
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0].params[0], 0xD222u);
  // Property values travel low byte first: 11 00 is 0x0011. In the pc_only test the bytes 01 00
  // read back as 0x0001.
  EXPECT_EQ(writes[0].dataOut, (std::vector<std::uint8_t>{0x11, 0x00}));
  EXPECT_EQ(writes[1].params[0], 0xD220u);
  EXPECT_EQ(writes[2].params[0], 0xD25Cu);
  // Later reconnection ticks leave a held camera alone.
  f.Ticks(14);
  EXPECT_EQ(source->OpenCalls(), 1);
}

TEST_F(DirectTest, SetStoreModeWritesThePropertiesToAReadyCamera) {
  Connect();
  // The handshake has already written properties, so the command's own three writes are found from
  // this offset on.
  std::size_t before = camera->PropertyWrites().size();
  f.Command("set_store_mode|pc_only");
  auto writes = camera->PropertyWrites();
  ASSERT_EQ(writes.size(), before + 3);
  EXPECT_EQ(writes[before].params[0], 0xD222u);
  EXPECT_EQ(writes[before].dataOut, (std::vector<std::uint8_t>{0x01, 0x00}));
  EXPECT_EQ(camera->PropertyValue(0xD222), 0x0001);
  auto last = f.out().Statuses().back();
  EXPECT_EQ(last.store_mode, "pc_only");
  EXPECT_EQ(last.store_dest_val, 1u);
}

TEST_F(DirectTest, DrainsABurstOfThreeAndSavesEachShotWhole) {
  Connect();
  std::vector<std::vector<std::uint8_t>> shots = {
      PatternBytes(300000, 1), PatternBytes(70000, 2, false), PatternBytes(5000, 3)};
  camera->AddShot({"DSC00001.JPG", shots[0]});
  camera->AddShot({"DSC00002.ARW", shots[1]});
  camera->AddShot({"DSC00003.JPG", shots[2]});
  // Drops the lines from connecting, so the counts and the order checked below belong to the burst
  // alone.
  f.out().Clear();
  // One tick empties the whole buffer; the shots are not spread over one tick each.
  f.Tick();
  EXPECT_EQ(camera->PendingShots(), 0u);
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC00001.JPG")), AsString(shots[0]));
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC00002.ARW")), AsString(shots[1]));
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC00003.JPG")), AsString(shots[2]));
  EXPECT_TRUE(TempFiles().empty());

  auto downloads = f.out().Downloads();
  ASSERT_EQ(downloads.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(downloads[i].downloaded_count, i + 1);
  // Each shot's start shows the shots still waiting, the current one included.
  std::vector<std::int64_t> startPending;
  for (const auto& s : f.out().Statuses()) {
    // Progress lines repeat the same pending count, so a value is kept when it differs from the
    // one before. Three shots then give 3, 2, 1, however many progress lines were written.
    if (s.downloading && s.download_percent >= 2 && s.pending_count > 0 &&
        (startPending.empty() || startPending.back() != s.pending_count)) {
      startPending.push_back(s.pending_count);
    }
  }
  EXPECT_EQ(startPending, (std::vector<std::int64_t>{3, 2, 1}));
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.downloading);
  EXPECT_EQ(last.batch_done, 3);
  EXPECT_EQ(last.batch_total, 3);
  EXPECT_EQ(last.download_percent, 100);
  EXPECT_EQ(last.last_file, "DSC00003.JPG");
  EXPECT_EQ(last.current_file, "");
  // The saved-file line comes before the status line that counts it.
  auto lines = f.out().Lines();
  auto firstDl = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("\"downloaded\"") != std::string::npos;
  });
  // Both checks are fatal because the next line reads the entry after the match. The first rules
  // out no match, the second a match on the last line.
  ASSERT_NE(firstDl, lines.end());
  ASSERT_NE(firstDl + 1, lines.end());
  EXPECT_EQ(DecodeStatusLine(*(firstDl + 1))->downloaded_count, 1);
  std::string log = f.Log();
  EXPECT_NE(
      log.find("SCATTO RILEVATO su 0xFFFFC001: file=DSC00001.JPG fmt=0x3801 size=300000 queue=3"),
      std::string::npos);
  EXPECT_NE(log.find("SCATTO SALVATO OK: DSC00002.ARW (70000 bytes) in " + f.saveDir()),
            std::string::npos);
  // An empty buffer after the burst writes nothing more.
  std::size_t count = f.out().Count();
  // A tick that finds no shots must stay silent, or an idle camera would fill the output with
  // status lines.
  f.Tick();
  EXPECT_EQ(f.out().Count(), count);
}

TEST_F(DirectTest, NameCollisionsGetNumberedNamesAndExistingShotsStay) {
  Connect();
  base::MakeDirs(f.saveDir());
  // With both the plain name and the _2 name taken, the search has to go on to _3. A version that
  // tried one alternative would overwrite or lose a shot here.
  for (const char* n : {"DSC01234.ARW", "DSC01234_2.ARW"}) {
    // The stream is a temporary, so it closes at the end of this statement and the text is on disk
    // before the tick.
    std::ofstream(base::JoinPath(f.saveDir(), n)) << "earlier shot " << n;
  }
  auto bytes = PatternBytes(20000, 5, false);
  camera->AddShot({"DSC01234.ARW", bytes});
  f.Tick();
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC01234.ARW")),
            "earlier shot DSC01234.ARW");
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC01234_2.ARW")),
            "earlier shot DSC01234_2.ARW");
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC01234_3.ARW")), AsString(bytes));
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(f.out().Downloads()[0].file, "DSC01234_3.ARW");
}

TEST_F(DirectTest, OutsideNamesBecomePlainOrGeneratedNames) {
  Connect();
  struct Case {
    std::string cameraName;
    bool jpeg;
    std::string saved;
  };
  // Folder parts are cut off, so "../../escape.JPG" is saved as plain escape.JPG. An empty name,
  // ".." or one with a control character is replaced by a generated one. Those numbers run on
  // across extensions, from DSC00001.JPG to DSC00002.ARW, and the two named shots before them use
  // none up.
  const Case kCases[] = {
      {"DCIM/100MSDCF/DSC00042.JPG", true, "DSC00042.JPG"},
      {"../../escape.JPG", true, "escape.JPG"},
      {"", true, "DSC00001.JPG"},
      {"", false, "DSC00002.ARW"},
      {"..", true, "DSC00003.JPG"},
      {"bad\x01name.JPG", true, "DSC00004.JPG"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cameraName);
    f.out().Clear();
    auto bytes = PatternBytes(6000, 9, c.jpeg);
    camera->AddShot({c.cameraName, bytes});
    f.Tick();
    ASSERT_EQ(f.out().Downloads().size(), 1u);
    EXPECT_EQ(f.out().Downloads()[0].file, c.saved);
    EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), c.saved)), AsString(bytes));
  }
  EXPECT_FALSE(base::DirName(f.saveDir()).empty());
  struct stat st {};
  // Two levels above the save folder is where "../../escape.JPG" would land if the name were used
  // as it came. A result other than 0 from stat means nothing is there.
  EXPECT_NE(
      ::stat(base::JoinPath(base::DirName(base::DirName(f.saveDir())), "escape.JPG").c_str(), &st),
      0);
}

TEST_F(DirectTest, UnwritableFolderReportsTheErrorWritesNoSavedLineAndKeepsTheShot) {
  Connect();
  // Root writes through permission bits, so use a folder no one can create files in.
  std::string folder = "/proc/self";
  if (::geteuid() != 0) {
    folder = base::JoinPath(f.root(), "readonly");
    base::MakeDirs(folder);
    ::chmod(folder.c_str(), 0555);
  }
  f.Command("set_save_dir|" + folder);
  auto bytes = PatternBytes(9000, 4);
  camera->AddShot({"DSC00077.JPG", bytes});
  // The count of saved lines starts here and is not reset again, so the single line expected at
  // the end also proves that the first shot wrote none.
  f.out().Clear();
  f.Tick();
  EXPECT_TRUE(f.out().Downloads().empty());
  auto last = f.out().Statuses().back();
  // Compares the start of the message, since what follows the prefix depends on the folder and the
  // system.
  EXPECT_EQ(last.error.rfind("Errore scrittura cartella: ", 0), 0u) << last.error;
  EXPECT_FALSE(last.downloading);
  EXPECT_NE(f.Log().find("ERRORE salvataggio scatto: "), std::string::npos);
  // The shot left the camera; it is kept in the Desktop folder instead of being lost.
  std::string rescue = FallbackDesktopTetherDir(base::SystemUserEnv());
  EXPECT_EQ(testing::ReadFile(base::JoinPath(rescue, "DSC00077.JPG")), AsString(bytes));
  // A folder that cannot be created sends shots to the Desktop folder with a saved-file line.
  std::string blocker = base::JoinPath(f.root(), "file");
  // A plain file stands where a parent folder would be needed, so "Master" below it cannot be
  // created, not even by root. This differs from the case above, where the folder exists but
  // refuses new files.
  std::ofstream(blocker) << "x";
  f.Command("set_save_dir|" + base::JoinPath(blocker, "Master"));
  camera->AddShot({"DSC00078.JPG", bytes});
  f.Tick();
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(f.out().Downloads()[0].file, "DSC00078.JPG");
  EXPECT_EQ(testing::ReadFile(base::JoinPath(rescue, "DSC00078.JPG")), AsString(bytes));
}

TEST_F(DirectTest, PauseDropsTheCameraAndResumeReconnectsOnTheScheduledTick) {
  Connect();
  f.Command("pause");
  auto st = f.Snapshot();
  EXPECT_FALSE(st.iokitHandle);
  auto last = f.out().Statuses().back();
  EXPECT_TRUE(last.paused_for_remote);
  EXPECT_FALSE(last.connected);
  // The shot waits in the camera through the pause. It must still be there after tick 20 and be
  // fetched once the camera is held again.
  camera->AddShot({"DSC00010.JPG", PatternBytes(8000, 1)});
  f.Ticks(14);  // through tick 20: no reconnection while paused
  EXPECT_EQ(source->OpenCalls(), 1);
  EXPECT_EQ(camera->PendingShots(), 1u);
  f.Command("resume");
  EXPECT_FALSE(f.out().Statuses().back().paused_for_remote);
  EXPECT_EQ(source->OpenCalls(), 1);  // the direct path waits for the next reconnection tick
  f.Ticks(10);                        // tick 30
  EXPECT_EQ(source->OpenCalls(), 2);
  EXPECT_EQ(camera->PendingShots(), 0u);
  ASSERT_EQ(f.out().Downloads().size(), 1u);
}

TEST_F(DirectTest, RemoteApplicationPausesAndItsEndResumes) {
  Connect();  // tick 6
  // The flag has no effect by itself: the controller sees it on a tick that checks for the remote
  // application, here 7, 14 and 21. The end of the pause in turn only allows a reconnection, which
  // waits for its own tick.
  f.remoteRunning() = true;
  f.Tick();  // tick 7: the remote watch
  auto last = f.out().Statuses().back();
  EXPECT_TRUE(last.paused_for_remote);
  EXPECT_FALSE(last.connected);
  EXPECT_FALSE(f.Snapshot().iokitHandle);
  f.Ticks(7);  // tick 14: still running
  EXPECT_TRUE(f.out().Statuses().back().paused_for_remote);
  f.remoteRunning() = false;
  f.Ticks(7);  // tick 21: ended
  EXPECT_FALSE(f.out().Statuses().back().paused_for_remote);
  f.Ticks(9);  // tick 30: reconnection
  EXPECT_TRUE(f.out().Statuses().back().connected);
}

TEST_F(DirectTest, UnplugMidTransferLosesNoShotAndLeavesNoPartialFile) {
  Connect();
  auto big = PatternBytes(10u << 20, 6);
  camera->AddShot({"DSC00500.JPG", big});
  // The cable goes after 3 MiB of a 10 MiB shot, well inside the transfer.
  camera->UnplugAfterReadBytes(3u << 20);
  f.Tick();
  EXPECT_TRUE(f.out().Downloads().empty());
  // The part already received must be gone as well, under its temporary name as under the final
  // one.
  EXPECT_TRUE(testing::ListDir(f.saveDir()).empty());
  EXPECT_NE(f.Log().find("GetObject(0xFFFFC001) non riuscito: ok=false"), std::string::npos);
  f.Tick();  // the liveness check finds the handle dead
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.connected);
  EXPECT_EQ(last.usb_pid, 0);
  EXPECT_EQ(last.camera_name, "");
  EXPECT_EQ(last.camera_brand, "");
  EXPECT_NE(f.Log().find("USB diretta (libusb) disconnessa (cavo scollegato o fotocamera spenta)"),
            std::string::npos);
  // Plugged in again: reconnected on the next reconnection tick and the shot is fetched whole.
  camera->Replug();
  // Ten ticks are enough to take in a reconnection step. The shot never left the camera
  // completely, so it is still waiting there and is read again.
  f.Ticks(10);
  EXPECT_TRUE(f.out().Statuses().back().connected);
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), "DSC00500.JPG")), AsString(big));
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(DirectTest, TwoHundredShotsInBurstsNoneLostOrDuplicated) {
  Connect();
  std::set<std::string> expected;
  int n = 0;
  for (int burst = 0; burst < 5; ++burst) {
    for (int i = 0; i < 40; ++i, ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "DSC%05d.JPG", n + 1);
      // Sizes grow by one byte per shot, from 5000 to 5199, and the seed changes with them, so no
      // two shots are alike. The largest seed, 199, still fits in a byte.
      camera->AddShot(
          {name, PatternBytes(5000 + static_cast<std::size_t>(n), static_cast<std::uint8_t>(n))});
      expected.insert(name);
    }
    f.Tick();
  }
  // Extra ticks with nothing new to fetch: a shot saved a second time would show up in the folder
  // or in the count.
  f.Ticks(3);
  auto files = testing::ListDir(f.saveDir());
  // Comparing the whole folder catches more than missing shots. A numbered duplicate or a leftover
  // temporary file would also make the sets differ.
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
  auto downloads = f.out().Downloads();
  ASSERT_EQ(downloads.size(), 200u);
  for (std::size_t i = 0; i < downloads.size(); ++i)
    EXPECT_EQ(downloads[i].downloaded_count, static_cast<std::int64_t>(i + 1));
  EXPECT_EQ(camera->PendingShots(), 0u);
}

TEST_F(DirectTest, ABurstLongerThanSixtyFourSpansTicks) {
  Connect();
  for (int i = 0; i < 70; ++i)
    camera->AddShot({"", PatternBytes(5000, static_cast<std::uint8_t>(i))});
  f.Tick();
  // A tick takes at most 64 shots, so that a long burst cannot hold the work queue without end. Of
  // 70 shots 6 stay in the camera for the next tick.
  EXPECT_EQ(f.out().Downloads().size(), 64u);
  EXPECT_EQ(camera->PendingShots(), 6u);
  f.Tick();
  EXPECT_EQ(f.out().Downloads().size(), 70u);
  // The generated numbers carry on across ticks, so the 70th unnamed shot gets 70 and overwrites
  // none of the first 64.
  EXPECT_EQ(f.out().Downloads().back().file, "DSC00070.JPG");
}

class DirectPauseDuringHandshakeTest : public DirectTest {
 protected:
  DirectPauseDuringHandshakeTest() : DirectTest(Quirks()) {}
  // Static because its result is passed to the base class constructor, which runs before this
  // object exists.
  static sim::SimQuirks Quirks() {
    sim::SimQuirks q;
    q.refusePhase1 = 1;  // one 0.35 s pause inside the handshake
    return q;
  }
};

TEST_F(DirectPauseDuringHandshakeTest, APauseDuringTheHandshakeIsHonoured) {
  std::atomic<bool> paused{false};
  f.OnSleep([&](std::chrono::milliseconds) {
    // The exchange lets the first sleep send the pause and later ones pass, so the command arrives
    // once, in the middle of the handshake.
    if (!paused.exchange(true)) f.controller().HandleCommandLine("pause");
  });
  f.Ticks(6);
  // Shows that the hook did run. Without a sleep during the handshake the checks below would not
  // be about a pause at all.
  EXPECT_TRUE(paused);
  auto st = f.Snapshot();
  EXPECT_FALSE(st.iokitHandle);
  EXPECT_FALSE(st.handshakeInFlight);
  // The handshake had already claimed the camera when the pause came. It has to let go of it, or
  // the remote application could not use the port.
  EXPECT_FALSE(camera->Claimed());
  auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.connected);
  EXPECT_TRUE(last.paused_for_remote);
}

TEST(ProgressLines, ThrottledToEightyFiveMillisecondsExceptTheFirst99) {
  // Declared before the fixture, so the clock outlives the controller that reads it through the
  // reference in the lambda.
  std::atomic<std::uint64_t> now{1'000'000'000};
  FixtureOptions o;
  o.monotonicNs = [&] { return now.load(); };
  BridgeFixture f(o);
  {
    // The state is shared with the controller's threads, so it is touched only under its lock. The
    // scope ends before the calls below, which work on the same state.
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    auto& s = f.controller().State();
    s.activeTransferInFlight = true;
    s.currentPendingCount = 1;
    s.burstTotalCount = 1;
    // Sets the start of the 85 ms window, so the first step is measured from here.
    s.lastProgressEmitNs = now;
  }
  struct Step {
    std::uint64_t advanceMs;
    std::int64_t done;
    bool emits;
    std::int64_t percent;
  };
  // Times since the start are 10, 90, 100, 190, 191, 192, 193 and 393 ms. The line at 90 opens a
  // new window. At 100 the percentage becomes 20 without a line, so at 190 it is due but
  // unchanged. At 191 the 30 goes out, and at 192 the 99 follows after 1 ms. A full 100 is held at
  // 99.
  const Step kSteps[] = {
      {10, 0, false, 1},    // p = 1 at once, but within 85 ms
      {80, 10, true, 10},   // 90 ms after the start
      {10, 20, false, 20},  // changed, too soon
      {90, 20, false, 20},  // due, but unchanged
      {1, 30, true, 30},    // changed and due
      {1, 99, true, 99},    // 99 writes at once
      {1, 100, false, 99},  // later calls at 99 % or more write nothing
      {200, 100, false, 99},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.done);
    now += s.advanceMs * 1'000'000;
    std::size_t before = f.out().Count();
    f.controller().OnUSBTransferBytesProgress(s.done, 100);
    // Checks that something was written or not; the stored percentage is checked separately
    // because it moves even when no line goes out.
    EXPECT_EQ(f.out().Count() > before, s.emits);
    EXPECT_EQ(f.Snapshot().currentFilePercent, s.percent);
  }
  // No transfer in flight: nothing changes.
  {
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    f.controller().State().activeTransferInFlight = false;
  }
  // Half a second is well past the window, so throttling cannot be what keeps the percentage at
  // 99. The missing transfer is.
  now += 500'000'000;
  f.controller().OnUSBTransferBytesProgress(50, 100);
  EXPECT_EQ(f.Snapshot().currentFilePercent, 99);
}

}  // namespace
}  // namespace bridge
