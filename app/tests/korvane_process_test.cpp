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
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/shutdown_deadline.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "engine/jpeg_encode.h"
#include "engine/tests/image_fixtures.h"

namespace {

// A file that can't be opened gives an empty string, the same as an empty file. The polling loops
// rely on this: they call it repeatedly on files the program has not created yet.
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
    // mkdtemp writes the final name over the XXXXXX in place, so it needs the string's own
    // writable buffer.
    root_ = mkdtemp(tmpl.data());
    home_ = root_ + "/home";
    base::MakeDirs(home_);
    base::MakeDirs(root_ + "/bin");
    // A stand-in for xdg-open that records the address it was given, and the data folder the
    // program hands to the programs it starts.
    std::ofstream(root_ + "/bin/xdg-open")
        << "#!/bin/sh\nprintf '%s\\n' \"$KORVANE_RUN_DATA_DIR\" >> " << root_
        << "/handed\nprintf '%s\\n' \"$1\" >> " << root_ << "/opened\n";
    // The temporary stream closes at the end of its statement, so the script is complete before it
    // is made executable.
    chmod((root_ + "/bin/xdg-open").c_str(), 0755);
    // camera-bridge stays off the machine's USB: a stand-in that waits for its input to close.
    std::ofstream(root_ + "/bin/camera-bridge") << "#!/bin/sh\nexec cat > /dev/null\n";
    chmod((root_ + "/bin/camera-bridge").c_str(), 0755);
  }

  // Returns the child's pid without waiting for the program to be ready, or -1 when fork fails.
  // Callers follow it with WaitForPort.
  pid_t Start(const std::vector<std::pair<std::string, std::string>>& extraEnv = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      // Set before the fixture's own variables, so an extra HOME or PATH would be overwritten by
      // the private ones below.
      for (const auto& [name, value] : extraEnv) setenv(name.c_str(), value.c_str(), 1);
      setenv("HOME", home_.c_str(), 1);
      // Left set, this could move the settings out of home_/.config, where the tests look for
      // them.
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("DISPLAY");
      setenv("TG_CAMERA_BRIDGE", (root_ + "/bin/camera-bridge").c_str(), 1);
      setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
      if (!freopen((root_ + "/stderr").c_str(), "a", stderr)) _exit(126);
      execl(KORVANE_BIN, KORVANE_BIN, static_cast<char*>(nullptr));
      // Reached only if execl failed. _exit skips the exit handlers and buffered output the child
      // inherited from the test process.
      _exit(127);
    }
    return pid;
  }

  // The port from the address the program asked the browser to open.
  int WaitForPort() {
    // Up to 400 tries 50 ms apart, about 20 seconds; 0 means no address appeared.
    for (int i = 0; i < 400; ++i) {
      std::string opened = Slurp(root_ + "/opened");
      // The closing newline shows the line was fully written, so a port cut short is never parsed.
      if (!opened.empty() && opened.back() == '\n') {
        return std::stoi(opened.substr(opened.rfind(':') + 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // Blocks until the program has ended, and returns the raw wait status, to be read with WIFEXITED
  // and WEXITSTATUS.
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
  // The script writes "handed" before "opened", so this file is ready once WaitForPort has
  // returned. The exact match also means the opener ran just once.
  EXPECT_EQ(Slurp(root_ + "/handed"), data + "\n") << "the camera bridge takes the same folder";
  const std::string config = Slurp(data + "/config_tethering.json");
  auto parsed = base::ParseJson(config);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["cartella_remote"], home_ + "/Desktop/Scatti_Tethering");
  EXPECT_EQ(parsed->size(), 21u);
  EXPECT_NE(config.back(), '\n');
  struct stat st {};
  EXPECT_EQ(stat((home_ + "/Desktop/Scatti_Tethering").c_str(), &st), 0);

  // The browser's answer is logged before the start-up line is printed.
  for (int i = 0; i < 200 && Slurp(root_ + "/stderr").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string log = Slurp(data + "/tethering_mac.log");
  // A log line starts with "[", nineteen characters and "] ", which puts the closing bracket at
  // index 20 and the text at 22.
  ASSERT_GT(log.size(), 22u);
  EXPECT_EQ(log[0], '[');
  EXPECT_EQ(log.substr(20, 2), "] ");
  EXPECT_NE(log.find("] Finestra GTK/WebKitGTK non disponibile: "), std::string::npos) << log;
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_NE(log.find("] Pagina aperta nel browser predefinito: " + address), std::string::npos)
      << log;
  // A terminal start says where the page is, in one line.
  EXPECT_EQ(Slurp(root_ + "/stderr"), "Korvane: pagina su " + address +
                                          ", aperta nel browser (finestra non disponibile: "
                                          "display non disponibile)\n");

  int status = Stop(pid);
  // A process killed by SIGTERM itself would fail here; the program has to catch the signal and
  // exit normally.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KorvaneProcess, VersionAndClassicExitAtOnce) {
  auto out = base::RunAndCapture({KORVANE_BIN, "-psn_0_1", "--version"}, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->out, "Korvane by Ostrana v1.0.0\n");
  // The flag is recognised in capitals and after an unrelated word, and the run prints nothing on
  // standard output.
  out = base::RunAndCapture({KORVANE_BIN, "word", "--CLASSIC"}, false);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->status, 0);
  EXPECT_EQ(out->out, "");
}

// A desktop with no browser configured: the program keeps serving and says, in the log and on
// the terminal, that the page must be opened by hand, and where.
TEST_F(KorvaneProcess, ABrowserThatCannotOpenIsReportedWithTheAddress) {
  // Replaces the script from SetUp and must come before Start. Rewriting an existing file keeps
  // its mode, so no second chmod is needed. It still records the address before failing, because
  // WaitForPort depends on that.
  std::ofstream(root_ + "/bin/xdg-open")
      << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << root_ << "/opened\n"
      << "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  const pid_t pid = Start();
  ASSERT_GT(pid, 0);
  const int port = WaitForPort();
  ASSERT_GT(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string want = "Korvane: pagina su " + address +
                           "; il browser non si è aperto (xdg-open: no method available for "
                           "opening '" + address + "'): aprila a mano\n";
  for (int i = 0; i < 200 && Slurp(root_ + "/stderr").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(Slurp(root_ + "/stderr"), want);
  const std::string log = Slurp(home_ + "/.config/Korvane/tethering_mac.log");
  EXPECT_NE(log.find("Browser non avviato (xdg-open: no method available"), std::string::npos)
      << log;
  EXPECT_NE(log.find("aprire a mano " + address), std::string::npos) << log;
  // The success line must be absent, so a failed opener is not logged as both outcomes.
  EXPECT_EQ(log.find("Pagina aperta nel browser"), std::string::npos) << log;
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/api/ping");
  ASSERT_TRUE(r) << "the program still serves its page";
  EXPECT_EQ(WEXITSTATUS(Stop(pid)), 0);
}

// Asking for help starts nothing: no port, no browser, no folders, no settings.
TEST_F(KorvaneProcess, HelpPrintsUsageAndCreatesNothing) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    // Start passes no arguments and captures stderr, while this run needs a flag and standard
    // output.
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home_.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("DISPLAY");
      setenv("PATH", (root_ + "/bin:/usr/bin:/bin").c_str(), 1);
      const std::string out = root_ + "/usage.txt";
      // Mode "w" empties the file, so the second flag is not judged on the first one's text.
      if (!freopen(out.c_str(), "w", stdout)) _exit(126);
      execl(KORVANE_BIN, KORVANE_BIN, flag, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string usage = Slurp(root_ + "/usage.txt");
    EXPECT_TRUE(base::StartsWith(usage, "Uso: korvane")) << usage;
    EXPECT_NE(usage.find("--self-test"), std::string::npos);
    EXPECT_EQ(Slurp(root_ + "/opened"), "");
    struct stat st {};
    EXPECT_NE(stat((home_ + "/.config").c_str(), &st), 0) << "settings were created";
    EXPECT_NE(stat((home_ + "/Desktop").c_str(), &st), 0) << "the Master folder was created";
  }
}

TEST_F(KorvaneProcess, ASecondKorvaneTakesAnotherPort) {
  pid_t first = Start();
  const int port1 = WaitForPort();
  ASSERT_GT(port1, 0);
  // Without this, the second WaitForPort would find the first program's line at once and return
  // port1 again.
  std::remove((root_ + "/opened").c_str());
  pid_t second = Start();
  const int port2 = WaitForPort();
  // A timeout gives 0, which would also differ from port1, so it is ruled out separately.
  EXPECT_NE(port2, 0);
  EXPECT_NE(port1, port2);
  EXPECT_EQ(WEXITSTATUS(Stop(second)), 0);
  EXPECT_EQ(WEXITSTATUS(Stop(first)), 0);
}

// An export stuck in a system call (a stalled share) must not keep the program alive after a
// quit: the shut-down deadline ends it, with a failure status and a log line naming the job.
TEST_F(KorvaneProcess, AQuitWithAnExportStuckInAReadEndsAtTheDeadline) {
  const std::string data = home_ + "/.config/Korvane";
  const std::string master = root_ + "/Master";
  ASSERT_TRUE(base::MakeDirs(data));
  ASSERT_TRUE(base::MakeDirs(master));
  base::Json config = base::Json::object();
  config["cartella_remote"] = master;
  config["cartella_2000"] = root_ + "/2000";
  config["cartella_provini"] = root_ + "/prov";
  config["migrated_mac_direct_v119"] = true;
  // Written before the start, so the program finds its folders already pointing inside root_.
  std::ofstream(data + "/config_tethering.json") << base::WriteJson(config);
  auto jpeg = engine::encodeJpeg(engine::testing::MakePattern(320, 240), 90);
  ASSERT_TRUE(jpeg.ok());
  std::ofstream(master + "/stuck.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));

  const std::string trigger = root_ + "/stall";
  // Options already set are kept and joined with a colon: "a=1" becomes
  // "a=1:verify_asan_link_order=0".
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  // The preloaded library comes before the sanitizer runtime.
  asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
  const pid_t pid = Start({{"LD_PRELOAD", KORVANE_STUCK_OPEN_LIB},
                           {"ASAN_OPTIONS", asan},
                           {"KORVANE_TEST_STUCK_NAME", "stuck.jpg"},
                           {"KORVANE_TEST_STUCK_TRIGGER", trigger}});
  ASSERT_GT(pid, 0);
  const int port = WaitForPort();
  ASSERT_GT(port, 0);
  httplib::Client c("127.0.0.1", port);
  bool listed = false;
  for (int i = 0; i < 400 && !listed; ++i) {
    auto r = c.Get("/api/state");
    // The trigger file doesn't exist yet, so the photo can still be opened normally while the
    // program lists it.
    listed = r && r->body.find("stuck.jpg") != std::string::npos;
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listed);

  // From now on, opening the photo never returns: the export's read of it hangs.
  std::ofstream(trigger) << "1";
  // The reply arrives although the export is about to hang, so the request doesn't wait for the
  // job to finish.
  auto started = c.Post("/api/export/jpeg2000", R"({"files":["stuck.jpg"]})", "application/json");
  ASSERT_TRUE(started);
  EXPECT_NE(started->body.find(R"("ok":true)"), std::string::npos) << started->body;
  struct stat st {};
  // The quit must come after the export is really stuck; sent earlier, it could end the program
  // without testing the deadline.
  for (int i = 0; i < 400 && stat((trigger + ".hit").c_str(), &st) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(stat((trigger + ".hit").c_str(), &st), 0) << "the export never reached the photo";

  // Stop is not used here, because its waitpid would block for ever if the deadline failed.
  kill(pid, SIGTERM);
  int status = 0;
  pid_t ended = 0;
  // Far beyond the deadline: without it the program would wait for the export for ever.
  const int tries = 3 * static_cast<int>(std::chrono::milliseconds(app::kShutdownGrace).count() / 50);
  // The tries add up to three times the grace period: a grace of 1000 ms would give 60 tries of 50
  // ms, or 3 seconds.
  for (int i = 0; i < tries && ended == 0; ++i) {
    // With WNOHANG the result is 0 while the program still runs and its pid once it has ended.
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The stuck program is killed and reaped before FAIL, which returns from the test at once.
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the program did not end after the quit";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  const std::string log = Slurp(data + "/tethering_mac.log");
  EXPECT_NE(log.find("Chiusura forzata"), std::string::npos) << log;
  // "0/1" says that none of the one requested photo was finished when the program was ended.
  EXPECT_NE(log.find("esportazione JPEG 2000px 0/1"), std::string::npos) << log;
}

}  // namespace
