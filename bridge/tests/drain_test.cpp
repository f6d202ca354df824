// The Sony buffer drain and PTP events against a scripted PTP engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include "base/paths.h"
#include "bridge/controller.h"
#include "bridge/saving.h"
#include "bridge/sim/sim_camera.h"
#include "bridge_fixture.h"

namespace bridge {
namespace {

using testing::BridgeFixture;
using testing::FakeCamera;
using testing::FixtureOptions;
using testing::PatternBytes;

// Answers each operation from a queue of scripted answers (a transport failure when empty).
class ScriptedEngine : public SonyPtpEngine {
 public:
  struct Shared {
    std::mutex mu;  // guards the fields below
    std::map<std::uint16_t, std::deque<PtpAnswer>> answers;
    std::vector<std::uint16_t> ops;
    std::function<void(std::uint16_t)> onSend;
    bool handshakeOk = true;
    int handshakes = 0;
  };
  explicit ScriptedEngine(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  void TryOpenDirectIOKitSony(const std::string&) override {}
  bool IsAlive(const std::shared_ptr<SonyUsbHandle>&) override { return true; }
  void Close(const std::shared_ptr<SonyUsbHandle>&) override {}
  PtpAnswer SendUnifiedPTP(const PtpTransport&, std::uint16_t op, const std::vector<std::uint32_t>&,
                           const std::optional<std::vector<std::uint8_t>>&, double, bool) override {
    std::function<void(std::uint16_t)> hook;
    PtpAnswer a;
    {
      std::lock_guard<std::mutex> g(s_->mu);
      s_->ops.push_back(op);
      hook = s_->onSend;
      auto& q = s_->answers[op];
      if (!q.empty()) {
        a = std::move(q.front());
        q.pop_front();
      }
    }
    if (hook) hook(op);
    return a;
  }
  bool PerformSonySDIOHandshake(const PtpTransport& t, const std::string&,
                                const std::string&) override {
    std::lock_guard<std::mutex> g(s_->mu);
    ++s_->handshakes;
    return t.imageCapture && !t.IsUsb() && s_->handshakeOk;
  }
  void SendSonyPropU16(const PtpTransport&, std::uint16_t, std::uint16_t) override {}

 private:
  std::shared_ptr<Shared> s_;
};

PtpAnswer Ok(std::vector<std::uint8_t> data) {
  return PtpAnswer{true, 0x2001, std::move(data)};
}
PtpAnswer Refused(std::uint16_t code) {
  return PtpAnswer{false, code, {}};
}
PtpAnswer U16(std::uint16_t v) {
  return Ok({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

class DrainTest : public ::testing::Test {
 protected:
  DrainTest() : script(std::make_shared<ScriptedEngine::Shared>()), f(Options(script)) {
    camera = std::make_shared<FakeCamera>(f.service(), "sony", "ILCE-1", 0x054C, 0x0E4F);
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    auto& s = f.controller().State();
    s.activeCamera = camera;
    s.activeBrand = CameraBrand::kSony;
    s.sessionOpen = true;
    s.sdioReady = true;
  }
  static FixtureOptions Options(std::shared_ptr<ScriptedEngine::Shared> s) {
    FixtureOptions o;
    o.makePtpEngine = [s](CameraBridgeController&) { return std::make_unique<ScriptedEngine>(s); };
    return o;
  }
  void Queue(std::uint16_t op, PtpAnswer a) {
    std::lock_guard<std::mutex> g(script->mu);
    script->answers[op].push_back(std::move(a));
  }
  // One shot waiting: its information, the pending count and its bytes.
  void QueueShot(const std::string& name, const std::vector<std::uint8_t>& bytes,
                 std::uint16_t pending) {
    Queue(0x1008, Ok(sim::BuildObjectInfo(name, static_cast<std::uint32_t>(bytes.size()), 0x3801)));
    Queue(0x1015, U16(pending));
    Queue(0x1009, Ok(bytes));
  }
  std::vector<std::uint16_t> Ops() {
    std::lock_guard<std::mutex> g(script->mu);
    return script->ops;
  }
  void Drain() {
    f.controller().WorkQueue().RunAndWait([this] {
      f.controller().DrainPendingSonyBufferObjects(f.controller().CurrentTransport(), f.saveDir());
    });
  }

  std::shared_ptr<ScriptedEngine::Shared> script;
  BridgeFixture f;
  std::shared_ptr<FakeCamera> camera;
};

TEST_F(DrainTest, PendingCountTable) {
  struct Case {
    PtpAnswer answer;
    std::int64_t want;
  };
  const Case kCases[] = {
      {U16(0x8002), 2}, {U16(0x8000), 1},     {U16(0x0003), 3}, {U16(0x0000), 0},
      {Ok({0x05}), 0},  {Refused(0x2002), 0}, {PtpAnswer{}, 0}, {U16(0xFFFF), 0x7FFF},
  };
  for (const auto& c : kCases) {
    Queue(0x1015, c.answer);
    EXPECT_EQ(f.controller().QuerySonyPendingBufferCount(f.controller().CurrentTransport()),
              c.want);
  }
}

TEST(ObjectInfo, ParseTable) {
  auto info = [](std::string_view name, std::uint32_t size) {
    return sim::BuildObjectInfo(name, size, 0xB101);
  };
  auto parsed = ParsePTPObjectInfoFilename(info("DSC01234.ARW", 25000000));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->filename, "DSC01234.ARW");
  EXPECT_EQ(parsed->format, 0xB101);
  EXPECT_EQ(parsed->compSize, 25000000u);

  std::vector<std::uint8_t> shortInfo(52, 0);
  EXPECT_FALSE(ParsePTPObjectInfoFilename(shortInfo));

  std::vector<std::uint8_t> base(53, 0);
  base[8] = 0x10;
  auto empty = ParsePTPObjectInfoFilename(base);  // n = 0
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->filename, "");
  EXPECT_EQ(empty->compSize, 16u);

  auto withUnits = [&](std::vector<std::uint16_t> units, std::uint8_t n) {
    std::vector<std::uint8_t> b = base;
    b[52] = n;
    for (auto u : units) {
      b.push_back(static_cast<std::uint8_t>(u));
      b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return ParsePTPObjectInfoFilename(b)->filename;
  };
  EXPECT_EQ(withUnits({'a', 'b', 0}, 3), "ab");
  EXPECT_EQ(withUnits({'a', 'b'}, 3), "");                     // shorter than n units
  EXPECT_EQ(withUnits({'a', 0, 'b', 0}, 4), "a");              // stops at the zero unit
  EXPECT_EQ(withUnits({' ', 'x', '\n', 0}, 4), "x");           // trimmed
  EXPECT_EQ(withUnits({0xE8, '.', 'J', 0}, 4), "\xC3\xA8.J");  // è
  EXPECT_EQ(withUnits({0xD83D, 0xDCF7, 0}, 3), "\xF0\x9F\x93\xB7");
  EXPECT_EQ(withUnits({0xD83D, 'x', 0}, 3), "\xEF\xBF\xBDx");  // unpaired surrogate
}

TEST_F(DrainTest, ThreeShotsCountDownAndTheEmptyBufferAfterwardsWritesNothing) {
  QueueShot("A.JPG", PatternBytes(10000, 1), 0x8003);
  QueueShot("B.JPG", PatternBytes(10000, 2), 0x8002);
  QueueShot("C.JPG", PatternBytes(10000, 3), 0x8001);
  Drain();
  // Per shot: a start status, the saved-file line, the status that counts it.
  auto lines = f.out().Lines();
  ASSERT_EQ(lines.size(), 9u);
  std::vector<std::int64_t> pendingAtStart;
  std::vector<std::int64_t> doneAfterSave;
  for (std::size_t i = 0; i < 9; i += 3) {
    pendingAtStart.push_back(DecodeStatusLine(lines[i])->pending_count);
    EXPECT_EQ(DecodeDownloadedLine(lines[i + 1])->type, "downloaded");
    auto s = DecodeStatusLine(lines[i + 2]);
    doneAfterSave.push_back(s->batch_done);
    EXPECT_EQ(s->batch_total, 3);
  }
  EXPECT_EQ(pendingAtStart, (std::vector<std::int64_t>{3, 2, 1}));
  EXPECT_EQ(doneAfterSave, (std::vector<std::int64_t>{1, 2, 3}));
  auto st = f.Snapshot();
  EXPECT_FALSE(st.activeTransferInFlight);
  EXPECT_EQ(st.burstTotalCount, 3);
  EXPECT_EQ(st.burstDoneCount, 3);
  EXPECT_EQ(st.currentPendingCount, 0);
  // The drain stopped at the empty buffer without a further status line.
  EXPECT_EQ(f.out().Count(), 9u);
  EXPECT_EQ(Ops().back(), 0x1008);
}

TEST_F(DrainTest, TheSmallPlaceholderObjectIsNotAShot) {
  Queue(0x1008, Ok(sim::BuildObjectInfo("dsc09999.jpg", 200000, 0x3801)));
  Drain();
  EXPECT_EQ(Ops(), (std::vector<std::uint16_t>{0x1008}));
  EXPECT_EQ(f.out().Count(), 0u);
  QueueShot("dsc09999.jpg", PatternBytes(300000, 4), 1);
  Drain();
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(f.out().Downloads()[0].file, "dsc09999.jpg");
}

TEST_F(DrainTest, FetchFailuresEndTheDrainWithoutChangingTheError) {
  {
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    f.controller().State().lastError = "earlier advice";
  }
  struct Case {
    PtpAnswer answer;
    const char* log;
  };
  const Case kCases[] = {
      {Refused(0x2009), "GetObject(0xFFFFC001) non riuscito: ok=false resp=0x2009 bytes=0"},
      {PtpAnswer{}, "GetObject(0xFFFFC001) non riuscito: ok=false resp=0x0000 bytes=0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log);
    Queue(0x1008, Ok(sim::BuildObjectInfo("X.JPG", 5000000, 0x3801)));
    Queue(0x1015, U16(1));
    Queue(0x1009, c.answer);
    Drain();
    EXPECT_NE(f.Log().find(c.log), std::string::npos);
    auto last = f.out().Statuses().back();
    EXPECT_FALSE(last.downloading);
    EXPECT_EQ(last.error, "earlier advice");
    // The burst ended short at once, naming the shot whose transfer was cut.
    EXPECT_EQ(last.batch_done, 0);
    EXPECT_EQ(last.batch_total, 1);
    EXPECT_EQ(last.skipped_files, (std::vector<std::string>{"X.JPG: trasferimento interrotto"}));
    EXPECT_NE(last.download_percent, 100);
  }
  EXPECT_TRUE(f.out().Downloads().empty());
  EXPECT_TRUE(testing::ListDir(f.saveDir()).empty());
}

// A file of 4,096 bytes or less is no photo: it is not saved, and the burst says so by name,
// counts it apart from the saved shots and goes on with the next.
TEST_F(DrainTest, FilesTooSmallToBePhotosAreSkippedByNameAndTheBurstGoesOn) {
  QueueShot("A.JPG", PatternBytes(6000, 1), 0x8004);
  QueueShot("B.JPG", PatternBytes(4096, 2), 0x8003);
  QueueShot("", PatternBytes(1500, 3), 0x8002);
  QueueShot("D.JPG", PatternBytes(4097, 4), 0x8001);
  Drain();
  auto d = f.out().Downloads();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].file, "A.JPG");
  EXPECT_EQ(d[1].file, "D.JPG");
  EXPECT_EQ(testing::ListDir(f.saveDir()), (std::vector<std::string>{"A.JPG", "D.JPG"}));
  const auto last = f.out().Statuses().back();
  EXPECT_FALSE(last.downloading);
  EXPECT_EQ(last.batch_done, 2);
  EXPECT_EQ(last.batch_total, 4);
  EXPECT_EQ(last.batch_skipped, 2);
  EXPECT_EQ(last.skipped_files,
            (std::vector<std::string>{"B.JPG: 4096 byte, troppo piccolo per una foto",
                                      "RAW/JPEG: 1500 byte, troppo piccolo per una foto"}));
  EXPECT_EQ(last.download_percent, 100);
  EXPECT_NE(f.Log().find("Scatto scartato: file=B.JPG bytes=4096"), std::string::npos);

  // The next burst counts afresh.
  QueueShot("E.JPG", PatternBytes(6000, 5), 0x8001);
  Drain();
  const auto next = f.out().Statuses().back();
  EXPECT_EQ(next.batch_done, 1);
  EXPECT_EQ(next.batch_total, 1);
  EXPECT_EQ(next.batch_skipped, 0);
  EXPECT_TRUE(next.skipped_files.empty());
}

// A camera file of any size is fetched while the camera counts it waiting: one as small as an
// empty buffer's object is skipped by name, and the shots after it are saved.
TEST_F(DrainTest, AFileAsSmallAsAnEmptyBufferNeverStopsTheShotsAfterIt) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1024}}) {
    SCOPED_TRACE(size);
    const std::size_t before = f.out().Downloads().size();
    const std::string n = std::to_string(size);
    QueueShot("A" + n + ".JPG", PatternBytes(6000, 1), 0x8003);
    QueueShot("TINY.JPG", PatternBytes(size, 2), 0x8002);
    QueueShot("C" + n + ".JPG", PatternBytes(7000, 3), 0x8001);
    // Then the buffer is empty: a small object and no shot counted.
    Queue(0x1008, Ok(sim::BuildObjectInfo("", 0, 0)));
    Queue(0x1015, U16(0));
    Drain();
    auto d = f.out().Downloads();
    ASSERT_EQ(d.size(), before + 2);
    EXPECT_EQ(d[before].file, "A" + n + ".JPG");
    EXPECT_EQ(d[before + 1].file, "C" + n + ".JPG");
    const auto last = f.out().Statuses().back();
    EXPECT_FALSE(last.downloading);
    EXPECT_EQ(last.batch_done, 2);
    EXPECT_EQ(last.batch_total, 3);
    EXPECT_EQ(last.batch_skipped, 1);
    EXPECT_EQ(last.skipped_files, (std::vector<std::string>{
                                      "TINY.JPG: " + n +
                                      " byte, troppo piccolo per una foto"}));
    // The empty buffer was not fetched.
    const auto ops = Ops();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x1009), static_cast<long>(3 * (before / 2 + 1)));
    EXPECT_EQ(ops.back(), 0x1015);
    // Nothing is left queued: every answer was asked for.
    std::lock_guard<std::mutex> g(script->mu);
    for (const auto& [op, q] : script->answers) EXPECT_TRUE(q.empty()) << op;
  }
  EXPECT_EQ(testing::ListDir(f.saveDir()).size(), 6u);
}

