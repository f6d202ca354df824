// The road of a shot across both programs: camera-bridge-sim saves a shot from its simulated
// Sony body into the Master folder; the session core books it, renames it by the capture
// naming pattern and lists it, and the download progress reaches the camera status record.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "session/app_state.h"
#include "session/bridge_manager.h"
#include "session/camera_status.h"
#include "tests/road_support.h"

namespace {

using namespace std::chrono_literals;

using road::Eventually;

TEST(CameraRoad, ShotIsSavedBookedRenamedListedWithLiveProgress) {
  std::string tmpl =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/road.XXXXXX";
  const std::string root = mkdtemp(tmpl.data());
  const std::string inbox = root + "/inbox";
  const std::string master = root + "/Gara/Master";
  ASSERT_TRUE(base::MakeDirs(inbox));
  ASSERT_TRUE(base::MakeDirs(master));

  // camera-bridge as Korvane starts it, with the simulator's inbox and a slow pipe so the
  // transfer reports progress.
  const std::string wrapper = root + "/camera-bridge";
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << CAMERA_BRIDGE_SIM << "' --inbox '" << inbox
                         << "' --sim-rate 4000000 \"$@\"\n";
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  setenv(session::kCameraBridgeEnv, wrapper.c_str(), 1);

  // Declared before the state: its camera-bridge reader may push progress until the state ends.
  std::mutex m;
  std::vector<session::SonyStatus> pushed;
  auto state = session::NewAppState(root + "/data", "");
  ASSERT_EQ(state->sonyDirect->binPath(), wrapper);
  {
    std::unique_lock lock(state->mu);
    state->config.cartellaRemote = master;
    state->config.nextCapturePattern = "{session}_{seq4}";
    state->config.nextCaptureSeq = 1;
  }
  std::stop_source stop;
  state->UpdateSonyStatusBackground();
  state->ScanAndUpdate(true);
  state->StartBackgroundWatchers(stop.get_token());
  state->installCallbacks({nullptr,
                           [&](const session::SonyStatus& s) {
                             std::lock_guard l(m);
                             pushed.push_back(s);
                           },
                           nullptr});

  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(state->mu);
    return state->sonyStatus.connected;
  })) << "camera-bridge-sim never connected";
  {
    std::shared_lock lock(state->mu);
    EXPECT_EQ(state->sonyStatus.statusLabel, "SONY TETHER USB ONLINE");
    EXPECT_TRUE(state->sonyStatus.directRunning);
  }

  // A 6 MB shot appears on the body.
  ASSERT_TRUE(road::DropShot(inbox, "DSC00001.JPG", road::ShotBytes(6'000'000)));

  const std::string renamed = "Gara_0001.JPG";
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(state->mu);
    return std::find(state->immagini.begin(), state->immagini.end(), renamed) !=
           state->immagini.end();
  })) << "the shot never reached the photo list";
  {
    std::shared_lock lock(state->mu);
    EXPECT_EQ(state->directDlTotal, 1);
    EXPECT_EQ(state->directLastFile, renamed);
    EXPECT_EQ(state->config.nextCaptureSeq, 2);
  }
  struct stat st {};
  ASSERT_EQ(stat((master + "/" + renamed).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 6'000'000);
  EXPECT_NE(stat((master + "/DSC00001.JPG").c_str(), &st), 0);

  // Live progress reached the record while the transfer ran.
  {
    std::lock_guard l(m);
    const bool sawTransfer = std::any_of(pushed.begin(), pushed.end(), [](const auto& s) {
      return s.downloading && s.currentFile == "DSC00001.JPG" && s.downloadPercent > 0;
    });
    EXPECT_TRUE(sawTransfer) << pushed.size() << " progress pushes";
  }

  stop.request_stop();
  const pid_t pid = state->sonyDirect->ChildPid();
  state->StopCameraBridge();
  EXPECT_EQ(state->sonyDirect->ChildPid(), -1);
  if (pid > 0) {
    EXPECT_TRUE(Eventually(
        [&] { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }, 5s));
  }
  unsetenv(session::kCameraBridgeEnv);
}

}  // namespace
