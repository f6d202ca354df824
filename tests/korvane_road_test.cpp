// The road of a shot through both programs as they ship: korvane starts camera-bridge (here the
// simulator, through TG_CAMERA_BRIDGE) with the arguments of its settings; a shot on the body is
// saved into the Master folder, booked and renamed by the capture naming pattern, and the
// sequence moves on in the settings file.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/paths.h"
#include "tests/road_support.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using road::Eventually;

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

TEST(KorvaneRoad, ShotThroughBothProgramsIsSavedAndRenamed) {
  std::string tmpl = std::string(std::getenv("TMPDIR")) + "/kroad.XXXXXX";
  const std::string root = mkdtemp(tmpl.data());
  const std::string home = root + "/home";
  const std::string data = home + "/.config/Korvane";
  const std::string inbox = root + "/inbox";
  const std::string master = root + "/Gara/Master";
  ASSERT_TRUE(base::MakeDirs(data));
  ASSERT_TRUE(base::MakeDirs(inbox));
  ASSERT_TRUE(base::MakeDirs(master));

  base::Json config = base::Json::object();
  config["cartella_remote"] = master;
  config["next_capture_pattern"] = "{session}_{seq4}";
  config["next_capture_seq"] = 1;
  config["direct_tether_enabled"] = true;
  config["direct_store_mode"] = "pc_only";
  config["migrated_mac_direct_v119"] = true;
  std::ofstream(data + "/config_tethering.json") << base::WriteJson(config);

  // The simulator behind a wrapper that records the arguments korvane passes.
  const std::string wrapper = root + "/camera-bridge";
  std::ofstream(wrapper) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << root << "/args'\nexec '"
                         << CAMERA_BRIDGE_SIM << "' --inbox '" << inbox << "' \"$@\"\n";
  ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
  base::MakeDirs(root + "/bin");
  std::ofstream(root + "/bin/xdg-open") << "#!/bin/sh\nexit 0\n";
  chmod((root + "/bin/xdg-open").c_str(), 0755);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("DISPLAY");
    setenv("TG_CAMERA_BRIDGE", wrapper.c_str(), 1);
    setenv("PATH", (root + "/bin:/usr/bin:/bin").c_str(), 1);
    execl(KORVANE_BIN, KORVANE_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }

  ASSERT_TRUE(Eventually([&] { return !Slurp(root + "/args").empty(); }))
      << "korvane never started camera-bridge";
  EXPECT_EQ(Slurp(root + "/args"), "--store-mode\npc_only\n--save-dir\n" + master + "\n");

  const std::string bytes = road::ShotBytes(2'000'000);
  ASSERT_TRUE(road::DropShot(inbox, "DSC00001.JPG", bytes));

  const std::string renamed = master + "/Gara_0001.JPG";
  EXPECT_TRUE(Eventually([&] {
    auto saved = base::ParseJson(Slurp(data + "/config_tethering.json"));
    return Exists(renamed) && saved && (*saved)["next_capture_seq"] == 2;
  })) << "the shot was never saved, renamed and booked";
  EXPECT_EQ(Slurp(renamed), bytes);
  EXPECT_FALSE(Exists(master + "/DSC00001.JPG"));

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