TEST_F(DrainTest, ContentCheckAndMadeUpNames) {
  auto jpeg = PatternBytes(6000, 1);
  std::vector<std::uint8_t> wrapped(12, 0xAB);
  wrapped.insert(wrapped.end(), jpeg.begin(), jpeg.end());
  auto raw = PatternBytes(6000, 2, false);
  std::vector<std::uint8_t> other(6000, 0x42);
  QueueShot("", wrapped, 1);
  QueueShot("", jpeg, 1);
  QueueShot("", other, 1);
  QueueShot("", raw, 1);
  Drain();
  auto d = f.out().Downloads();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0].file, "DSC00001.JPG");
  EXPECT_EQ(d[1].file, "DSC00002.JPG");
  EXPECT_EQ(d[2].file, "DSC00003.ARW");
  EXPECT_EQ(d[3].file, "DSC00004.ARW");
  auto read = [&](const char* n) { return testing::ReadFile(base::JoinPath(f.saveDir(), n)); };
  EXPECT_EQ(read("DSC00001.JPG"), std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(read("DSC00002.JPG"), std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(read("DSC00003.ARW"), std::string(other.begin(), other.end()));
  EXPECT_EQ(read("DSC00004.ARW"), std::string(raw.begin(), raw.end()));
  // While a shot is transferred the status shows the camera's name, "RAW/JPEG" without one.
  EXPECT_EQ(f.out().Statuses().front().current_file, "RAW/JPEG");
}

// A camera name of any length or script is saved: past the file system's 255 bytes it is
// shortened keeping its extension (the temporary name is ours and short).
TEST_F(DrainTest, ACameraNamePastTheLimitOnANameIsShortenedNotLost) {
  std::string han;
  for (int i = 0; i < 200; ++i) han += "\xE6\xBC\xA2";  // 600 bytes, 200 UTF-16 units
  auto shot = PatternBytes(6000, 4);
  QueueShot(han + ".JPG", shot, 1);
  Drain();
  auto d = f.out().Downloads();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].file, han.substr(0, 249) + ".JPG");
  EXPECT_EQ(testing::ReadFile(base::JoinPath(f.saveDir(), d[0].file)),
            std::string(shot.begin(), shot.end()));
  EXPECT_EQ(testing::ListDir(f.saveDir()), (std::vector<std::string>{d[0].file}));
}

