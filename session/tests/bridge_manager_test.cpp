/*
 * Runs the camera bridge supervisor against real child processes. The fixture writes a shell
 * script, names it in kCameraBridgeEnv and builds a state whose manager starts that script as the
 * bridge; the script's output is the report stream, and its input receives the commands. What the
 * script saw comes back through files in the test folder. Child and manager work beside the test,
 * so most results are polled with Eventually. The later tests call the line splitter, the status
 * parser, the command builders and the search for the program directly, without a child.
 */
#include "session/bridge_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "session/app_state.h"

namespace session {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string MakeTempDir(const char* stem) {
  std::string tmpl =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + stem + ".XXXXXX";
  return mkdtemp(tmpl.data());
}

// A file the script has not created yet reads as empty, which lets the pollers below ask for it
// from the start.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls `done` for up to `limit` (a generous bound for a loaded machine, not a timing check).
template <class Pred>
bool Eventually(Pred done, std::chrono::milliseconds limit = 10s) {
  // The deadline is looked at only after a failed check, so a condition that already holds returns
  // without sleeping.
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A process without an entry in /proc counts as gone.
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // A zombie that nobody reaped would still count as not gone.
  size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'X';
}

// True once the process waits in its sleep system call (nanosleep or clock_nanosleep).
bool Sleeping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string nr;
  // These are the call numbers of x86-64. Where the syscall file cannot be read, the name of the
  // kernel function the process waits in decides instead.
  if (in >> nr) return nr == "35" || nr == "230";
  std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
  std::string w;
  std::getline(wchan, w);
  return w.find("nanosleep") != std::string::npos;
}

// The name changes when a script replaces itself through exec. Once it reads "sleep", the script's
// earlier lines have run.
std::string Comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

// A state whose camera-bridge is a shell script written by the test.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("bridge");
    master_ = dir_ + "/Master";
    base::MakeDirs(master_);
  }
  // The state goes first, which ends its bridge. The variable belongs to the whole test program
  // and would otherwise carry over into the next test.
  void TearDown() override {
    state_.reset();
    unsetenv(kCameraBridgeEnv);
  }

  // Must run before bridge() is used, as state_ is null until then. A failed ASSERT in here leaves
  // this helper only, not the test that called it.
  void MakeState(const std::string& script) {
    const std::string bin = dir_ + "/camera-bridge";
    {
      std::ofstream out(bin);
      // Each script gets the test folder as $d, so what it writes there can be read back with
      // Lines.
      out << "#!/bin/sh\nd=\"" << dir_ << "\"\n" << script;
    }
    chmod(bin.c_str(), 0755);
    // Set before the state is built, which takes the path from it. The blanks around the path must
    // be trimmed, as the check of binPath shows.
    setenv(kCameraBridgeEnv, (" " + bin + " ").c_str(), 1);
    state_ = NewAppState(dir_ + "/data", "");
    ASSERT_EQ(state_->sonyDirect->binPath(), bin);
    ASSERT_TRUE(state_->sonyDirect->IsAvailable());
    SetConfig([&](AppConfig& c) { c.cartellaRemote = master_; });
  }
  template <class F>
  void SetConfig(F edit) {
    // The edit only changes the settings; the bridge hears of it through the SyncWithConfig call
    // that the tests make next.
    std::unique_lock lock(state_->mu);
    edit(state_->config);
  }
  CameraBridgeManager& bridge() { return *state_->sonyDirect; }
  std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> out;
    for (auto& l : base::Split(ReadFile(dir_ + "/" + file), '\n')) {
      // Dropping empty lines also drops the empty piece after the last line feed, so "a\nb\n"
      // counts as two lines.
      if (!l.empty()) out.push_back(l);
    }
    return out;
  }
  bool WaitForLines(const std::string& file, size_t n) {
    return Eventually([&] { return Lines(file).size() >= n; });
  }

  std::string dir_;
  std::string master_;
  std::unique_ptr<AppState> state_;
};

