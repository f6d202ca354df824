/*
 * Connects a camera to a host program: commands arrive as lines on an input descriptor, status
 * goes out as JSON, and a poll loop keeps the connection alive and fetches shots. State lives in
 * one struct guarded by lock_; methods copy what they need under the lock, release it, and only
 * then talk to the camera, sleep or write. PTP work runs on the work queue and camera-service
 * calls are posted to the service executor, so a direct USB handle is tried first and the service
 * is the fallback. Start must come after construction, because it starts the queue that runs this
 * work.
 */
#include "bridge/controller.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/text.h"
#include "bridge/ptp_codes.h"
#include "bridge/remote_watch.h"
#include "bridge/sony_handshake.h"

namespace bridge {

namespace {

constexpr std::string_view kStartLog =
    "Avvio CameraBridgeController v1.20 (USB diretto libusb + libgphoto2) arch=";
constexpr std::string_view kUsbGoneLog =
    "USB diretta (libusb) disconnessa (cavo scollegato o fotocamera spenta)";

// Chosen at compile time, so it names the architecture the binary was built for, not the one the
// machine reports.
const char* BuildArch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

// Uses the reentrant gmtime_r because LogDiag is called from several threads. With a four-digit
// year the text is 20 characters plus the terminator, which fits the 32-byte buffer.
std::string IsoUtcNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The engine of a machine without the direct USB layer.
class NoUsbPtpEngine final : public SonyPtpEngine {
 public:
  // Leaves st_.iokitHandle null, which is how Start and PollTick learn that they must turn to the
  // camera service instead.
  void TryOpenDirectIOKitSony(const std::string&) override {}
  bool IsAlive(const std::shared_ptr<SonyUsbHandle>&) override { return false; }
  void Close(const std::shared_ptr<SonyUsbHandle>&) override {}
  PtpAnswer SendUnifiedPTP(const PtpTransport&, std::uint16_t, const std::vector<std::uint32_t>&,
                           const std::optional<std::vector<std::uint8_t>>&, double, bool) override {
    return {};
  }
  bool PerformSonySDIOHandshake(const PtpTransport&, const std::string&,
                                const std::string&) override {
    return false;
  }
  void SendSonyPropU16(const PtpTransport&, std::uint16_t, std::uint16_t) override {}
};

}  // namespace

std::unique_ptr<SonyPtpEngine> MakeNoUsbPtpEngine() {
  return std::make_unique<NoUsbPtpEngine>();
}

// `note` is filled in by ShotsFolder and may be null when the caller has nothing to log it with,
// as in the overload below.
std::string FallbackDesktopTetherDir(const base::UserEnv& env, const std::string& dataDir,
                                     std::string* note) {
  return base::ShotsFolder(env, dataDir, kFallbackFolderName, note);
}

std::string FallbackDesktopTetherDir(const base::UserEnv& env) {
  return FallbackDesktopTetherDir(env, base::ResolveUserDataDir(env));
}

// Uses the dataDir_ found at construction and writes to logPath_, so both must be set before the
// first call.
std::string CameraBridgeController::FallbackFolder() {
  std::string note;
  std::string dir = FallbackDesktopTetherDir(opt_.env, dataDir_, &note);
  if (!note.empty()) LogDiag(note);
  return dir;
}

// Derives each field from the state alone, without locking or calling the camera. CurrentStatus is
// the caller that holds lock_ around it.
BridgeStatusMsg BuildStatus(const ControllerState& s) {
  BridgeStatusMsg m;
  // Either transport is enough, but `connected` also needs an open session, a finished handshake
  // and no pause of either kind. A camera that is plugged in but still in its handshake is
  // therefore reported as not connected.
  bool transportHeld = s.activeCamera != nullptr || s.iokitHandle != nullptr;
  bool paused = s.manualPause || s.pausedForRemote;
  m.connected = s.sessionOpen && s.sdioReady && transportHeld && !paused;
  // Any mode other than the PC-only one is reported as PC and card, with value 3.
  bool pcOnly = s.storeMode == kStoreModePcOnly;
  m.store_dest_val = pcOnly ? 1 : 3;
  m.store_dest_label = std::string(pcOnly ? kStoreLabelPcOnly : kStoreLabelPcAndCard);
  m.connection_type =
      !m.connected ? "USB" : (s.iokitHandle != nullptr ? "USB Direct IOKit" : "USB Direct PTP");
  // Takes the larger of the two counters instead of adding them: 2 and 3 give 3 pending files.
  std::int64_t pending = std::max(s.currentPendingCount, s.icPendingDownloads);
  m.downloading = s.activeTransferInFlight || pending > 0;
  if (m.downloading) {
    // The announced total can lag behind the camera, so it is raised to cover what is known to
    // remain. With 3 announced, 3 done and 2 pending, the total becomes 5. The final 1 keeps the
    // division below from ever being by zero.
    std::int64_t total = std::max<std::int64_t>(
        {s.burstTotalCount,
         s.burstDoneCount + s.burstSkippedCount + std::max<std::int64_t>(pending, 1), 1});
    // The running file counts as a fraction below one, so it cannot pass for a finished file. With
    // 2 of 5 done and the current file at 50, the result is (2 + 0.5) / 5 = 50 percent.
    double filePart =
        s.activeTransferInFlight
            ? static_cast<double>(std::clamp<std::int64_t>(s.currentFilePercent, 0, 99)) / 100.0
            : 0.0;
    const double handled = static_cast<double>(s.burstDoneCount + s.burstSkippedCount);
    double pct = (handled + filePart) / static_cast<double>(total) * 100.0;
    // Kept within 2 to 99 while work remains: a burst that has just begun shows 2, and 100 is left
    // for the finished branch below.
    m.download_percent = std::clamp<std::int64_t>(static_cast<std::int64_t>(pct), 2, 99);
    m.batch_done = s.burstDoneCount;
    m.batch_total = total;
    m.batch_skipped = s.burstSkippedCount;
    m.skipped_files = s.burstSkipped;
    m.current_file = s.currentTransferFile;
  } else if (s.burstTotalCount >= 1) {
    // The burst is over and says what it saved of what, naming the files it did not save: every
    // announced file saved or skipped, or fewer when a transfer or a save failed.
    m.batch_done = s.burstDoneCount;
    m.batch_total = s.burstTotalCount;
    m.batch_skipped = s.burstSkippedCount;
    m.skipped_files = s.burstSkipped;
    if (s.burstDoneCount + s.burstSkippedCount >= s.burstTotalCount) m.download_percent = 100;
  }
  m.pending_count = pending;
  m.paused_for_remote = paused;
  // The brand is blanked without a transport, but the name is not: DisconnectCurrent leaves
  // cameraName in place, so a paused camera can still be named.
  m.camera_brand = transportHeld ? std::string(BrandRawValue(s.activeBrand)) : std::string();
  m.camera_name = s.cameraName;
  m.camera_model = s.cameraName;
  m.usb_pid = s.usbPID;
  m.save_dir = s.saveDir;
  m.store_mode = s.storeMode;
  m.downloaded_count = s.downloadedCount;
  m.last_file = s.lastFile;
  m.error = s.lastError;
  return m;
}

// The order matters: dataDir_ and logPath_ come first because FallbackFolder needs both, and the
// engine comes last because its factory receives this controller and may look at the state. No
// thread is started here; that is left to Start.
CameraBridgeController::CameraBridgeController(ControllerOptions options)
    : opt_(std::move(options)) {
  dataDir_ = base::ResolveUserDataDir(opt_.env);
  logPath_ = opt_.logPath;
  if (logPath_.empty()) logPath_ = base::JoinPath(dataDir_, kLogFileName);
  BridgeArgs args = ParseBridgeArgs(opt_.args);
  st_.storeMode = args.storeMode;
  if (!args.saveDir.empty()) {
    base::MakeDirs(args.saveDir);
    st_.saveDir = args.saveDir;
  } else {
    st_.saveDir = FallbackFolder();
  }
  engine_ = opt_.makePtpEngine ? opt_.makePtpEngine(*this) : MakeNoUsbPtpEngine();
  // A factory may return null. Replacing it here keeps engine_ non-null, and the other methods use
  // it without a check.
  if (!engine_) engine_ = MakeNoUsbPtpEngine();
}

CameraBridgeController::~CameraBridgeController() {
  // The queue's tasks use the engine: end them first.
  ptpQueue_.StopAndJoin();
  // The command thread ends at "quit" or at the end of input, so destruction blocks here until one
  // of them arrives, if the thread was started.
  if (stdinThread_.joinable()) stdinThread_.join();
  std::shared_ptr<SonyUsbHandle> handle;
  {
    std::lock_guard<std::mutex> g(lock_);
    handle = std::move(st_.iokitHandle);
  }
  // The work queue has ended by now, so closing on this thread cannot overlap a transaction run
  // there.
  if (handle) engine_->Close(handle);
}

// Opens, appends and closes on each call, with no lock of its own, so it may be called from any
// thread. The line is built whole first, so that one write normally carries it and lines from two
// threads do not mix. If the file cannot be opened or written, the text is dropped silently.
void CameraBridgeController::LogDiag(std::string_view text) {
  std::string line = "[" + IsoUtcNow() + "] " + std::string(text) + "\n";
  int fd = ::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    // An interrupted write is retried, and a partial one continues with the bytes that are left.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

BridgeStatusMsg CameraBridgeController::CurrentStatus() {
  std::lock_guard<std::mutex> g(lock_);
  return BuildStatus(st_);
}

PtpTransport CameraBridgeController::CurrentTransport() {
  std::lock_guard<std::mutex> g(lock_);
  return st_.TransportInUse();
}

void CameraBridgeController::EmitStatus() {
  // Snapshots from different threads are written in the order they were taken, so the last
  // line Korvane reads is always the newest state.
  std::lock_guard<std::mutex> g(emitLock_);
  BridgeStatusMsg m = CurrentStatus();
  opt_.out->WriteJSON(m);
}

// Reading and advancing happen under one lock, so two threads cannot receive the same id. The wrap
// goes to 1 and skips 0.
std::uint32_t CameraBridgeController::NextTxID() {
  std::lock_guard<std::mutex> g(lock_);
  std::uint32_t id = st_.txID;
  st_.txID = st_.txID == 0xFFFFFFFFu ? 1u : st_.txID + 1;
  return id;
}

void CameraBridgeController::PostToService(std::function<void()> task) {
  // Without a service executor the task is dropped, not run on the calling thread.
  if (opt_.serviceExecutor) opt_.serviceExecutor->Post(std::move(task));
}

std::uint64_t CameraBridgeController::MonotonicNs() {
  if (opt_.monotonicNs) return opt_.monotonicNs();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Stores each new whole percentage but emits only some of them. The decision is made under lock_
// and the emission follows its release, because EmitStatus takes lock_ again through
// CurrentStatus.
void CameraBridgeController::OnUSBTransferBytesProgress(std::int64_t done, std::int64_t total) {
  if (total < 1) return;
  double x = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  std::uint64_t now = MonotonicNs();
  bool emit = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!st_.activeTransferInFlight) return;
    auto whole = static_cast<std::int64_t>(x);
    // Limited to 1 to 99, so 1 byte of 1000 shows as 1, and a transfer that goes from 99 to 100
    // percent causes no second line for the same stored value.
    std::int64_t p = std::clamp<std::int64_t>(whole, 1, 99);
    if (p != st_.currentFilePercent) {
      st_.currentFilePercent = p;
      // At least 85 ms must pass between lines, except that reaching 99 is reported at once. A
      // percentage held back here is already stored, so it shows up in the next status line from
      // any source.
      if (whole >= 99 || now - st_.lastProgressEmitNs >= 85'000'000ull) {
        st_.lastProgressEmitNs = now;
        emit = true;
      }
    }
  }
  if (emit) EmitStatus();
}

void CameraBridgeController::SleepFor(std::chrono::milliseconds d) {
  if (opt_.sleep) {
    opt_.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// The caller holds lock_. isDownloading is left alone on purpose of ownership: PollTick sets it
// around a drain and clears it when the drain returns, even if a disconnect happens in between.
void CameraBridgeController::ResetDownloadQueueStateLocked() {
  st_.ptpEventQueuedCount = 0;
  st_.icPendingDownloads = 0;
  st_.currentFilePercent = 0;
  st_.currentPendingCount = 0;
  BeginBurstLocked();
  st_.activeTransferInFlight = false;
  st_.currentTransferFile.clear();
}

void CameraBridgeController::BeginBurstLocked() {
  st_.burstDoneCount = 0;
  st_.burstTotalCount = 0;
  st_.burstSkippedCount = 0;
  st_.burstSkipped.clear();
}

void CameraBridgeController::Start(int stdinFd) {
  // The exchange makes a second call return at once, so the queue, the poll loop and the command
  // thread are started once.
  if (started_.exchange(true)) return;
  std::string saveDir, mode;
  {
    std::lock_guard<std::mutex> g(lock_);
    saveDir = st_.saveDir;
    mode = st_.storeMode;
  }
  LogDiag(std::string(kStartLog) + BuildArch() + " saveDir=" + saveDir + " storeMode=" + mode);
  ptpQueue_.StartThread();
  // Posted before the poll loop is set up, so the first opening attempt goes ahead of the ticks on
  // the serial queue. `mode` is a copy, so the task reads it without the lock.
  ptpQueue_.Post([this, mode] {
    ReleaseLegacyPTPCameraIfNeeded();
    TryOpenDirect(mode);
    bool haveHandle;
    {
      std::lock_guard<std::mutex> g(lock_);
      haveHandle = st_.iokitHandle != nullptr;
    }
    // The handle is checked after the attempt because TryOpenDirect returns nothing; the service
    // browser starts only when no direct handle was obtained.
    if (!haveHandle) PostToService([this] { StartDeviceBrowserIfNeeded(); });
  });
  EmitStatus();
  StartPollLoop();
  if (stdinFd >= 0) StartStdinReader(stdinFd);
}

void CameraBridgeController::StartPollLoop() {
  ptpQueue_.StartRepeating(std::chrono::milliseconds(200), std::chrono::milliseconds(160),
                           [this] { PollTick(); });
}

void CameraBridgeController::StartStdinReader(int fd) {
  stdinThread_ = std::thread([this, fd] {
    LineSplitter splitter;
    std::vector<std::string> lines;
    char buf[4096];
    bool quit = false;
    while (!quit) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The last line may lack a line break, and it is still carried out. Its result is not
        // needed, since the loop ends here anyway.
        if (auto last = splitter.Finish()) HandleCommandLine(*last);
        FinishShotBeforeExit();
        break;
      }
      lines.clear();
      splitter.Feed(std::string_view(buf, static_cast<std::size_t>(n)), lines);
      for (const auto& l : lines) {
        if (!HandleCommandLine(l)) {
          // Lines that came in the same read after "quit" are not carried out.
          quit = true;
          break;
        }
      }
    }
    if (opt_.exitProcess) opt_.exitProcess();
  });
}

// A true result must be paired with EndShot; otherwise FinishShotBeforeExit waits for its full
// time limit.
bool CameraBridgeController::BeginShot() {
  std::lock_guard<std::mutex> g(shotMu_);
  if (exiting_) return false;
  shotInHand_ = true;
  return true;
}

void CameraBridgeController::EndShot() {
  {
    std::lock_guard<std::mutex> g(shotMu_);
    shotInHand_ = false;
  }
  shotDone_.notify_all();
}

void CameraBridgeController::FinishShotBeforeExit() {
  std::unique_lock<std::mutex> lk(shotMu_);
  // Set under the mutex BeginShot checks, so a shot has either been marked already and is waited
  // for, or is refused. If the time limit passes first, the method still returns and the process
  // goes on to end.
  exiting_ = true;
  shotDone_.wait_for(lk, opt_.exitShotWait, [this] { return !shotInHand_; });
}

void CameraBridgeController::TryOpenDirect(const std::string& storeMode) {
  // The engine keeps no camera that a pause arrived for during the opening.
  engine_->TryOpenDirectIOKitSony(storeMode);
}

bool CameraBridgeController::HandleCommandLine(std::string_view raw) {
  BridgeCommand cmd = ParseCommandLine(raw);
  switch (cmd.kind) {
    case CommandKind::kNone:
      return true;
    case CommandKind::kQuit: {
      // No new shot is taken from the camera once quitting.
      std::lock_guard<std::mutex> g(shotMu_);
      exiting_ = true;
    }
      // The block above has released shotMu_, which FinishShotBeforeExit locks again below;
      // holding it until then would deadlock, as std::mutex is not recursive.
      DisconnectCurrent();
      // Gives the closes posted by DisconnectCurrent a chance to run. With the default
      // exitShotWait the total is at most about 150 + 400 = 550 ms, within the 600 ms noted at
      // that option, so raising either value uses up the margin.
      SleepFor(std::chrono::milliseconds(150));
      FinishShotBeforeExit();
      return false;
    case CommandKind::kStatus:
    case CommandKind::kCheckNow:
      EmitStatus();
      return true;
    case CommandKind::kPause: {
      {
        std::lock_guard<std::mutex> g(lock_);
        // Set before disconnecting, so that a poll tick in between does not reconnect the camera.
        st_.manualPause = true;
      }
      DisconnectCurrent();
      EmitStatus();
      return true;
    }
    case CommandKind::kResume: {
      {
        std::lock_guard<std::mutex> g(lock_);
        // Clears only the manual pause. While pausedForRemote is still set, the status stays
        // paused and PollTick does not reconnect.
        st_.manualPause = false;
      }
      PostToService([this] { ConnectFirstListedCamera(); });
      EmitStatus();
      return true;
    }
    case CommandKind::kSetSaveDir: {
      if (!cmd.arg.empty()) {
        // Folder creation touches the disk, so it is done before lock_ is taken. An empty argument
        // keeps the current folder and only produces a status line.
        base::MakeDirs(cmd.arg);
        {
          std::lock_guard<std::mutex> g(lock_);
          st_.saveDir = cmd.arg;
          if (st_.sdioReady) st_.lastError.clear();
        }
        LogDiag("Aggiornata saveDir=" + cmd.arg);
      }
      EmitStatus();
      return true;
    }
    case CommandKind::kSetStoreMode: {
      PtpTransport transport;
      bool ready;
      {
        std::lock_guard<std::mutex> g(lock_);
        // Stored even with no camera ready, because later opening attempts and handshakes read the
        // mode from the state.
        st_.storeMode = cmd.arg;
        transport = st_.TransportInUse();
        ready = st_.sdioReady;
      }
      if (transport && ready) {
        std::uint16_t value = SonyStoreDestinationValue(cmd.arg);
        // The writes are PTP exchanges, so they go to the work queue, behind any drain in
        // progress. The transport and value are captured now, and a later mode change posts its
        // own writes.
        ptpQueue_.Post([this, transport, value] {
          engine_->SendSonyPropU16(transport, ptp::kPropSonyStoreDestination, value);
          engine_->SendSonyPropU16(transport, ptp::kPropSonyD220, 1);
          engine_->SendSonyPropU16(transport, ptp::kPropSonyD25C, 1);
        });
      }
      EmitStatus();
      return true;
    }
  }
  return true;
}

// Callable from any thread. The state is emptied first under lock_, and the slow closing follows
// outside it. Whoever moves the handle out of the state closes it, so a second call finds null and
// does nothing to it.
void CameraBridgeController::DisconnectCurrent() {
  std::shared_ptr<CameraDevice> cam;
  std::shared_ptr<SonyUsbHandle> handle;
  {
    std::lock_guard<std::mutex> g(lock_);
    cam = std::move(st_.activeCamera);
    st_.activeCamera.reset();
    handle = std::move(st_.iokitHandle);
    st_.openingSession = false;
    st_.sessionOpen = false;
    st_.sdioReady = false;
    st_.handshakeInFlight = false;
    ResetDownloadQueueStateLocked();
  }
  if (handle) {
    // A handle is used and closed only on the work queue, so a transaction still running on it
    // ends before it is closed.
    if (ptpQueue_.IsCurrent()) {
      engine_->Close(handle);
    } else {
      ptpQueue_.Post([this, handle] { engine_->Close(handle); });
    }
  }
  if (cam) PostToService([cam] { cam->RequestCloseSession(); });
}

// Called on each direct opening attempt, so the atomic flag is what keeps the log to one line.
void CameraBridgeController::ReleaseLegacyPTPCameraIfNeeded() {
  // No system agent holds a camera this way on Linux; say so once.
  if (!legacyAgentLogged_.exchange(true)) {
    LogDiag("Nessun servizio di sistema da fermare per liberare la fotocamera su Linux");
  }
}

bool CameraBridgeController::IsSonyRemoteProcessRunning() {
  if (opt_.isRemoteRunning) return opt_.isRemoteRunning();
  return IsProcessNameRunning(kRemoteProcessName);
}

void CameraBridgeController::PollTick() {
  // Ticks count from 1 and decide which steps run: the remote check on multiples of 7,
  // reconnection on tick 6 and then on 10, 20, 30 and so on.
  std::int64_t n = ++tickCount_;

  // 1. The camera maker's remote application.
  if (n % 7 == 0) {
    bool running = IsSonyRemoteProcessRunning();
    bool before;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The old value is kept to act only on changes: a start disconnects, an end reconnects, and
      // an unchanged answer does nothing.
      before = st_.pausedForRemote;
      st_.pausedForRemote = running;
    }
    if (running && !before) {
      DisconnectCurrent();
      EmitStatus();
      // The connection was just dropped, so the remaining steps have nothing to work on in this
      // tick.
      return;
    }
    if (!running && before) {
      PostToService([this] { ConnectFirstListedCamera(); });
      EmitStatus();
    }
  }

