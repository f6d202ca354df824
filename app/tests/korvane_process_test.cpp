// Starts the real korvane program with a private HOME and no display.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class KorvaneProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/proc.XXXXXX";
    root_ = mkdtemp(tmpl.data());
    home_ = root_ + "/home";
    base::MakeDirs(home_);
    base::MakeDirs(root_ + "/bin");
    // A stand-in for xdg-open that records the address it was given.
    std::ofstream(root_ + "/bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << root_ << "/opened\n";
    chmod((root_ + "/bin/xdg-open").c_str(), 0755);
    // camera-bridge stays off the machine's USB: a stand-in that waits for its input to close.
    std::ofstream(root_ + "/bin/camera-bridge") << "#!/bin/sh\nexec cat > /dev/null\n";
    chmod((root_ + "/bin/camera-bridge").c_str(), 0755);
  }

  pid_t Start() {
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home_.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("DISPLAY");
      setenv("TG_CAMERA_BRIDGE", (root_ + "/bin/camera-bridge").c_str(), 1);
      setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
      execl(KORVANE_BIN, KORVANE_BIN, static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  // The port from the address the program asked the browser to open.
  int WaitForPort() {
    for (int i = 0; i < 400; ++i) {
      std::string opened = Slurp(root_ + "/opened");
      if (!opened.empty() && opened.back() == '\n') {
        return std::stoi(opened.substr(opened.rfind(':') + 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::string root_, home_;
};

TEST_F(KorvaneProcess, StartsServesAndEndsOnSigterm) {
  pid_t pid = Start();
  ASSERT_GT(pid, 0);
  const int port = WaitForPort();
  ASSERT_GT(port, 0);

  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/api/ping");
  ASSERT_TRUE(r);
  EXPECT_EQ(
      r->body,
      R"({"app":"korvane","app_version":"1.0.0","ok":true,"platform":"linux","version":"1.0.0"})");
  r = c.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("<html"), std::string::npos);

  const std::string data = home_ + "/.config/Korvane";
  const std::string config = Slurp(data + "/config_tethering.json");
  auto parsed = base::ParseJson(config);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["cartella_remote"], home_ + "/Desktop/Scatti_Tethering");
  EXPECT_EQ(parsed->size(), 21u);
  EXPECT_NE(config.back(), '\n');
  struct stat st {};
  EXPECT_EQ(stat((home_ + "/Desktop/Scatti_Tethering").c_str(), &st), 0);

  const std::string log = Slurp(data + "/tethering_mac.log");
  ASSERT_GT(log.size(), 22u);
  EXPECT_EQ(log[0], '[');
  EXPECT_EQ(log.substr(20, 2), "] ");
  EXPECT_NE(log.find("] Fallback browser avviato dopo errore Cocoa/WebKit: "), std::string::npos);

  int status = Stop(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KorvaneProcess, VersionAndClassicExitAtOnce) {
  auto out = base::RunAndCapture({KORVANE_BIN, "-psn_0_1", "--version"}, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->out, "Korvane by Ostrana v1.0.0\n");
  out = base::RunAndCapture({KORVANE_BIN, "word", "--CLASSIC"}, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->out, "");
}

TEST_F(KorvaneProcess, ASecondKorvaneTakesAnotherPort) {
  pid_t first = Start();
  const int port1 = WaitForPort();
  ASSERT_GT(port1, 0);
  std::remove((root_ + "/opened").c_str());
  pid_t second = Start();
  const int port2 = WaitForPort();
  EXPECT_NE(port2, 0);
  EXPECT_NE(port1, port2);
  EXPECT_EQ(WEXITSTATUS(Stop(second)), 0);
  EXPECT_EQ(WEXITSTATUS(Stop(first)), 0);
}

}  // namespace