// Records its arguments and every input line; ends on "quit".
constexpr const char* kRecorder = R"(printf '%s\n' "$@" > "$d/args.txt"
echo '{"type":"status","connected":true,"camera_brand":"Sony","camera_name":"ILCE-7M4","connection_type":"USB Direct IOKit"}'
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$d/stdin.txt"
  [ "$line" = quit ] && exit 0
done
)";

TEST_F(BridgeTest, StartsWithTheSettingsAndKeepsTheChildInStep) {
  MakeState(kRecorder);
  bridge().SyncWithConfig();
  ASSERT_TRUE(WaitForLines("args.txt", 4));
  // A new child gets its settings as arguments. Nothing is sent to its input at this point, as the
  // exact list after the next sync shows.
  EXPECT_EQ(Lines("args.txt"),
            (std::vector<std::string>{"--store-mode", "pc_and_card", "--save-dir", master_}));
  ASSERT_TRUE(Eventually([&] { return bridge().Snapshot().connected; }));
  EXPECT_TRUE(bridge().Snapshot().running);
  const pid_t pid = bridge().ChildPid();

  // No Master folder and a mode in capitals: no folder line, the default mode.
  SetConfig([](AppConfig& c) {
    c.cartellaRemote = "";
    c.directStoreMode = "PC_ONLY";
  });
  bridge().SyncWithConfig();
  ASSERT_TRUE(WaitForLines("stdin.txt", 2));
  EXPECT_EQ(Lines("stdin.txt"), (std::vector<std::string>{"resume", "set_store_mode|pc_and_card"}));

  // A folder holding a line break never reaches the input, where it would read as "quit".
  SetConfig([&](AppConfig& c) {
    c.cartellaRemote = master_ + "\nquit";
    c.directStoreMode = "pc_only";
  });
  bridge().SyncWithConfig();
  // Two more lines, not three: resume and the mode are sent, and the folder with the line break is
  // left out.
  ASSERT_TRUE(WaitForLines("stdin.txt", 4));
  SetConfig([&](AppConfig& c) { c.cartellaRemote = master_; });
  bridge().SyncWithConfig();
  // With a usable folder a sync sends three lines, resume, folder and mode, which brings the total
  // from 4 to 7.
  ASSERT_TRUE(WaitForLines("stdin.txt", 7));
  EXPECT_EQ(Lines("stdin.txt"),
            (std::vector<std::string>{"resume", "set_store_mode|pc_and_card", "resume",
                                      "set_store_mode|pc_only", "resume", "set_save_dir|" + master_,
                                      "set_store_mode|pc_only"}));
  // The changed settings went to the running child; none of them caused a restart.
  EXPECT_EQ(bridge().ChildPid(), pid);

  // Switching tethering off pauses the same child and clears the link at once.
  SetConfig([](AppConfig& c) { c.directTetherEnabled = false; });
  bridge().SyncWithConfig();
  // Checked without polling: the call itself clears the link and does not wait for the child to
  // report.
  EXPECT_FALSE(bridge().Snapshot().connected);
  ASSERT_TRUE(WaitForLines("stdin.txt", 8));
  EXPECT_EQ(Lines("stdin.txt").back(), "pause");
  EXPECT_EQ(bridge().ChildPid(), pid);
  EXPECT_TRUE(bridge().Snapshot().running);
  // With tethering off this call must neither end the paused child nor start another.
  bridge().EnsureRunningIfEnabled();
  EXPECT_EQ(bridge().ChildPid(), pid);

  bridge().stopLockedProcess();
  // Read without polling, since the stop waits for the child to leave and the recorder writes
  // "quit" to its file before it exits.
  EXPECT_EQ(Lines("stdin.txt").back(), "quit");
  EXPECT_EQ(bridge().ChildPid(), -1);
  EXPECT_FALSE(bridge().Snapshot().running);
  EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));
}