  // 2. Liveness of the direct connection.
  std::shared_ptr<SonyUsbHandle> handle;
  {
    std::lock_guard<std::mutex> g(lock_);
    handle = st_.iokitHandle;
  }
  // The check runs on a copy of the handle, outside lock_, because asking the device may take
  // time.
  if (handle && !engine_->IsAlive(handle)) {
    LogDiag(kUsbGoneLog);
    std::shared_ptr<SonyUsbHandle> taken;
    {
      std::lock_guard<std::mutex> g(lock_);
      taken = std::move(st_.iokitHandle);
      // With a service camera also active, the session belongs to it and is kept; only the USB
      // handle goes.
      if (!st_.activeCamera) {
        st_.sessionOpen = false;
        st_.sdioReady = false;
        st_.cameraName.clear();
        st_.usbPID = 0;
        ResetDownloadQueueStateLocked();
      }
    }
    engine_->Close(taken);
    EmitStatus();
    return;
  }

  // 3. Reconnection.
  if (n == 6 || (n > 6 && n % 10 == 0)) {
    bool paused, busy, haveHandle, sessionOpen, ready;
    std::shared_ptr<CameraDevice> cam;
    CameraBrand brand;
    std::string mode;
    {
      std::lock_guard<std::mutex> g(lock_);
      paused = st_.manualPause || st_.pausedForRemote;
      busy = st_.handshakeInFlight || st_.openingSession;
      haveHandle = st_.iokitHandle != nullptr;
      cam = st_.activeCamera;
      sessionOpen = st_.sessionOpen;
      ready = st_.sdioReady;
      brand = st_.activeBrand;
      mode = st_.storeMode;
    }
    // A pause, a handshake or opening under way, or a held handle rules out reconnection.
    // Otherwise the step missing next is taken: find a camera, open its session, or repeat the
    // Sony handshake.
    if (!paused && !busy && !haveHandle) {
      if (!cam) {
        ReleaseLegacyPTPCameraIfNeeded();
        TryOpenDirect(mode);
        bool held;
        {
          std::lock_guard<std::mutex> g(lock_);
          held = st_.iokitHandle != nullptr;
        }
        if (!held) {
          PostToService([this] {
            StartDeviceBrowserIfNeeded();
            ConnectFirstListedCamera();
          });
        }
      } else if (!sessionOpen) {
        PostToService([this, cam] { ConnectToCameraOnMain(cam); });
      } else if (!ready && brand == CameraBrand::kSony) {
        auto name = cam->Name();
        LogDiag("Auto-retry handshake libgphoto2 per " +
                (name && !name->empty() ? *name : std::string("Sony")) + "...");
        RunICHandshakeAsync(cam, mode);
      }
    }
  }