// A shot the save folder refuses is kept in the Desktop folder, under a made-up name when its
// own cannot be written there either: it never leaves the camera for nowhere.
TEST_F(DrainTest, TheRescueSaveAlwaysHasANameItCanWrite) {
  const std::string name = "DSC00042.JPG";
  const std::string rescue = FallbackDesktopTetherDir(base::SystemUserEnv());
  const std::string kept = base::JoinPath(rescue, "DSC00001.JPG");
  std::filesystem::remove(kept);
  ASSERT_TRUE(base::MakeDirs(f.saveDir()));
  // Root writes through permission bits: the temporary name is blocked in both folders.
  for (const std::string& dir : {f.saveDir(), rescue}) {
    ASSERT_TRUE(base::MakeDirs(base::JoinPath(dir, TemporaryShotName(name))));
  }
  auto shot = PatternBytes(6000, 5);
  QueueShot(name, shot, 1);
  Drain();
  EXPECT_TRUE(f.out().Downloads().empty());
  EXPECT_EQ(testing::ReadFile(kept), std::string(shot.begin(), shot.end()));
  EXPECT_NE(f.Log().find("Scatto conservato nella cartella di riserva: " + kept),
            std::string::npos);
  std::filesystem::remove(kept);
  for (const std::string& dir : {f.saveDir(), rescue}) {
    std::filesystem::remove_all(base::JoinPath(dir, TemporaryShotName(name)));
  }
}