TEST_F(BridgeTest, DisabledLinkStartsNothing) {
  MakeState(kRecorder);
  SetConfig([](AppConfig& c) { c.directTetherEnabled = false; });
  bridge().SyncWithConfig();
  bridge().EnsureRunningIfEnabled();
  EXPECT_EQ(bridge().ChildPid(), -1);
  EXPECT_FALSE(bridge().Snapshot().running);
}

// The child lives for about one second, so the manager has to hold the restart back for the rest
// of the three seconds.
TEST_F(BridgeTest, RestartsAnEndedBridgeNoSoonerThanThreeSeconds) {
  MakeState("echo start >> \"$d/starts.txt\"\nexec sleep 1\n");
  // Taken before the first start, while restartedBy is taken after the second one. The measured
  // time is thus never shorter than the real gap, and a slow machine cannot make the check fail.
  const auto before = Clock::now();
  bridge().SyncWithConfig();
  const pid_t first = bridge().ChildPid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(Eventually([&] { return !bridge().Snapshot().running; }));
  EXPECT_EQ(bridge().ChildPid(), -1);

  // The status loop's calls, paced as it paces them.
  pid_t second = -1;
  Clock::time_point restartedBy{};
  ASSERT_TRUE(Eventually(
      [&] {
        bridge().EnsureRunningIfEnabled();
        second = bridge().ChildPid();
        restartedBy = Clock::now();
        return second > 0;
      },
      15s));
  EXPECT_NE(second, first);
  EXPECT_GE(restartedBy - before, 3s);
  ASSERT_TRUE(WaitForLines("starts.txt", 2));
  // Exactly two starts: the many calls made while waiting must not have started a child in
  // between.
  EXPECT_EQ(Lines("starts.txt").size(), 2u);
}

TEST_F(BridgeTest, KillsABridgeThatIgnoresQuit) {
  // Ignored signals stay ignored across exec, and sleep never reads its input. Neither "quit" nor
  // a polite signal ends this child, only SIGKILL does.
  MakeState("trap '' TERM INT HUP\nexec sleep 60\n");
  bridge().SyncWithConfig();
  const pid_t pid = bridge().ChildPid();
  ASSERT_GT(pid, 0);
  // Stopping sooner could hit the shell before its trap is set, and the child would then end too
  // easily.
  ASSERT_TRUE(Eventually([&] { return Comm(pid) == "sleep"; }));

  const auto start = Clock::now();
  bridge().stopLockedProcess();
  const auto took = Clock::now() - start;
  // It had its 600 ms to leave by itself; after that it was killed and reaped.
  EXPECT_GE(took, 600ms);
  EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }, 2s));
  // The time goes into the test report only; no upper limit is checked, as it would depend on the
  // load of the machine.
  RecordProperty(
      "stop_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(bridge().ChildPid(), -1);
}

TEST_F(BridgeTest, StopSignalEndsTheBridge) {
  MakeState(kRecorder);
  std::stop_source stop;
  // Tethering is on by default, so the child is there as soon as Start returns.
  bridge().Start(stop.get_token());
  const pid_t pid = bridge().ChildPid();
  ASSERT_GT(pid, 0);
  stop.request_stop();
  bridge().StopAndWait();
  EXPECT_EQ(Lines("stdin.txt").back(), "quit");
  EXPECT_TRUE(Eventually([&] { return ProcessGone(pid); }));

  // A status pass that was already running when the signal fired starts no new camera-bridge.
  bridge().SyncWithConfig();
  bridge().EnsureRunningIfEnabled();
  state_->UpdateSonyStatusBackground();
  EXPECT_EQ(bridge().ChildPid(), -1);
  EXPECT_FALSE(bridge().Snapshot().running);
}

