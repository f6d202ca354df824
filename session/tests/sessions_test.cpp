/*
 * Checks capture naming through plain calls, then drives an AppState over real folders in a
 * temporary directory. A typical session test creates a session, drops a file in its Master folder
 * with Shot, books it with RecordDirectDownload, and then looks at the names on disk, the counters
 * and the config. Bookings ask for rescans that run in the background, so tests that look at the
 * scanned list call WaitForRequestedScans first. The fixture's helpers lock state_->mu themselves
 * and must be called without it held. The clock is pinned, so dates in names are predictable.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "engine/files.h"
#include "session/app_state.h"
#include "session/capture_naming.h"

namespace session {
namespace {

// 9 March 2025, 14:07:02 local time.
std::chrono::system_clock::time_point FixedTime() {
  // Years count from 1900 and months from 0, so 125 and 2 mean March 2025. The -1 lets mktime work
  // out whether summer time applies; the zeroed field would claim that it does not.
  std::tm tm{};
  tm.tm_year = 125;
  tm.tm_mon = 2;
  tm.tm_mday = 9;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 2;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(CaptureNaming, RendersEveryToken) {
  const auto t = FixedTime();
  struct Case {
    const char* pattern;
    std::int64_t seq;
    const char* want;
  };
  // The digit in a sequence token is a minimum width: 7 pads to 0007, but 123456 keeps its six
  // digits under {seq4}. Slashes, backslashes and colons become underscores, outer spaces go, and
  // an unknown or unclosed token stays as typed.
  const Case cases[] = {
      {"{session}_{seq4}", 7, "Gara_Roma_0007"},
      {"{seq3}", 1, "001"},
      {"{seq4}", 123456, "123456"},
      {"{orig}_{date}", 1, "DSC01234_20250309"},
      {"{time}", 1, "140702"},
      {"a/b:{seq3}", 1, "a_b_001"},
      {"  {orig}  ", 1, "DSC01234"},
      {"{unknown}{seq3", 1, "{unknown}{seq3"},
      {"x\\y", 1, "x_y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(RenderCapturePattern(c.pattern, "Gara_Roma", t, c.seq, "DSC01234"), c.want);
  }
  // Replacements are not searched again.
  EXPECT_EQ(RenderCapturePattern("{orig}", "S", t, 1, "{seq4}"), "{seq4}");
}

TEST(CaptureNaming, SessionNameFromTheMasterFolder) {
  struct Case {
    const char* master;
    const char* want;
  };
  // A last folder called Master or CAPTURE gives way to its parent, so /x/Gara/CAPTURE/ yields
  // Gara. With no parent to name, /Master keeps its own name, and a path without any folder falls
  // back to Sessione.
  const Case cases[] = {
      {"/x/Gara_Roma/Master", "Gara_Roma"},
      {"/x/Gara/CAPTURE/", "Gara"},
      {"/x/Shots", "Shots"},
      {"/Master", "Master"},
      {"", "Sessione"},
      {"/", "Sessione"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.master);
    EXPECT_EQ(SessionNameFromMaster(c.master), c.want);
  }
}

class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(std::getenv("TMPDIR")) + "/sess.XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs the writable buffer of tmpl, not a
    // temporary or a literal.
    root_ = mkdtemp(tmpl.data());
    base::MakeDirs(root_ + "/data");
    base::UserEnv env;
    // Both lookups answer with an empty string, so the variables and home folder of whoever runs
    // the tests do not come in through env.
    env.getenv = [](const char*) { return std::string(); };
    env.accountHome = [] { return std::string(); };
    state_ = NewAppState(root_ + "/data", "", env);
    state_->now = FixedTime;
  }

  // Writes into whichever Master folder is current, so a session must be chosen first. Master()
  // has released its lock by the time the file is opened.
  void Shot(const std::string& name) { std::ofstream(Master() + "/" + name) << "shot " << name; }
  std::string Master() {
    std::shared_lock lock(state_->mu);
    return state_->config.cartellaRemote;
  }
  // Returns a copy, so a caller can read several fields of one consistent config after the lock is
  // gone.
  AppConfig Config() {
    std::shared_lock lock(state_->mu);
    return state_->config;
  }
  // Sets both fields under one exclusive lock, so no other thread holding the lock can see the new
  // pattern with the old number.
  void SetPattern(const std::string& pattern, std::int64_t seq) {
    std::unique_lock lock(state_->mu);
    state_->config.nextCapturePattern = pattern;
    state_->config.nextCaptureSeq = seq;
  }
  bool Exists(const std::string& name) { return engine::fileExists(Master() + "/" + name); }

  std::string root_;
  std::unique_ptr<AppState> state_;
};

TEST_F(SessionsTest, CreateSessionMakesTheLayoutAndSwitches) {
  base::Json r = state_->CreateSession(root_, "Gara_Roma");
  ASSERT_EQ(r["ok"], true) << base::WriteJson(r);
  EXPECT_EQ(r["session_root"], root_ + "/Gara_Roma");
  EXPECT_EQ(r["master"], root_ + "/Gara_Roma/Master");
  EXPECT_EQ(r["capture"], root_ + "/Gara_Roma/Master");
  EXPECT_EQ(r["provini"], root_ + "/Gara_Roma/Provini");
  EXPECT_EQ(r["selezionate"], root_ + "/Gara_Roma/Selezionate");
  EXPECT_TRUE(engine::dirExists(root_ + "/Gara_Roma/Selezionate"));
  AppConfig c = Config();
  EXPECT_EQ(c.cartellaRemote, root_ + "/Gara_Roma/Master");
  EXPECT_EQ(c.cartellaProvini, root_ + "/Gara_Roma/Provini");
  EXPECT_EQ(c.cartella2000, "");

  // Reopening an existing session sets the sequence back to 1.
  SetPattern("{seq4}", 40);
  // The parent now ends in a slash and the name has spaces around it, yet the call must succeed.
  // The number drops from 40 to 1 while the pattern survives.
  r = state_->CreateSession(root_ + "/", "  Gara_Roma ");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(Config().nextCaptureSeq, 1);
  EXPECT_EQ(Config().nextCapturePattern, "{seq4}");
}

TEST_F(SessionsTest, ANewSessionStartsWithItsOwnCountsAndExportRecords) {
  state_->CreateSession(root_, "Gara_Roma");
  Shot("DSC00001.JPG");
  state_->RecordDirectDownload("DSC00001.JPG");
  Shot("DSC00002.JPG");
  state_->RecordDirectDownload("DSC00002.JPG");
  // Lets the scans asked for by the two bookings end before the fields below are set by hand.
  state_->WaitForRequestedScans();
  {
    std::unique_lock lock(state_->mu);
    // Gives the status non-zero values first; otherwise the zero and empty checks after the switch
    // would pass without any reset.
    state_->sonyStatus.directDownloadedCount = state_->directDlTotal;
    state_->sonyStatus.directLastFile = state_->directLastFile;
    // One job has ended at 2/2 and the other is still running at 1/5, so the switch must treat
    // them differently.
    state_->jobProvini = ExportJobState{false, 2, 2, 100, "done", "Completato 2/2", 0, 0, 1};
    state_->job2000 = ExportJobState{true, 5, 1, 20, "running", "1/5", 0, 0, 1};
  }

  ASSERT_EQ(state_->CreateSession(root_, "Gara_Milano")["ok"], true);
  state_->WaitForRequestedScans();
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->directDlTotal, 0);
  EXPECT_EQ(state_->directLastFile, "");
  EXPECT_EQ(state_->sonyStatus.directDownloadedCount, 0);
  EXPECT_EQ(state_->sonyStatus.directLastFile, "");
  // The finished export is forgotten; the running one keeps its record until it ends.
  EXPECT_EQ(state_->jobProvini.status, "idle");
  EXPECT_EQ(state_->jobProvini.total, 0);
  EXPECT_EQ(state_->jobProvini.message, "Pronto per generazione provini");
  EXPECT_TRUE(state_->job2000.running);
  EXPECT_EQ(state_->job2000.message, "1/5");
}

TEST_F(SessionsTest, CreateSessionNamesAndFailures) {
  struct Case {
    const char* name;
    const char* wantFolder;
  };
  // Names that are empty or only dots are replaced by one built from the pinned clock, to the
  // minute. The three such cases therefore land in the same folder, and the later two must succeed
  // although it already exists.
  const Case cases[] = {
      {"", "Sessione_2025-03-09_1407"},
      {"a/b:c\\d", "a_b_c_d"},
      {"..", "Sessione_2025-03-09_1407"},
      {".", "Sessione_2025-03-09_1407"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Json r = state_->CreateSession(root_, c.name);
    ASSERT_EQ(r["ok"], true);
    EXPECT_EQ(r["session_root"], root_ + "/" + c.wantFolder);
  }
  base::Json r = state_->CreateSession(root_ + "/missing", "x");
  // The keys are sorted so that the text can be compared whole, whatever order they were added in.
  EXPECT_EQ(base::WriteJson(base::SortedKeys(r)),
            R"({"error":"Cartella padre non valida","ok":false})");
  EXPECT_EQ(state_->CreateSession("  ", "x")["ok"], false);
  std::ofstream(root_ + "/blocked") << "x";
  r = state_->CreateSession(root_ + "/blocked", "x");
  EXPECT_EQ(r["ok"], false);
  // A plain file where a session folder must go: the system's text.
  std::ofstream(root_ + "/Gara2") << "x";
  r = state_->CreateSession(root_, "Gara2");
  EXPECT_EQ(r["ok"], false);
  // Only the presence of a text is checked, because its wording comes from the system.
  EXPECT_FALSE(r["error"].get<std::string>().empty());
}

TEST_F(SessionsTest, BookingAtTheTopNumberNeverWraps) {
  state_->CreateSession(root_, "Gara_Roma");
  SetPattern("{seq4}", kMaxCaptureSeq);
  Shot("DSC00001.JPG");
  state_->RecordDirectDownload("DSC00001.JPG");
  EXPECT_TRUE(Exists("999999999.JPG"));
  // The counter stays at the top after that number is used, so its value alone no longer tells
  // whether the number is free.
  EXPECT_EQ(Config().nextCaptureSeq, kMaxCaptureSeq);

  // The next number would be past the top: the shot keeps its camera name rather than taking
  // a number past the counter's range or a wrapped one that names the session's first shots.
  Shot("DSC00002.JPG");
  state_->RecordDirectDownload("DSC00002.JPG");
  EXPECT_TRUE(Exists("DSC00002.JPG"));
  EXPECT_FALSE(Exists("1000000000.JPG"));
  EXPECT_FALSE(Exists("0001.JPG"));
  EXPECT_EQ(Config().nextCaptureSeq, kMaxCaptureSeq);
  state_->WaitForRequestedScans();
}

TEST_F(SessionsTest, BookingRenamesPairsAndCounts) {
  state_->CreateSession(root_, "Gara_Roma");
  SetPattern("{session}_{seq4}", 7);
  const auto v0 = state_->stateVersion;

  Shot("DSC01234.ARW");
  state_->RecordDirectDownload("DSC01234.ARW");
  EXPECT_TRUE(Exists("Gara_Roma_0007.ARW"));
  EXPECT_FALSE(Exists("DSC01234.ARW"));
  EXPECT_EQ(Config().nextCaptureSeq, 8);

  // The ARW took 7 and moved the counter to 8. The JPG has the same camera name, so it joins its
  // partner at 7 and the counter stays at 8.
  Shot("DSC01234.JPG");
  state_->RecordDirectDownload("DSC01234.JPG");
  EXPECT_TRUE(Exists("Gara_Roma_0007.JPG"));
  EXPECT_EQ(Config().nextCaptureSeq, 8);

  // A taken number moves on to the next free one and the sequence follows.
  Shot("Gara_Roma_0008.ARW");
  // The counter says 8, but the file placed just above holds that name, so this shot gets 9 and
  // the counter becomes 10.
  Shot("DSC01235.ARW");
  state_->RecordDirectDownload("DSC01235.ARW");
  EXPECT_TRUE(Exists("Gara_Roma_0009.ARW"));
  EXPECT_EQ(Config().nextCaptureSeq, 10);

  // Waits before taking the lock: holding it here could hang the test if a scan needs it to store
  // its list.
  state_->WaitForRequestedScans();
  std::shared_lock lock(state_->mu);
  EXPECT_EQ(state_->directDlTotal, 3);
  EXPECT_EQ(state_->directLastFile, "Gara_Roma_0009.ARW");
  // Three bookings must raise the version at least three times; the bound is open because other
  // changes may raise it too.
  EXPECT_GE(state_->stateVersion, v0 + 3);
  // The rescan lists the shots under their final names.
  EXPECT_NE(std::find(state_->immagini.begin(), state_->immagini.end(), "Gara_Roma_0009.ARW"),
            state_->immagini.end());
}

TEST_F(SessionsTest, BookingPairsTheFirstShotOfAFreshSession) {
  // The pair that opens a session shares number 1, in either order of arrival.
  const std::vector<std::string> kOrders[] = {{"ARW", "JPG"}, {"JPG", "ARW"}};
  // Each order gets its own session, Gara_1 then Gara_2, so number 1 is free again in the second
  // round.
  int round = 0;
  for (const auto& order : kOrders) {
    SCOPED_TRACE(order[0]);
    const std::string name = "Gara_" + std::to_string(++round);
    ASSERT_EQ(state_->CreateSession(root_, name)["ok"], true);
    // Passes the current number back so that only the pattern changes. The check below then proves
    // that the 1 came from CreateSession, not from this test.
    SetPattern("{session}_{seq4}", Config().nextCaptureSeq);
    ASSERT_EQ(Config().nextCaptureSeq, 1);
    for (const std::string& ext : order) {
      Shot("DSC00001." + ext);
      state_->RecordDirectDownload("DSC00001." + ext);
      EXPECT_TRUE(Exists(name + "_0001." + ext));
      EXPECT_FALSE(Exists("DSC00001." + ext));
    }
    EXPECT_EQ(Config().nextCaptureSeq, 2);
    // When the second file arrives the counter is already 2, so a missed pairing would show up as
    // a file numbered 0002.
    EXPECT_FALSE(Exists(name + "_0002.ARW") || Exists(name + "_0002.JPG"));
    state_->WaitForRequestedScans();
  }
}

TEST_F(SessionsTest, BookingNeverWaitsForARunningScan) {
  state_->CreateSession(root_, "Gara");
  SetPattern("{session}_{seq4}", 1);
  // Gives the scan a file whose tag it has to read, so that it reaches the hook below.
  Shot("slow.JPG");

  // A scan stuck reading a tag, as on a slow disk.
  std::mutex m;
  std::condition_variable cv;
  bool scanEntered = false, release = false;
  state_->readTag = [&](const std::string&) {
    std::unique_lock l(m);
    scanEntered = true;
    cv.notify_all();
    // Once release is true this wait passes at once, so the later rescan is not held by the same
    // hook.
    cv.wait(l, [&] { return release; });
    return std::string();
  };
  std::thread stuck([&] { state_->ScanAndUpdate(true); });
  {
    std::unique_lock l(m);
    // Without this wait the booking could finish before the scan had started, and the test would
    // prove nothing.
    cv.wait(l, [&] { return scanEntered; });
  }

  Shot("DSC00001.JPG");
  auto booking =
      std::async(std::launch::async, [&] { state_->RecordDirectDownload("DSC00001.JPG"); });
  // The minute is only a ceiling. The result is kept for later, since a failed assertion here
  // would leave the function with the thread still joinable, which ends the program.
  const bool returned = booking.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  stuck.join();
  booking.wait();
  ASSERT_TRUE(returned) << "the booking waited for the running scan";
  EXPECT_TRUE(Exists("Gara_0001.JPG"));

  // The rescan it asked for ran after the stuck one and lists the shot by its final name.
  state_->WaitForRequestedScans();
  std::shared_lock lock(state_->mu);
  EXPECT_NE(std::find(state_->immagini.begin(), state_->immagini.end(), "Gara_0001.JPG"),
            state_->immagini.end());
  EXPECT_EQ(std::find(state_->immagini.begin(), state_->immagini.end(), "DSC00001.JPG"),
            state_->immagini.end());
}

TEST_F(SessionsTest, BookingWithoutSequenceAddsASuffix) {
  state_->CreateSession(root_, "S");
  SetPattern("{orig}_{date}", 1);
  Shot("DSC1.JPG");
  state_->RecordDirectDownload("DSC1.JPG");
  EXPECT_TRUE(Exists("DSC1_20250309.JPG"));
  // The same camera name renders to DSC1_20250309 again. That name is taken and the pattern has no
  // number to move on, so _2 is added.
  Shot("DSC1.JPG");
  state_->RecordDirectDownload("DSC1.JPG");
  EXPECT_TRUE(Exists("DSC1_20250309_2.JPG"));

  // A pattern that renders the camera's own name keeps it: the shot itself does not take it.
  SetPattern("{orig}", 1);
  for (const char* name : {"own.JPG", "own.ARW", "DSC2.JPG"}) {
    SCOPED_TRACE(name);
    Shot(name);
    state_->RecordDirectDownload(name);
    EXPECT_TRUE(Exists(name));
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->directLastFile, name);
  }
  EXPECT_FALSE(Exists("own_2.JPG"));
  EXPECT_FALSE(Exists("own_2.ARW"));
}

TEST_F(SessionsTest, BookingThatCannotRenameStillCounts) {
  state_->CreateSession(root_, "S");
  struct Case {
    const char* pattern;
    const char* file;
    bool create;
  };
  const Case cases[] = {
      {"", "a.JPG", true},                 // renaming switched off
      {"{seq4}", "missing.JPG", false},    // the file is gone
      {"   ", "b.JPG", true},              // renders to nothing
      {"{seq4}", "../escape.JPG", false},  // only a plain base name is used
      {"{seq4}", "..", false},
  };
  std::int64_t total = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The number is set to 1 for each case, so the check below shows that this very booking did
    // not use one up.
    SetPattern(c.pattern, 1);
    if (c.create) Shot(c.file);
    state_->RecordDirectDownload(c.file);
    // Grows on every pass, so after the fifth case five downloads are counted although none was
    // renamed.
    ++total;
    if (c.create) {
      EXPECT_TRUE(Exists(c.file));
    }
    std::shared_lock lock(state_->mu);
    EXPECT_EQ(state_->directDlTotal, total);
    EXPECT_EQ(state_->config.nextCaptureSeq, 1);
  }
  // This is the folder above Master, where the ../ of the fourth case points; no numbered file may
  // appear there.
  EXPECT_FALSE(engine::fileExists(root_ + "/S/0001.JPG"));
}

TEST_F(SessionsTest, SetRemoteFolderKeepsStateForTheSameFolder) {
  const std::string m = root_ + "/m";
  base::MakeDirs(m);
  int external = 0;
  AppState::Callbacks cbs;
  cbs.onStateExternal = [&external] { ++external; };
  state_->installCallbacks(cbs);
  ASSERT_TRUE(state_->SetRemoteFolder(" " + m + " ").ok());
  EXPECT_EQ(Config().cartellaRemote, m);
  const auto v = state_->stateVersion;
  ASSERT_TRUE(state_->SetRemoteFolder(m).ok());
  EXPECT_EQ(state_->stateVersion, v);
  // The second call named the folder already in use: the version stayed put, yet the callback ran
  // again, giving one call for each SetRemoteFolder.
  EXPECT_EQ(external, 2);
}

}  // namespace
}  // namespace session
