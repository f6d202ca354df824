// camera-bridge-sim end to end: the real controller, drain, saving and PTP code against the
// simulated Sony body, driven through standard input, the inbox and the report lines.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "bridge/saving.h"
#include "bridge/tests/scripted_pipes.h"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Takes the directory two levels above the test binary, where the programs are looked up: a test
// at /b/tests/t gives /b. readlink writes no terminating zero, so one byte of the buffer is held
// back for it. An empty string means the link couldn't be read.
std::string BuildDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = 0;
  return base::DirName(base::DirName(buf));
}

// Empties only the named folder itself, so "sim_main/save" and "sim_main/inbox" can be created one
// after the other without the second wiping the first.
std::string FreshDir(const std::string& name) {
  const char* t = std::getenv("TMPDIR");
  const fs::path dir = fs::path(t ? t : "/tmp") / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sets the JPEG start marker FF D8 over the pattern. `n` must be at least 2.
Bytes JpegBytes(std::size_t n, std::uint8_t seed) {
  Bytes b = testing::Pattern(n, seed);
  b[0] = 0xFF;
  b[1] = 0xD8;
  return b;
}

// The program with its report lines collected by a reader thread.
class SimBridge {
 public:
  SimBridge(const std::string& saveDir, const std::string& inbox,
            std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {base::JoinPath(BuildDir(), "camera-bridge-sim"), "--inbox",
                                     inbox, "--save-dir", saveDir};
    argv.insert(argv.end(), extra.begin(), extra.end());
    base::SpawnOptions o;
    o.pipeStdin = o.pipeStdout = true;
    auto child = base::Spawn(argv, o);
    // `child_` stays at its default, which Started() reports as false. The reader starts only
    // after `child_` is set, since it reads from that descriptor.
    if (!child.ok()) return;
    child_ = *child;
    reader_ = std::thread([this] { ReadLines(); });
  }
  // The order matters. The reader keeps emptying the output while waitpid blocks, otherwise a
  // program with much to say could stall on a full pipe and never exit. Its exit ends the reader's
  // loop, and only after the join may the output descriptor be closed.
  ~SimBridge() {
    Send("quit");
    base::CloseFd(child_.stdinFd);
    int ws = 0;
    if (child_.pid > 0) ::waitpid(child_.pid, &ws, 0);
    if (reader_.joinable()) reader_.join();
    base::CloseFd(child_.stdoutFd);
  }
  bool Started() const { return child_.pid > 0; }

  void Send(const std::string& line) {
    const std::string l = line + "\n";
    // The negated result only silences the unused-result warning. A program that has already gone
    // shows up as a failed wait, not here.
    if (child_.stdinFd >= 0) (void)!::write(child_.stdinFd, l.data(), l.size());
  }
  // Drops a file into the inbox the way the inbox expects: a hidden name, then a rename.
  static void Drop(const std::string& inbox, const std::string& name, const Bytes& bytes) {
    const fs::path hidden = fs::path(inbox) / ("." + name);
    WriteFile(hidden, bytes);
    fs::rename(hidden, fs::path(inbox) / name);
  }

  // Waits until a line after `from` satisfies `pred`; returns its index or -1 (hang guard only).
  int WaitFor(std::size_t from, const std::function<bool(const base::Json&)>& pred) {
    std::unique_lock lock(mu_);
    int found = -1;
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      // Scans again from `from` on each wake-up, and the line at `from` itself counts, so pass the
      // index plus one to skip a line already seen. `pred` runs with `mu_` held and must not call
      // Count(), Lines() or Ended(), which take the same lock. When the program has ended and no
      // line fits, the wait stops at once with -1.
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (pred(lines_[i])) {
          found = static_cast<int>(i);
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  std::vector<base::Json> Lines() {
    std::lock_guard lock(mu_);
    // Hands out a copy, so a test can index it while the reader goes on adding lines. Lines are
    // only appended, so an index from WaitFor stays valid in later copies.
    return lines_;
  }
  bool Ended() {
    std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  void ReadLines() {
    std::string buf;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(child_.stdoutFd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      // A read may end in the middle of a line: "a\nb" stores a and keeps b in `buf` until its
      // newline arrives.
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto j = base::ParseJson(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        std::lock_guard lock(mu_);
        // Text that isn't JSON still takes a slot, so indexes match the program's output lines.
        lines_.push_back(j ? *j : base::Json());
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mu_);
    // Wakes waiting tests, which would otherwise sit out the full 60 seconds after the program's
    // end.
    ended_ = true;
    cv_.notify_all();
  }

  base::ChildProcess child_;
  std::thread reader_;
  std::mutex mu_;  // guards lines_ and ended_
  std::condition_variable cv_;
  std::vector<base::Json> lines_;
  bool ended_ = false;
};

bool IsStatus(const base::Json& j) {
  return j.value("type", "") == "status";
}
bool Connected(const base::Json& j) {
  return IsStatus(j) && j.value("connected", false);
}
std::function<bool(const base::Json&)> SavedAs(const std::string& name) {
  // Copies the name, because the predicate may outlive the argument it was made from.
  return [name](const base::Json& j) {
    return j.value("type", "") == "downloaded" && j.value("file", "") == name;
  };
}
std::function<bool(const base::Json&)> DownloadedCount(std::int64_t n) {
  return [n](const base::Json& j) {
    // "At least" and not "equal", since several saves may pass between two status lines. A line
    // without the downloading field counts as still busy and doesn't match.
    return IsStatus(j) && j.value("downloaded_count", 0) >= n && !j.value("downloading", true);
  };
}

std::vector<std::string> LeftOvers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The temporary name of a save begins with a dot, so a hidden file in the save folder is one
    // that was never finished or removed.
    if (name.starts_with(".")) out.push_back(name);
  }
  return out;
}

// Points the home and configuration folders of this process and its children at `dir` while it
// lives.
class HomeAt {
 public:
  explicit HomeAt(const std::string& dir) {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // Remembers an unset variable apart from an empty one, so that the destructor can unset it
      // again. This has to happen before the first setenv below.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
  }
  ~HomeAt() {
    for (const auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name, v->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SimProgram, HelpPrintsUsageAndCreatesNothing) {
  const std::string home = FreshDir("sim_help_home");
  struct Case {
    const char* program;
    const char* usage;  // a word the usage must hold
  };
  for (const Case& c : {Case{"camera-bridge-sim", "--inbox"}, Case{"camera-bridge", "--save-dir"}}) {
    for (const char* flag : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(c.program) + " " + flag);
      // Lives for a single run, so the test's own environment is back after each one.
      HomeAt at(home);
      const auto run =
          base::RunAndCapture({base::JoinPath(BuildDir(), c.program), flag}, false);
      ASSERT_TRUE(run.ok());
      EXPECT_EQ(run->status, 0);
      EXPECT_NE(run->out.find(c.usage), std::string::npos) << run->out;
      EXPECT_TRUE(fs::is_empty(home)) << "no save folder, no log";
    }
  }
}

// Follows one shot from the connection to the file on disk, and checks the report lines between
// them in order. WaitFor gives indexes into one growing list, so `connected`, `saved` and `final`
// mark off the stretches that are examined.
TEST(SimProgram, MainRoadConnectsHandshakesAndSavesATenMebibyteShot) {
  const std::string save = FreshDir("sim_main/save");
  const std::string inbox = FreshDir("sim_main/inbox");
  SimBridge bridge(save, inbox);
  ASSERT_TRUE(bridge.Started());
  const int connected = bridge.WaitFor(0, Connected);
  ASSERT_GE(connected, 0);
  const auto first = bridge.Lines()[connected];
  EXPECT_EQ(first["camera_brand"], "Sony");
  EXPECT_EQ(first["connection_type"], "USB Direct IOKit");
  EXPECT_EQ(first["camera_name"], "ILCE-7M4");

  const Bytes shot = JpegBytes(10u << 20, 3);
  SimBridge::Drop(inbox, "DSC00001.JPG", shot);
  const int saved = bridge.WaitFor(connected, SavedAs("DSC00001.JPG"));
  ASSERT_GE(saved, 0);
  // The first status after the saved line must already show the finished state: no download
  // running, 100 percent and the file as the last one.
  const int final = bridge.WaitFor(saved + 1, IsStatus);
  ASSERT_GE(final, 0);

  const auto lines = bridge.Lines();
  // Idle status lines may come between the connection and the transfer on a loaded machine;
  // from the transfer's first line on, every line until the save shows it.
  int started = connected + 1;
  while (started < saved && IsStatus(lines[started]) &&
         !lines[started].value("downloading", false)) {
    ++started;
  }
  std::vector<std::int64_t> percents;
  for (int i = started; i < saved; ++i) {
    ASSERT_TRUE(IsStatus(lines[i]));
    EXPECT_TRUE(lines[i]["downloading"].get<bool>());
    EXPECT_EQ(lines[i]["current_file"], "DSC00001.JPG");
    percents.push_back(lines[i]["download_percent"].get<std::int64_t>());
  }
  ASSERT_FALSE(percents.empty());
  // Equal neighbours are fine; the percentage just must not fall.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(lines[saved]["downloaded_count"], 1);
  EXPECT_FALSE(lines[final]["downloading"].get<bool>());
  EXPECT_EQ(lines[final]["download_percent"], 100);
  EXPECT_EQ(lines[final]["last_file"], "DSC00001.JPG");

  EXPECT_EQ(ReadFile(fs::path(save) / "DSC00001.JPG"), shot);
  EXPECT_TRUE(LeftOvers(save).empty());

  // The handshake's property writes, as the log records them.
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(cfg, nullptr);
  const std::string log = ReadText(fs::path(cfg) / "Korvane" / "camera_bridge.log");
  EXPECT_NE(log.find("SetPropA(0xD222 = 0x0011) ok=true resp=0x2001"), std::string::npos);
  EXPECT_NE(log.find("SetPropA(0xD220 = 0x0001) ok=true resp=0x2001"), std::string::npos);
  EXPECT_NE(log.find("SetPropA(0xD25C = 0x0001) ok=true resp=0x2001"), std::string::npos);
  EXPECT_NE(log.find("Handshake Sony SDIO COMPLETATO CON SUCCESSO!"), std::string::npos);
}

TEST(SimProgram, ATakenNameGetsASuffixAndTheOldShotStays) {
  const std::string save = FreshDir("sim_collision/save");
  const std::string inbox = FreshDir("sim_collision/inbox");
  const Bytes old = JpegBytes(5000, 1);
  // Written before the program starts, so the name is taken by the time the shot arrives.
  WriteFile(fs::path(save) / "DSC01234.ARW", old);
  SimBridge bridge(save, inbox);
  ASSERT_GE(bridge.WaitFor(0, Connected), 0);
  const Bytes shot = testing::Pattern(300000, 9);
  SimBridge::Drop(inbox, "DSC01234.ARW", shot);
  ASSERT_GE(bridge.WaitFor(0, SavedAs("DSC01234_2.ARW")), 0);
  EXPECT_EQ(ReadFile(fs::path(save) / "DSC01234.ARW"), old);
  // The report line, the file name and the content must agree on the suffix; a report of the
  // camera's own name would point at the old shot.
  EXPECT_EQ(ReadFile(fs::path(save) / "DSC01234_2.ARW"), shot);
}

// Camera names up to the file system's limit, long or written in another script, are saved
// under their own name: the temporary name no longer grows with them.
TEST(SimProgram, LongAndNonAsciiCameraNamesAreSavedUnderTheirOwnName) {
  const std::string save = FreshDir("sim_long/save");
  const std::string inbox = FreshDir("sim_long/inbox");
  std::string accented;
  for (int i = 0; i < 123; ++i) accented += "\xC3\xA8";  // è: 246 bytes
  // 250 + 4 = 254 and 246 + 4 = 250 bytes. Drop() puts a dot in front for its hidden name, which
  // brings the longer one to exactly 255, so it can't grow further here.
  const std::string names[] = {std::string(250, 'L') + ".JPG", accented + ".ARW"};
  SimBridge bridge(save, inbox);
  ASSERT_GE(bridge.WaitFor(0, Connected), 0);
  int k = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name.size());
    // Each shot gets another seed, so content that ended up under the wrong name would be noticed.
    const Bytes shot = JpegBytes(50000, ++k);
    SimBridge::Drop(inbox, name, shot);
    ASSERT_GE(bridge.WaitFor(0, SavedAs(name)), 0);
    EXPECT_EQ(ReadFile(fs::path(save) / name), shot);
  }
  EXPECT_TRUE(LeftOvers(save).empty());
}

TEST(SimProgram, AFolderThatCannotTakeTheShotShowsTheErrorAndWritesNoSavedLine) {
  const std::string save = FreshDir("sim_readonly/save");
  const std::string inbox = FreshDir("sim_readonly/inbox");
  if (::geteuid() == 0) {
    // Root writes through permission bits: block the temporary name instead.
    fs::create_directory(fs::path(save) / TemporaryShotName("DSC00007.JPG"));
  } else {
    // Without the write bit the folder can be listed but takes no new files.
    fs::permissions(save, fs::perms::owner_read | fs::perms::owner_exec);
  }
  SimBridge bridge(save, inbox);
  ASSERT_GE(bridge.WaitFor(0, Connected), 0);
  SimBridge::Drop(inbox, "DSC00007.JPG", JpegBytes(100000, 2));
  const int err = bridge.WaitFor(0, [](const base::Json& j) {
    return IsStatus(j) && j.value("error", "").starts_with("Errore scrittura cartella: ");
  });
  EXPECT_GE(err, 0);
  // Asks for one more status line, so the check below also covers output that came after the
  // error.
  bridge.Send("status");
  bridge.WaitFor(err + 1, IsStatus);
  for (const auto& j : bridge.Lines()) EXPECT_NE(j.value("type", ""), "downloaded");
  EXPECT_FALSE(fs::exists(fs::path(save) / "DSC00007.JPG"));
  // Gives the write bit back so that later runs can clean the folder up.
  fs::permissions(save, fs::perms::owner_all);
}

TEST(SimProgram, PauseHoldsShotsBackAndResumeFetchesThem) {
  const std::string save = FreshDir("sim_pause/save");
  const std::string inbox = FreshDir("sim_pause/inbox");
  SimBridge bridge(save, inbox);
  ASSERT_GE(bridge.WaitFor(0, Connected), 0);
  // Taken before the command is sent, so the answer can't slip in ahead of the starting point.
  std::size_t mark = bridge.Count();
  bridge.Send("pause");
  const int paused = bridge.WaitFor(mark, [](const base::Json& j) {
    // The defaults are the opposite of what is wanted, so a line that lacks either field never
    // passes for a pause.
    return IsStatus(j) && j.value("paused_for_remote", false) && !j.value("connected", true);
  });
  ASSERT_GE(paused, 0);
  // Arrives while the bridge is paused and has to wait in the simulated body until the resume.
  SimBridge::Drop(inbox, "DSC00002.JPG", JpegBytes(20000, 4));
  mark = bridge.Count();
  bridge.Send("resume");
  const int resumed = bridge.WaitFor(
      mark, [](const base::Json& j) { return IsStatus(j) && !j.value("paused_for_remote", true); });
  ASSERT_GE(resumed, 0);
  ASSERT_GE(bridge.WaitFor(resumed, SavedAs("DSC00002.JPG")), 0);
  // Nothing was fetched while paused.
  for (int i = 0; i < resumed; ++i) EXPECT_NE(bridge.Lines()[i].value("type", ""), "downloaded");
}

TEST(SimProgram, AProcessNamedRemotePausesTheBridgeUntilItEnds) {
  const std::string save = FreshDir("sim_remote/save");
  const std::string inbox = FreshDir("sim_remote/inbox");
  const std::string tools = FreshDir("sim_remote/tools");
  const fs::path remote = fs::path(tools) / "Remote";
  // A process is named after its executable file, so a copy of sleep under this name is enough to
  // look like the program the bridge makes way for.
  fs::copy_file("/bin/sleep", remote);
  SimBridge bridge(save, inbox);
  ASSERT_GE(bridge.WaitFor(0, Connected), 0);
  // 120 seconds is longer than WaitFor's limit of 60, so the process doesn't end by itself during
  // the wait for the pause.
  auto child = base::Spawn({remote.string(), "120"}, base::SpawnOptions{});
  ASSERT_TRUE(child.ok());
  const std::size_t mark = bridge.Count();
  const int paused = bridge.WaitFor(mark, [](const base::Json& j) {
    return IsStatus(j) && j.value("paused_for_remote", false) && !j.value("connected", true);
  });
  // An EXPECT, so that the process is still killed and reaped when no pause was seen. The last
  // wait then starts from `mark`, as `paused` would be -1.
  EXPECT_GE(paused, 0);
  ::kill(child->pid, SIGTERM);
  ::waitpid(child->pid, nullptr, 0);
  EXPECT_GE(bridge.WaitFor(paused < 0 ? mark : paused,
                           [](const base::Json& j) {
                             return Connected(j) && !j.value("paused_for_remote", true);
                           }),
            0);
}

TEST(SimProgram, AnUnplugMidTransferLosesNothingOnceTheBodyIsBack) {
  const std::string save = FreshDir("sim_unplug/save");
  const std::string inbox = FreshDir("sim_unplug/inbox");
  SimBridge bridge(save, inbox);
  const int connected = bridge.WaitFor(0, Connected);
  ASSERT_GE(connected, 0);
  // An empty file whose name is an instruction to the simulator. It goes in ahead of the shot, and
  // 3000000 bytes is well short of the 10485760 of the shot, so the cut comes in the middle of the
  // transfer.
  SimBridge::Drop(inbox, "@unplug-after-3000000", {});
  const Bytes shot = JpegBytes(10u << 20, 8);
  SimBridge::Drop(inbox, "DSC00003.JPG", shot);
  const int gone = bridge.WaitFor(connected + 1, [](const base::Json& j) {
    // usb_pid falls back to 1, so only a line that states 0 counts as the body being gone.
    return IsStatus(j) && !j.value("connected", true) && j.value("usb_pid", 1) == 0;
  });
  ASSERT_GE(gone, 0);
  EXPECT_EQ(bridge.Lines()[gone]["camera_name"], "");
  // Nothing may appear under the final name until the shot is complete.
  EXPECT_FALSE(fs::exists(fs::path(save) / "DSC00003.JPG"));
  SimBridge::Drop(inbox, "@replug", {});
  // The shot isn't dropped a second time: it must come from the body, which kept it through the
  // unplug.
  ASSERT_GE(bridge.WaitFor(gone, SavedAs("DSC00003.JPG")), 0);
  EXPECT_EQ(ReadFile(fs::path(save) / "DSC00003.JPG"), shot);
  EXPECT_TRUE(LeftOvers(save).empty());
}

// Sends 4 bursts of 50 shots and waits for each burst to be counted before the next begins, so the
// drain has to start up again from idle each time.
TEST(SimProgram, TwoHundredShotsInBurstsAreAllSavedOnce) {
  const std::string save = FreshDir("sim_bursts/save");
  const std::string inbox = FreshDir("sim_bursts/inbox");
  SimBridge bridge(save, inbox, {"--sim-rate", "0"});
  ASSERT_GE(bridge.WaitFor(0, Connected), 0);
  constexpr int kShots = 200;
  for (int burst = 0; burst < 4; ++burst) {
    for (int i = 0; i < kShots / 4; ++i) {
      // Numbers run on across bursts: the first shot of the second burst is 1 * 50 + 0 + 1 = 51.
      // Size and seed both depend on the number, so no two shots have the same content.
      const int n = burst * (kShots / 4) + i + 1;
      char name[32];
      std::snprintf(name, sizeof name, "DSC%05d.JPG", n);
      SimBridge::Drop(inbox, name, JpegBytes(8000 + n, static_cast<std::uint8_t>(n)));
    }
    ASSERT_GE(bridge.WaitFor(0, DownloadedCount((burst + 1) * (kShots / 4))), 0);
  }
  std::set<std::string> names;
  int savedLines = 0;
  for (const auto& j : bridge.Lines()) {
    if (j.value("type", "") != "downloaded") continue;
    ++savedLines;
    names.insert(j.value("file", ""));
  }
  // The two counts together show that each shot was reported once: a repeat would raise the lines
  // above 200, and a missing shot would leave fewer names.
  EXPECT_EQ(savedLines, kShots);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kShots));
  for (int n = 1; n <= kShots; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "DSC%05d.JPG", n);
    EXPECT_EQ(ReadFile(fs::path(save) / name), JpegBytes(8000 + n, static_cast<std::uint8_t>(n)))
        << name;
  }
  EXPECT_TRUE(LeftOvers(save).empty());
}

}  // namespace
}  // namespace bridge