TEST_F(DrainTest, APauseStopsBeforeTheNextShot) {
  QueueShot("A.JPG", PatternBytes(10000, 1), 2);
  QueueShot("B.JPG", PatternBytes(10000, 2), 1);
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->onSend = [this](std::uint16_t op) {
      if (op == 0x1009) {
        std::lock_guard<std::mutex> g2(f.controller().StateLock());
        f.controller().State().manualPause = true;
      }
    };
  }
  Drain();
  // The transfer under way is finished first; the second shot waits.
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(f.out().Downloads()[0].file, "A.JPG");
  EXPECT_EQ(Ops(), (std::vector<std::uint16_t>{0x1008, 0x1015, 0x1009}));
}

TEST_F(DrainTest, QuitDuringAFetchEndsOnlyOnceTheShotIsWrittenAndTakesNoFurtherShot) {
  // The fetch empties the camera's buffer slot: ending the process before the shot is written
  // would lose it, and fetching another one after "quit" would lose that one.
  QueueShot("A.JPG", PatternBytes(10000, 1), 2);
  QueueShot("B.JPG", PatternBytes(10000, 2), 1);
  std::promise<void> quitPausing;
  std::atomic<bool> pausing{false};
  f.OnSleep([&](std::chrono::milliseconds) {
    if (!pausing.exchange(true)) quitPausing.set_value();
  });
  std::thread quitter;
  std::atomic<bool> endsLoop{false};
  std::atomic<bool> savedAtEnd{false};
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->onSend = [&](std::uint16_t op) {
      if (op != 0x1009 || quitter.joinable()) return;
      // "quit" arrives while the first shot is on the wire.
      quitter = std::thread([&] {
        endsLoop = !f.controller().HandleCommandLine("quit");
        savedAtEnd = !testing::ReadFile(base::JoinPath(f.saveDir(), "A.JPG")).empty();
      });
      quitPausing.get_future().wait();
    };
  }
  Drain();
  quitter.join();
  EXPECT_TRUE(endsLoop);
  EXPECT_TRUE(savedAtEnd);
  auto ops = Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), 0x1009), 1);
  ASSERT_EQ(f.out().Downloads().size(), 1u);
  EXPECT_EQ(f.out().Downloads()[0].file, "A.JPG");
}