  // 4. Buffer drain.
  PtpTransport transport;
  bool ready, downloading, hint;
  CameraBrand brand;
  std::string saveDir;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Read afresh, since the reconnection step above may have just opened a camera.
    transport = st_.TransportInUse();
    ready = st_.sessionOpen && st_.sdioReady && !st_.manualPause && !st_.pausedForRemote &&
            !st_.handshakeInFlight;
    brand = st_.activeBrand;
    downloading = st_.isDownloading;
    hint = st_.pendingEventHint;
    saveDir = st_.saveDir;
  }
  if (!transport || !ready || downloading || brand != CameraBrand::kSony) return;
  // Over the service, without an event hint, only even ticks drain: tick 11 is skipped and 12 goes
  // ahead. A hint or a USB handle drains on any tick.
  if (!transport.IsUsb() && !hint && n % 2 != 0) return;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Cleared before the drain, not after, so an event that arrives during it sets the hint again
    // and leads to another drain.
    st_.pendingEventHint = false;
    st_.isDownloading = true;
  }
  DrainPendingSonyBufferObjects(transport, saveDir);
  {
    std::lock_guard<std::mutex> g(lock_);
    st_.isDownloading = false;
  }
}

int RunBridgeProcess(SerialExecutor& mainExecutor, ControllerOptions options) {
  // Static, so the writer outlives the controller's threads, which may emit until the process
  // ends.
  static ReportWriter out(STDOUT_FILENO);
  options.serviceExecutor = &mainExecutor;
  options.out = &out;
  // _exit skips destructors and exit handlers, which would otherwise run while the work queue and
  // the main executor are still active.
  options.exitProcess = [] { ::_exit(0); };
  auto* controller = new CameraBridgeController(std::move(options));
  controller->Start(STDIN_FILENO);
  mainExecutor.Run();
  return 0;
}

}  // namespace bridge
