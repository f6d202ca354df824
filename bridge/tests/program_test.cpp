// The camera-bridge program as Korvane runs it: arguments, commands on standard input, report
// lines on standard output, exit status. This machine has no camera.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "bridge/protocol.h"

namespace bridge {
namespace {

// Finds the bridge program from the location of the running test binary, so the working directory
// does not matter. A test at /b/tests/t gives /b/tests/../camera-bridge. Returns an empty string
// when the link cannot be read.
std::string ProgramPath() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte of the buffer is kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return base::JoinPath(base::DirName(buf), "../camera-bridge");
}

// A status of -1 means the program did not start or did not exit normally, for example when a
// signal ended it.
struct RunResult {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs the program once with `input` on its standard input and collects its output lines. Output
// is read only after the whole input is written and the optional wait is over, so input and output
// must stay small enough for the pipes; otherwise both sides could block.
RunResult RunBridge(const std::vector<std::string>& args, const std::string& input,
                    std::chrono::milliseconds runFor = std::chrono::milliseconds(0)) {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  base::SpawnOptions o;
  o.pipeStdin = true;
  o.pipeStdout = true;
  auto child = base::Spawn(argv, o);
  RunResult r;
  if (!child.ok()) return r;
  std::string_view rest = input;
  while (!rest.empty()) {
    ssize_t n = ::write(child->stdinFd, rest.data(), rest.size());
    if (n <= 0) break;
    // A write to a pipe may take just part of the data, so the loop goes on from the first
    // unwritten byte.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Lets the poll loop and the camera search run a while before the input ends.
  if (runFor.count() > 0) std::this_thread::sleep_for(runFor);
  // Closing this end is what tells the program that its input is over. It has to come before the
  // read loop, which ends when the program's side of the output pipe closes.
  base::CloseFd(child->stdinFd);
  std::string out;
  char buf[4096];
  ssize_t n;
  // Reading to the end comes before waitpid: a child blocked on a full output pipe would never
  // exit.
  while ((n = ::read(child->stdoutFd, buf, sizeof buf)) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  base::CloseFd(child->stdoutFd);
  int ws = 0;
  ::waitpid(child->pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
  // The text after the final line feed splits off as an empty piece and is dropped here. Blank
  // lines from the program would vanish too, so line counts in these tests cover non-empty lines.
  for (auto& l : base::Split(out, '\n')) {
    if (!l.empty()) r.lines.push_back(l);
  }
  return r;
}

// Creates the directory if needed and does not empty it afterwards, so each test uses its own
// name.
std::string TempDir(const std::string& name) {
  const char* t = std::getenv("TMPDIR");
  std::string dir = base::JoinPath(t ? t : "/tmp", name);
  base::MakeDirs(dir);
  return dir;
}

TEST(CameraBridgeProgram, StatusAndStoreModeGiveThreeStatusLinesAndExitZero) {
  // Only the parent directory is made here. The stat at the end of the test therefore shows that
  // the program created DIR itself.
  std::string dir = base::JoinPath(TempDir("prog1"), "DIR");
  RunResult r = RunBridge({"--save-dir", dir}, "status\nset_store_mode|pc_only\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 3u);
  static const char* kKeys[] = {
      "type",          "sdk_ready",     "adapter_loaded", "connected",        "paused_for_remote",
      "camera_brand",  "camera_name",   "camera_model",   "connection_type",  "usb_pid",
      "save_dir",      "store_mode",    "store_dest_val", "store_dest_label", "downloaded_count",
      "last_file",     "downloading",   "pending_count",  "batch_done",       "batch_total",
      "batch_skipped", "skipped_files", "current_file",   "download_percent", "error"};
  for (const auto& line : r.lines) {
    SCOPED_TRACE(line);
    auto j = base::ParseJson(line);
    ASSERT_TRUE(j && j->is_object());
    // The size is asserted first so that kKeys[i] stays within its 25 entries. The keys are not in
    // alphabetical order, so the parsed object has to keep the order of the line.
    ASSERT_EQ(j->size(), 25u);
    std::size_t i = 0;
    for (auto it = j->begin(); it != j->end(); ++it, ++i) EXPECT_EQ(it.key(), kKeys[i]);
    auto m = DecodeStatusLine(line);
    EXPECT_FALSE(m->connected);
    EXPECT_EQ(m->camera_brand, "");
    EXPECT_EQ(m->connection_type, "USB");
    EXPECT_EQ(m->save_dir, dir);
    EXPECT_FALSE(m->downloading);
    EXPECT_EQ(m->download_percent, 0);
  }
  // The three lines are the one at start, the answer to status and the answer to set_store_mode,
  // so the new mode shows in the last.
  auto last = DecodeStatusLine(r.lines[2]);
  EXPECT_EQ(last->store_mode, "pc_only");
  EXPECT_EQ(last->store_dest_val, 1u);
  EXPECT_EQ(last->store_dest_label, "Solo PC");
  struct stat st {};
  EXPECT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(CameraBridgeProgram, NoArgumentsUsesTheDesktopFallbackAndLogs) {
  // Empty input ends at once, which leaves just the status line sent at start.
  RunResult r = RunBridge({}, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  auto m = DecodeStatusLine(r.lines[0]);
  std::string want =
      base::JoinPath(base::JoinPath(std::getenv("HOME"), "Desktop"), "Scatti_Tethering");
  EXPECT_EQ(m->save_dir, want);
  EXPECT_EQ(m->store_mode, "pc_and_card");
  EXPECT_EQ(m->store_dest_val, 3u);
  EXPECT_EQ(m->store_dest_label, "PC + Scheda SD");
  struct stat st {};
  EXPECT_EQ(::stat(want.c_str(), &st), 0);
  std::ifstream log(base::JoinPath(base::JoinPath(std::getenv("XDG_CONFIG_HOME"), "Korvane"),
                                   "camera_bridge.log"));
  std::stringstream ss;
  ss << log.rdbuf();
  EXPECT_NE(ss.str().find("] Avvio CameraBridgeController v1.20 (USB diretto libusb + libgphoto2) arch="),
            std::string::npos);
  // The log is searched for fragments, not compared whole, because it may hold other lines and the
  // first fragment is followed by a varying architecture.
  EXPECT_NE(ss.str().find(" saveDir=" + want + " storeMode=pc_and_card\n"), std::string::npos);
}

TEST(CameraBridgeProgram, CommandsAnswerOnlyWithStatusLinesAndQuitEndsIt) {
  std::string dir = TempDir("prog3");
  std::string other = base::JoinPath(dir, "other dir");
  // "bogus", the blank line and " Status" give no answer, the last because command names are
  // case-sensitive even after trimming.
  RunResult r = RunBridge({"--save-dir", dir, "--store-mode", "pc_only"},
                          "bogus\n\n Status\ncheck_now\npause\nresume\nset_save_dir|\n"
                          "set_save_dir|  " +
                              other + "  \nquit\nstatus\n");
  EXPECT_EQ(r.status, 0);
  // start, check_now, pause, resume, set_save_dir (empty), set_save_dir; nothing after quit.
  ASSERT_EQ(r.lines.size(), 6u);
  EXPECT_EQ(DecodeStatusLine(r.lines[0])->store_mode, "pc_only");
  EXPECT_TRUE(DecodeStatusLine(r.lines[2])->paused_for_remote);
  EXPECT_FALSE(DecodeStatusLine(r.lines[3])->paused_for_remote);
  // An empty path still gets a status line but leaves the folder as it was.
  EXPECT_EQ(DecodeStatusLine(r.lines[4])->save_dir, dir);
  // The spaces around the path are trimmed, while the one inside "other dir" stays.
  EXPECT_EQ(DecodeStatusLine(r.lines[5])->save_dir, other);
  struct stat st {};
  EXPECT_EQ(::stat(other.c_str(), &st), 0);
}

TEST(CameraBridgeProgram, RunsWithoutACameraAndReportsNone) {
  // Long enough for two reconnection attempts (USB layer and camera search).
  RunResult r =
      RunBridge({"--save-dir", TempDir("prog5")}, "status\n", std::chrono::milliseconds(2500));
  EXPECT_EQ(r.status, 0);
  // At least two lines, for the start and for status; the polling may add more during the 2.5
  // seconds, so no exact count is expected.
  ASSERT_GE(r.lines.size(), 2u);
  for (const auto& l : r.lines) {
    auto m = DecodeStatusLine(l);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->connected);
    EXPECT_EQ(m->camera_brand, "");
    EXPECT_EQ(m->usb_pid, 0);
  }
}

TEST(CameraBridgeProgram, InputWithoutFinalLineFeedStillCounts) {
  RunResult r = RunBridge({"--save-dir", TempDir("prog4")}, "status");
  EXPECT_EQ(r.status, 0);
  // One line comes from the start, the other answers the "status" left unterminated at the end of
  // input.
  EXPECT_EQ(r.lines.size(), 2u);
}

}  // namespace
}  // namespace bridge