TEST_F(DrainTest, EventsRaiseTheHintAndCountShotsOnlyForObjectAdded) {
  auto event = [](std::uint16_t code, std::size_t size = 12) {
    std::vector<std::uint8_t> e(size, 0);
    if (size >= 8) {
      e[4] = 4;
      e[6] = static_cast<std::uint8_t>(code);
      e[7] = static_cast<std::uint8_t>(code >> 8);
    }
    return e;
  };
  // Events must not start drains of their own in this test.
  {
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    f.controller().State().isDownloading = true;
  }
  f.controller().HandlePTPEvent(event(0xC201, 7));
  f.controller().HandlePTPEvent(event(0x4003));
  f.Settle();
  EXPECT_FALSE(f.Snapshot().pendingEventHint);
  EXPECT_EQ(f.controller().TickCount(), 0);

  f.controller().HandlePTPEvent(event(0xC202));
  f.Settle();
  auto st = f.Snapshot();
  EXPECT_TRUE(st.pendingEventHint);
  EXPECT_EQ(st.ptpEventQueuedCount, 0);
  EXPECT_EQ(f.out().Count(), 0u);
  EXPECT_EQ(f.controller().TickCount(), 1);  // one extra tick

  {
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    auto& s = f.controller().State();
    s.activeTransferInFlight = true;
    s.currentPendingCount = 1;
    s.burstDoneCount = 2;
    s.burstTotalCount = 3;
  }
  f.controller().HandlePTPEvent(event(0xC201));
  f.controller().HandlePTPEvent(event(0x4002));
  f.Settle();
  st = f.Snapshot();
  EXPECT_EQ(st.ptpEventQueuedCount, 2);
  EXPECT_EQ(st.currentPendingCount, 3);
  EXPECT_EQ(st.burstTotalCount, 5);
  EXPECT_EQ(f.out().Count(), 2u);
  EXPECT_EQ(f.out().Statuses().back().batch_total, 5);
}