TEST_F(BridgeTest, ChildInheritsOnlyItsStandardStreams) {
  // Opened before the child is started, so it would be inherited unless the manager closes it or
  // marks it.
  const int leaky = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaky, 0);
  MakeState("exec sleep 60\n");
  bridge().SyncWithConfig();
  const pid_t pid = bridge().ChildPid();
  ::close(leaky);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Eventually([&] { return Comm(pid) == "sleep"; }));
  auto fds = [&] {
    std::set<std::string> names;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    // If the folder cannot be opened the set stays empty, which fails the comparison below.
    if (!d) return names;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.insert(e->d_name);
    }
    closedir(d);
    return names;
  };
  // Right after exec the loader briefly holds libraries open: look once sleep really sleeps.
  ASSERT_TRUE(Eventually([&] { return Sleeping(pid); }));
  EXPECT_EQ(fds(), (std::set<std::string>{"0", "1", "2"}));
  // Standard error goes to the null device.
  char target[256] = {};
  // readlink writes no terminating zero. The zeroed buffer and the length of one less than its
  // size supply it.
  ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), target, sizeof target - 1),
            0);
  EXPECT_STREQ(target, "/dev/null");
}

TEST_F(BridgeTest, CommandsToABridgeThatClosedItsInputAreHarmless) {
  // The shell closes its input before it turns into sleep, so from then on the pipe has no reader
  // at all.
  MakeState("exec 0<&-\nexec sleep 60\n");
  bridge().SyncWithConfig();
  const pid_t pid = bridge().ChildPid();
  ASSERT_TRUE(Eventually([&] { return Comm(pid) == "sleep"; }));
  // Writing to a pipe nobody reads would raise SIGPIPE and end the test program.
  bridge().SyncWithConfig();
  bridge().SyncWithConfig();
  // A failed write is no reason to replace the child.
  EXPECT_EQ(bridge().ChildPid(), pid);
}

TEST_F(BridgeTest, ReaderBooksShotsAndPushesProgress) {
  // Two status lines, three lines to skip (no JSON, an array, a type that is a number) and three
  // downloads, one without a file name. The second status line also ends in blanks and a carriage
  // return, which must not spoil it.
  const std::string lines =
      R"({"type":"status","connected":true,"camera_brand":"Sony","camera_name":"ILCE-7M4","downloading":true,"pending_count":2.9,"batch_done":1,"batch_total":4,"current_file":"DSC1.ARW","download_percent":140}
not json
[1,2]
{"type":7,"file":"x"}
{"type":"status","connected":true,"camera_brand":"Sony","downloading":true,"batch_done":2,"batch_total":4,"current_file":"DSC2.ARW","download_percent":55}   )"
      "\r\n"
      R"({"type":"downloaded","file":"DSC1.ARW","downloaded_count":1}
{"type":"downloaded","downloaded_count":2}
{"type":"downloaded","file":"END"}
)";
  { std::ofstream(dir_ + "/lines.txt") << lines; }
  // The sleep keeps the child alive after its output, so the link still reads connected when it is
  // checked.
  MakeState("cat \"$d/lines.txt\"\nexec sleep 60\n");
  // Guards both lists, which the callbacks fill while the test polls them.
  std::mutex m;
  std::vector<std::string> booked;
  std::vector<SonyStatus> pushed;
  // Set before the sync starts the child; its first reports could otherwise arrive before the
  // test's callbacks are in place.
  bridge().SetShotBooking([&](const std::string& f) {
    std::lock_guard l(m);
    booked.push_back(f);
  });
  state_->installCallbacks({nullptr,
                            [&](const SonyStatus& s) {
                              std::lock_guard l(m);
                              pushed.push_back(s);
                            },
                            nullptr});
  bridge().SyncWithConfig();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(m);
    // Lines are handled in order, so once the END marker is booked the earlier ones have been
    // dealt with.
    return !booked.empty() && booked.back() == "END";
  }));
  std::lock_guard l(m);
  // A download without a file name is still booked, with an empty name.
  EXPECT_EQ(booked, (std::vector<std::string>{"DSC1.ARW", "", "END"}));
  ASSERT_EQ(pushed.size(), 2u);
  // The reported 140 percent is cut to 100, and below the pending count of 2.9 loses its fraction.
  EXPECT_EQ(pushed[0].downloadPercent, 100);
  EXPECT_EQ(pushed[0].pendingCount, 2);
  EXPECT_EQ(pushed[0].currentFile, "DSC1.ARW");
  EXPECT_EQ(pushed[1].downloadPercent, 55);
  EXPECT_EQ(pushed[1].batchDone, 2);
  EXPECT_EQ(pushed[1].currentFile, "DSC2.ARW");

  BridgeSnapshot s = bridge().Snapshot();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.cameraName, "ILCE-7M4");

  // The first line changed the link: the camera status was refreshed and reads online.
  std::shared_lock lock(state_->mu);
  EXPECT_TRUE(state_->sonyStatus.connected);
  EXPECT_EQ(state_->sonyStatus.statusLabel, "SONY TETHER USB ONLINE");
  EXPECT_EQ(state_->sonyStatus.downloadPercent, 55);
}

TEST_F(BridgeTest, SavedShotIsBookedRenamedAndListed) {
  std::ofstream(dir_ + "/lines.txt") << R"({"type":"downloaded","file":"DSC9.JPG"})"
                                     << "\n";
  // The photo has to be in the Master folder before its report is read, as the booking renames it
  // there.
  std::ofstream(master_ + "/DSC9.JPG") << "jpeg";
  MakeState("cat \"$d/lines.txt\"\nexec sleep 60\n");
  SetConfig([](AppConfig& c) {
    // With the number at 3, {seq4} gives 0003. The photo keeps its extension and becomes
    // shot_0003.JPG, and the next number is 4.
    c.nextCapturePattern = "shot_{seq4}";
    c.nextCaptureSeq = 3;
  });
  bridge().SyncWithConfig();
  ASSERT_TRUE(Eventually([&] {
    std::shared_lock lock(state_->mu);
    // Booked, then listed by the rescan that follows.
    return std::find(state_->immagini.begin(), state_->immagini.end(), "shot_0003.JPG") !=
           state_->immagini.end();
  }));
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->directDlTotal, 1);
  EXPECT_EQ(state_->directLastFile, "shot_0003.JPG");
  EXPECT_EQ(state_->config.nextCaptureSeq, 4);
}

TEST_F(BridgeTest, OverlongLineEndsTheReading) {
  struct Case {
    const char* name;
    const char* script;
  };
  // In the second script the line takes 29 + 524270 + 2 = 524301 bytes, plus its line feed.
  const Case cases[] = {
      {"never ended", "head -c 600000 /dev/zero | tr '\\0' x\n"},
      // Just over the limit with its line feed, and a good line after it: neither is booked.
      {"ended just over the limit",
       "printf '{\"type\":\"downloaded\",\"file\":\"'\n"
       "head -c 524270 /dev/zero | tr '\\0' x\n"
       "printf '\"}\\n{\"type\":\"downloaded\",\"file\":\"after\"}\\n'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The added loop keeps the script waiting for input, so it does not leave by itself after its
    // output. The child id turning -1 therefore shows that the manager gave the bridge up.
    MakeState(std::string(c.script) + "while read -r l; do :; done\n");
    std::atomic<int> booked = 0;
    bridge().SetShotBooking([&](const std::string&) { ++booked; });
    bridge().SyncWithConfig();
    ASSERT_GT(bridge().ChildPid(), 0);
    EXPECT_TRUE(Eventually([&] { return bridge().ChildPid() == -1; }));
    EXPECT_FALSE(bridge().Snapshot().running);
    EXPECT_EQ(booked, 0);
    // The booking callback refers to `booked`, which ends with this round, so the state has to go
    // first.
    state_.reset();
  }
}

TEST(ReportLines, CutsLinesAndEndsAtAnOverlongOneHoweverChunked) {
  const std::string atLimit(kMaxReportLine, 'x');
  const std::string overLimit(kMaxReportLine + 1, 'y');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    bool readOn;  // the reading goes on after the last chunk
  };
  // In the first case "b" waits for the next chunk and becomes "bc", one carriage return before
  // the line feed is dropped while others stay, and "tail" is held back because its line has not
  // ended. In the third the carriage return counts towards the length, so a line at the limit plus
  // that one byte is too long.
  const Case cases[] = {
      {"lines across chunks",
       {"a\nb", "c\r\n", "\n\rd\r\r\n", "tail"},
       {"a", "bc", "", "\rd\r"},
       true},
      {"a line at the limit",
       {atLimit.substr(0, 70000), atLimit.substr(70000) + "\nz\n"},
       {atLimit, "z"},
       true},
      {"at the limit with its carriage return", {atLimit + "\r\n"}, {}, false},
      // Arriving whole with its line feed is no excuse: it ends the reading like any other.
      {"over the limit in one chunk", {"first\n" + overLimit + "\nlater\n"}, {"first"}, false},
      {"over the limit without an end",
       {overLimit.substr(0, 1000), overLimit.substr(1000)},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportLineSplitter splitter;
    std::vector<std::string> got;
    bool readOn = true;
    for (const auto& chunk : c.chunks) {
      // Once Feed has returned false, no further chunk may be given to it.
      ASSERT_TRUE(readOn) << "fed after the end";
      readOn = splitter.Feed(chunk, [&](std::string_view l) { got.emplace_back(l); });
    }
    EXPECT_EQ(readOn, c.readOn);
    ASSERT_EQ(got.size(), c.lines.size());
    // EXPECT_TRUE does not print the strings, which keeps a mismatch in a line at the limit from
    // flooding the output.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.lines[i]) << "line " << i;
  }
}

TEST(BridgeStatusLine, AppliesTheMembersAsTheSupervisorUsesThem) {
  struct Case {
    const char* name;
    const char* line;
    bool changed;
    bool connected, paused, downloading;
    const char* brand;
    const char* camera;
    const char* connection;
    const char* error;
    std::int64_t pending, done, total, percent;
    const char* current;
  };
  // Each case starts from the same previous state.
  const Case cases[] = {
      {"no members", R"({"type":"status"})", true, false, false, false, "Sony", "ILCE-7M4",
       "USB Direct IOKit", "old", 0, 0, 0, 0, ""},
      {"same link, new counters",
       R"({"connected":true,"error":"old","downloading":true,"batch_done":3,"batch_total":4,"download_percent":75,"current_file":"b.arw"})",
       false, true, false, true, "Sony", "ILCE-7M4", "USB Direct IOKit", "old", 0, 3, 4, 75,
       "b.arw"},
      {"clamped numbers",
       R"({"connected":true,"pending_count":2.9,"batch_done":-5,"batch_total":1e300,"download_percent":140})",
       false, true, false, false, "Sony", "ILCE-7M4", "USB Direct IOKit", "old", 2, 0, INT64_MAX,
       100, ""},
      {"negative percent", R"({"connected":true,"download_percent":-5})", false, true, false, false,
       "Sony", "ILCE-7M4", "USB Direct IOKit", "old", 0, 0, 0, 0, ""},
      {"empty texts",
       R"({"connected":true,"camera_brand":"","camera_name":"","connection_type":"","error":""})",
       true, true, false, false, "", "ILCE-7M4", "USB Direct IOKit", "", 0, 0, 0, 0, ""},
      {"new texts",
       R"({"connected":true,"camera_brand":"Canon","camera_name":"EOS R6","connection_type":"USB Direct PTP"})",
       false, true, false, false, "Canon", "EOS R6", "USB Direct PTP", "old", 0, 0, 0, 0, ""},
      {"paused", R"({"connected":true,"paused_for_remote":true})", true, true, true, false, "Sony",
       "ILCE-7M4", "USB Direct IOKit", "old", 0, 0, 0, 0, ""},
      {"wrong types",
       R"({"connected":"yes","downloading":1,"camera_brand":5,"error":null,"download_percent":"50","current_file":3})",
       true, false, false, false, "Sony", "ILCE-7M4", "USB Direct IOKit", "old", 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled with values that differ from the defaults, so that both a kept member and a cleared
    // one can be told apart.
    BridgeSnapshot link;
    link.running = true;
    link.connected = true;
    link.cameraBrand = "Sony";
    link.cameraName = "ILCE-7M4";
    link.connectionType = "USB Direct IOKit";
    link.lastError = "old";
    link.transfer.downloading = true;
    link.transfer.pendingCount = 9;
    link.transfer.currentFile = "a.arw";
    link.transfer.downloadPercent = 10;
    EXPECT_EQ(ApplyBridgeStatusLine(link, *base::ParseJson(c.line)), c.changed);
    // A status line has no say in whether the child runs.
    EXPECT_TRUE(link.running);
    EXPECT_EQ(link.connected, c.connected);
    EXPECT_EQ(link.pausedForRemote, c.paused);
    EXPECT_EQ(link.transfer.downloading, c.downloading);
    EXPECT_EQ(link.cameraBrand, c.brand);
    EXPECT_EQ(link.cameraName, c.camera);
    EXPECT_EQ(link.connectionType, c.connection);
    EXPECT_EQ(link.lastError, c.error);
    EXPECT_EQ(link.transfer.pendingCount, c.pending);
    EXPECT_EQ(link.transfer.batchDone, c.done);
    EXPECT_EQ(link.transfer.batchTotal, c.total);
    EXPECT_EQ(link.transfer.downloadPercent, c.percent);
    EXPECT_EQ(link.transfer.currentFile, c.current);
  }
}

TEST(BridgeCommands, ArgumentsAndSyncLines) {
  EXPECT_EQ(BridgeArguments("/b/camera-bridge", "", "pc_only"),
            (std::vector<std::string>{"/b/camera-bridge", "--store-mode", "pc_only"}));
  // An unknown mode is replaced by the default one; above, an empty folder leaves out the option
  // together with its value.
  EXPECT_EQ(BridgeArguments("/b/camera-bridge", "/m", "x"),
            (std::vector<std::string>{"/b/camera-bridge", "--store-mode", "pc_and_card",
                                      "--save-dir", "/m"}));
  // The bar also separates command and value, yet a folder name may hold one and is sent as it is.
  // A carriage return, like a line feed, drops the folder command.
  EXPECT_EQ(SyncCommands("/m/a|b", "pc_only"),
            (std::vector<std::string>{"resume", "set_save_dir|/m/a|b", "set_store_mode|pc_only"}));
  EXPECT_EQ(SyncCommands("/m/a\rquit", "pc_only"),
            (std::vector<std::string>{"resume", "set_store_mode|pc_only"}));
}

TEST(FindCameraBridge, SearchesEnvironmentExecutableFolderAndResources) {
  const std::string root = MakeTempDir("find");
  // The files are created without execute permission; for the search it is enough that a regular
  // file is there.
  auto touch = [](const std::string& p) {
    base::MakeDirs(base::DirName(p));
    std::ofstream(p) << "#!/bin/sh\n";
  };
  touch(root + "/env/my-bridge");
  touch(root + "/app/MacOS/camera-bridge");
  touch(root + "/bundle/Resources/camera-bridge");
  base::MakeDirs(root + "/bundle/MacOS");
  touch(root + "/res/camera-bridge");
  base::MakeDirs(root + "/empty");

  // A value inherited from the surroundings would win over the folders tested next.
  unsetenv(kCameraBridgeEnv);
  EXPECT_EQ(findCameraBridgeBinaryFor("", root + "/app/MacOS/korvane", "/"),
            root + "/app/MacOS/camera-bridge");
  // A relative program path is resolved against the working folder given as the last argument.
  EXPECT_EQ(findCameraBridgeBinaryFor("", "./MacOS/korvane", root + "/app"),
            root + "/app/MacOS/camera-bridge");
  // Nothing lies beside the program here, so the Resources folder next to its own folder is
  // searched.
  EXPECT_EQ(findCameraBridgeBinaryFor("", root + "/bundle/MacOS/korvane", "/"),
            root + "/bundle/Resources/camera-bridge");
  EXPECT_EQ(findCameraBridgeBinaryFor(root + "/res", root + "/empty/korvane", "/"),
            root + "/res/camera-bridge");
  EXPECT_EQ(findCameraBridgeBinaryFor(root + "/empty", root + "/empty/korvane", "/"), "");

  // The variable wins although a bridge also lies beside the program, and its blanks are trimmed.
  setenv(kCameraBridgeEnv, ("  " + root + "/env/my-bridge\t").c_str(), 1);
  EXPECT_EQ(findCameraBridgeBinaryFor("", root + "/app/MacOS/korvane", "/"),
            root + "/env/my-bridge");
  // A path that leads nowhere does not end the search; it goes on beside the program.
  setenv(kCameraBridgeEnv, (root + "/env/missing").c_str(), 1);
  EXPECT_EQ(findCameraBridgeBinaryFor("", root + "/app/MacOS/korvane", "/"),
            root + "/app/MacOS/camera-bridge");
  setenv(kCameraBridgeEnv, (root + "/env").c_str(), 1);  // a folder is no program
  EXPECT_EQ(findCameraBridgeBinaryFor("", root + "/empty/korvane", "/"), "");
  unsetenv(kCameraBridgeEnv);

  // With no state and no program, each of these calls has to return without touching the null
  // state.
  CameraBridgeManager none(nullptr, "");
  EXPECT_FALSE(none.IsAvailable());
  none.SyncWithConfig();
  none.EnsureRunningIfEnabled();
  none.stopLockedProcess();
  EXPECT_EQ(none.ChildPid(), -1);
}

// The files a burst took from the camera and did not save reach the page by name, as many as a
// line may name; the count says the rest.
TEST(BridgeStatusLine, CarriesTheFilesABurstSkipped) {
  BridgeSnapshot link;
  // The number and the null are no names and are skipped without taking up a place.
  base::Json files = base::Json::array({"B.JPG: 12 byte", 5, nullptr});
  // With the first entry this makes 31 names. The list stops at 20, so it ends at X18, while the
  // count still says 31.
  for (int i = 0; i < 30; ++i) files.push_back("X" + std::to_string(i) + ".JPG: 1 byte");
  const base::Json line = {{"connected", true},
                           {"batch_done", 10},
                           {"batch_total", 40},
                           {"batch_skipped", 31},
                           {"skipped_files", files}};
  ApplyBridgeStatusLine(link, line);
  EXPECT_EQ(link.transfer.batchSkipped, 31);
  ASSERT_EQ(link.transfer.skippedFiles.size(), 20u);
  EXPECT_EQ(link.transfer.skippedFiles[0], "B.JPG: 12 byte");
  EXPECT_EQ(link.transfer.skippedFiles[1], "X0.JPG: 1 byte");
  SonyStatus status;
  // This is the way to the page: from the link's transfer into the camera status, and from there
  // into JSON.
  ApplyProgressToStatus(status, link.transfer, true, 10, "A.JPG");
  const base::Json j = ToJson(status);
  EXPECT_EQ(j["batch_skipped"], 31);
  EXPECT_EQ(j["skipped_files"].size(), 20u);
  // A later line without them clears them.
  ApplyBridgeStatusLine(link, base::Json{{"connected", true}});
  EXPECT_EQ(link.transfer.batchSkipped, 0);
  EXPECT_TRUE(link.transfer.skippedFiles.empty());
}

}  // namespace
}  // namespace session