class SonyOverServiceTest : public DrainTest {
 protected:
  SonyOverServiceTest() {
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    auto& s = f.controller().State();
    s.activeCamera.reset();
    s.sessionOpen = false;
    s.sdioReady = false;
  }
  void Attach() {
    camera->SetCapabilities({kCanAcceptPTPCommands});
    f.serviceExecutor().RunAndWait([&] {
      f.service().Attach(camera);
      f.controller().StartDeviceBrowserIfNeeded();
    });
    f.Settle();
  }
  int Handshakes() {
    std::lock_guard<std::mutex> g(script->mu);
    return script->handshakes;
  }
};

TEST_F(SonyOverServiceTest, HandshakeAfterTheSessionOpensMakesItReady) {
  Attach();
  EXPECT_EQ(Handshakes(), 1);
  auto last = f.out().Statuses().back();
  EXPECT_TRUE(last.connected);
  EXPECT_EQ(last.connection_type, "USB Direct PTP");
  EXPECT_EQ(last.camera_brand, "Sony");
  // Sony shots come through the drain, never as downloads of added items.
  auto item = camera->AddFile("DSC00001.ARW", PatternBytes(5000, 1, false), 5, false);
  f.serviceExecutor().RunAndWait([&] { f.controller().DidAddItems(camera, {item}); });
  f.Settle();
  EXPECT_TRUE(camera->DownloadedItemIds().empty());
  // Over the service the drain runs on even ticks, or at once after an event.
  QueueShot("DSC00002.JPG", PatternBytes(9000, 2), 1);
  f.Tick();  // tick 1: odd, no drain
  EXPECT_TRUE(f.out().Downloads().empty());
  f.Tick();  // tick 2
  ASSERT_EQ(f.out().Downloads().size(), 1u);
}

TEST_F(SonyOverServiceTest, AFailedHandshakeDropsTheCameraAndTheReconnectionTickRetries) {
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->handshakeOk = false;
  }
  Attach();
  EXPECT_EQ(Handshakes(), 1);
  EXPECT_EQ(camera->CloseRequests(), 1);
  EXPECT_FALSE(f.Snapshot().activeCamera);
  EXPECT_FALSE(f.out().Statuses().back().connected);
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->handshakeOk = true;
  }
  f.Ticks(6);  // the reconnection step adopts the listed camera again
  EXPECT_EQ(Handshakes(), 2);
  EXPECT_TRUE(f.out().Statuses().back().connected);
}

TEST_F(SonyOverServiceTest, AnOpenSessionThatIsNotReadyIsHandshakenAgainOnTheReconnectionTick) {
  camera->SetHasOpenSession(true);
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->handshakeOk = false;
  }
  Attach();
  {
    // The camera stays adopted with its session open, as after a handshake still to be done.
    std::lock_guard<std::mutex> g(f.controller().StateLock());
    auto& s = f.controller().State();
    s.activeCamera = camera;
    s.sessionOpen = true;
    s.sdioReady = false;
  }
  {
    std::lock_guard<std::mutex> g(script->mu);
    script->handshakeOk = true;
  }
  int before = Handshakes();
  f.Ticks(6);
  EXPECT_EQ(Handshakes(), before + 1);
  EXPECT_NE(f.Log().find("Auto-retry handshake libgphoto2 per ILCE-1..."), std::string::npos);
  EXPECT_TRUE(f.out().Statuses().back().connected);
}

}  // namespace
}  // namespace bridge
