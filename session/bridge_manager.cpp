/*
 * Runs the camera-bridge helper as a child process, sends it commands as text lines and turns the
 * JSON lines it prints into link status and booked shots. SyncWithConfig copies the settings, then
 * either updates the running child or spawns one with its own reader thread. That thread splits
 * the output, handles each line, and at the end clears the link and reaps the process. The link,
 * the current child and its input descriptor are shared under mu_, which is released before calls
 * into AppState. Once stopLockedProcess has run, SyncWithConfig starts nothing more.
 */
#include "session/bridge_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/json.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/app_state.h"
#include "session/watchers.h"

namespace session {

namespace {

using Clock = std::chrono::steady_clock;

// Counted from the last start attempt, not from the child's end: a child that dies after 1 s waits
// 2 s more, while one that ran for 10 s may be restarted at the next check.
constexpr auto kRestartPause = std::chrono::seconds(3);
constexpr auto kQuitGrace = std::chrono::milliseconds(600);
constexpr auto kKillGrace = std::chrono::milliseconds(250);
constexpr size_t kReadChunk = 64 * 1024;

// Commands are separated by line breaks, so a value holding one would be read as two commands.
bool HoldsLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// readlink adds no terminating zero, so the string is built from the returned length. A failure
// gives an empty string, and the search then skips the folders around the program.
std::string OwnExecutable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The names a status line may carry of the files a burst skipped; the count says the rest.
constexpr std::size_t kMaxSkippedFiles = 20;

// A negative count, or a value that yields no integer, becomes 0.
std::int64_t Counter(const base::Json& v) {
  return std::max<std::int64_t>(base::JsonInt(v).value_or(0), 0);
}

}  // namespace

// One started camera-bridge. The reader is the only one that reaps it; a kill is sent only
// while it has not been reaped, so a recycled process id is never signalled.
struct CameraBridgeManager::Child {
  pid_t pid = -1;

  std::mutex reapMu;  // guards reaped
  bool reaped = false;

  std::mutex doneMu;  // guards done
  std::condition_variable doneCv;
  bool done = false;

  // True when the process was reaped within the limit. The predicate also covers a child that
  // finished before the call, whose notification has already passed.
  bool waitDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(doneMu);
    return doneCv.wait_for(lock, limit, [&] { return done; });
  }
  // Sharing reapMu with reap() means the check and the signal cannot be split by the reaping.
  // After it, the call does nothing.
  void kill() {
    std::lock_guard lock(reapMu);
    if (!reaped) ::kill(pid, SIGKILL);
  }
  void reap() {
    // Wait for the end without reaping, so the id stays ours while a kill may still come.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
      // The process has already ended here, so waitpid returns at once and kill() is held up only
      // briefly.
      std::lock_guard lock(reapMu);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
    }
    {
      std::lock_guard lock(doneMu);
      done = true;
    }
    doneCv.notify_all();
  }
};

// The first existing file wins: the environment variable, the program's folder, its sibling
// Resources folder, then resourcesDir. A variable naming a missing file falls through to the
// others. With exePath "./bin/app" and startCwd "/opt/x" the folders tried are "/opt/x/bin" and
// "/opt/x/Resources". An empty result makes IsAvailable false, which turns Start and both sync
// calls into no-ops.
std::string findCameraBridgeBinaryFor(const std::string& resourcesDir, std::string_view exePath,
                                      std::string_view startCwd) {
  if (const char* env = std::getenv(kCameraBridgeEnv)) {
    const std::string path = base::Trim(env);
    if (engine::fileExists(path)) return path;
  }
  std::string exe(exePath);
  if (!exe.empty() && exe.front() != '/' && !startCwd.empty()) {
    if (base::StartsWith(exe, "./")) exe = exe.substr(2);
    exe = base::JoinPath(startCwd, exe);
  }
  if (!exe.empty() && exe.front() == '/') {
    const std::string dir = base::DirName(base::CleanPath(exe));
    for (const std::string& candidate :
         {base::JoinPath(dir, kCameraBridgeFileName),
          base::JoinPath(dir, std::string("../Resources/") + kCameraBridgeFileName)}) {
      const std::string cleaned = base::CleanPath(candidate);
      if (engine::fileExists(cleaned)) return cleaned;
    }
  }
  if (!resourcesDir.empty()) {
    const std::string candidate = base::JoinPath(resourcesDir, kCameraBridgeFileName);
    if (engine::fileExists(candidate)) return candidate;
  }
  return {};
}

std::string findCameraBridgeBinary(const std::string& resourcesDir) {
  return findCameraBridgeBinaryFor(resourcesDir, OwnExecutable(), "/");
}

// Merges one status message into the link; the caller guards the link. Flags and transfer figures
// are replaced by each message, so a missing one falls back to false, 0 or empty. Brand and error
// keep their old value unless the message holds a string, and an empty error string clears the
// error. Name and connection type also ignore empty strings. The result is true only for a change
// in connected, paused or error, so progress alone does not trigger a status refresh.
bool ApplyBridgeStatusLine(BridgeSnapshot& link, const base::Json& msg) {
  const bool wasConnected = link.connected;
  const bool wasPaused = link.pausedForRemote;
  const std::string prevError = link.lastError;
  link.connected = base::JsonBool(base::JsonMember(msg, "connected")).value_or(false);
  link.pausedForRemote = base::JsonBool(base::JsonMember(msg, "paused_for_remote")).value_or(false);
  if (auto brand = base::JsonString(base::JsonMember(msg, "camera_brand")))
    link.cameraBrand = *brand;
  auto name = base::JsonString(base::JsonMember(msg, "camera_name"));
  if (name && !name->empty()) link.cameraName = *name;
  auto connection = base::JsonString(base::JsonMember(msg, "connection_type"));
  if (connection && !connection->empty()) link.connectionType = *connection;
  if (auto error = base::JsonString(base::JsonMember(msg, "error"))) link.lastError = *error;
  link.transfer.downloading = base::JsonBool(base::JsonMember(msg, "downloading")).value_or(false);
  link.transfer.pendingCount = Counter(base::JsonMember(msg, "pending_count"));
  link.transfer.batchDone = Counter(base::JsonMember(msg, "batch_done"));
  link.transfer.batchTotal = Counter(base::JsonMember(msg, "batch_total"));
  link.transfer.batchSkipped = Counter(base::JsonMember(msg, "batch_skipped"));
  link.transfer.skippedFiles.clear();
  if (const base::Json& files = base::JsonMember(msg, "skipped_files"); files.is_array()) {
    for (const auto& f : files) {
      // Entries that are not strings do not use up the limit. With 25 names the first 20 are kept,
      // while batchSkipped still holds the reported count.
      if (link.transfer.skippedFiles.size() >= kMaxSkippedFiles) break;
      if (auto name = base::JsonString(f)) link.transfer.skippedFiles.push_back(*name);
    }
  }
  link.transfer.currentFile = base::JsonString(base::JsonMember(msg, "current_file")).value_or("");
  // Held to 0..100, so 130 becomes 100 and -5 becomes 0.
  link.transfer.downloadPercent = std::clamp<std::int64_t>(
      base::JsonInt(base::JsonMember(msg, "download_percent")).value_or(0), 0, 100);
  return link.connected != wasConnected || link.pausedForRemote != wasPaused ||
         link.lastError != prevError;
}

// Keeps an unfinished line in pending_ between calls: "ab\r\ncd" delivers "ab" and keeps "cd", and
// a following "ef\n" delivers "cdef". False means a line grew beyond kMaxReportLine; the rest of
// the bytes is dropped, though lines completed earlier in the same call were already delivered.
bool ReportLineSplitter::Feed(std::string_view bytes,
                              const std::function<void(std::string_view)>& onLine) {
  for (;;) {
    const size_t nl = bytes.find('\n');
    const size_t take = nl == std::string_view::npos ? bytes.size() : nl;
    if (pending_.size() + take > kMaxReportLine) {
      pending_.clear();
      return false;
    }
    pending_.append(bytes.substr(0, take));
    if (nl == std::string_view::npos) return true;
    bytes.remove_prefix(nl + 1);
    std::string_view line = pending_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The view points into pending_, so the callback must copy whatever it keeps beyond the call.
    onLine(line);
    pending_.clear();
  }
}

// Starts with "resume" because an earlier sync with the link disabled may have paused the child. A
// folder that is empty or holds a line break is left out, so the child gets no new save folder.
std::vector<std::string> SyncCommands(const std::string& masterFolder, std::string_view storeMode) {
  std::vector<std::string> lines = {"resume"};
  if (!masterFolder.empty() && !HoldsLineBreak(masterFolder)) {
    lines.push_back("set_save_dir|" + masterFolder);
  }
  lines.push_back("set_store_mode|" + std::string(NormalizeStoreMode(storeMode)));
  return lines;
}

std::vector<std::string> BridgeArguments(const std::string& binPath,
                                         const std::string& masterFolder,
                                         std::string_view storeMode) {
  std::vector<std::string> argv = {binPath, "--store-mode",
                                   std::string(NormalizeStoreMode(storeMode))};
  if (!masterFolder.empty()) {
    argv.push_back("--save-dir");
    argv.push_back(masterFolder);
  }
  return argv;
}

CameraBridgeManager::CameraBridgeManager(AppState* st, std::string binPath)
    : st_(st), binPath_(std::move(binPath)) {
  // A child that dies with our commands unread must not take Korvane with it.
  base::IgnoreSigpipe();
}

// The stop task ends first, since it uses this object. The readers are then moved out of readers_
// so that they are joined without readersMu_ held, and each child is killed beforehand because its
// reader may still be waiting for output or for the process to end.
CameraBridgeManager::~CameraBridgeManager() {
  {
    std::lock_guard lock(stopTaskMu_);
    if (stopTask_.joinable()) {
      stopTask_.request_stop();
      stopTask_.join();
    }
  }
  stopLockedProcess();
  std::vector<std::pair<std::shared_ptr<Child>, std::thread>> readers;
  {
    std::lock_guard lock(readersMu_);
    readers.swap(readers_);
  }
  for (auto& [child, thread] : readers) {
    child->kill();
    thread.join();
  }
}

bool CameraBridgeManager::IsAvailable() const {
  return !binPath_.empty() && engine::fileExists(binPath_);
}

void CameraBridgeManager::Start(std::stop_token stop) {
  if (!IsAvailable()) return;
  SyncWithConfig();
  std::lock_guard lock(stopTaskMu_);
  // The task waits on two signals: the caller's stop ends the child, while its own token only ends
  // the task.
  stopTask_ = std::jthread([this, stop](std::stop_token own) {
    std::mutex m;
    std::condition_variable_any cv;
    std::stop_callback wake(stop, [&] {
      // Taking m before notifying keeps the wake-up from falling between the task's check of the
      // condition and its sleep, where it would be lost.
      std::lock_guard l(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, own, [&] { return stop.stop_requested(); });
    if (!stop.stop_requested()) return;  // the manager is going away
    // Released first, so the thread that requested the stop is not held in the callback while the
    // child is given time to quit.
    lock.unlock();
    stopLockedProcess();
  });
}

// The settings are copied under the state lock, which is released before mu_ is taken. Disabling
// the link pauses the child instead of ending it, so enabling it again needs only commands.
void CameraBridgeManager::SyncWithConfig() {
  if (!IsAvailable()) return;
  bool enabled;
  std::string folder;
  std::string mode;
  {
    std::shared_lock lock(st_->mu);
    enabled = st_->config.directTetherEnabled;
    folder = base::Trim(st_->config.cartellaRemote);
    mode = std::string(NormalizeStoreMode(st_->config.directStoreMode));
  }
  std::lock_guard lock(mu_);
  if (shutDown_) return;
  if (enabled) {
    if (child_ && stdinW_ >= 0) {
      writeLocked(SyncCommands(folder, mode));
    } else {
      spawnLocked(folder, mode);
    }
    return;
  }
  if (stdinW_ >= 0) writeLocked({"pause"});
  clearTransferLocked();
}

void CameraBridgeManager::EnsureRunningIfEnabled() {
  if (!IsAvailable()) return;
  {
    std::shared_lock lock(st_->mu);
    if (!st_->config.directTetherEnabled) return;
  }
  bool due;
  {
    std::lock_guard lock(mu_);
    due = !link_.running && !child_ &&
          (!lastSpawnAt_ || Clock::now() - *lastSpawnAt_ >= kRestartPause);
  }
  // Called with mu_ released, because SyncWithConfig takes the state lock and then mu_. If another
  // thread has started a child meanwhile, this only sends it the commands again.
  if (due) SyncWithConfig();
}

// The caller holds mu_. The new reader therefore cannot handle a line or clear child_ before the
// caller is done, even when the process ends at once.
void CameraBridgeManager::spawnLocked(const std::string& folder, std::string_view mode) {
  reapFinishedReaders();
  base::SpawnOptions options;
  options.pipeStdin = true;
  options.pipeStdout = true;  // standard error goes to the null device
  auto started = base::Spawn(BridgeArguments(binPath_, folder, mode), options);
  // Set for a failed start too, so EnsureRunningIfEnabled does not retry on every call.
  lastSpawnAt_ = Clock::now();
  if (!started.ok()) {
    link_.running = false;
    return;
  }
  base::ChildProcess proc = *started;
  // Commands never block us behind a child that stopped reading its input.
  fcntl(proc.stdinFd, F_SETFL, fcntl(proc.stdinFd, F_GETFL) | O_NONBLOCK);
  auto child = std::make_shared<Child>();
  child->pid = proc.pid;
  child_ = child;
  stdinW_ = proc.stdinFd;
  link_.running = true;
  std::lock_guard lock(readersMu_);
  readers_.emplace_back(child,
                        std::thread([this, child, fd = proc.stdoutFd] { readLoop(child, fd); }));
}

void CameraBridgeManager::writeLocked(const std::vector<std::string>& lines) {
  if (stdinW_ < 0) return;
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  // Errors (a dead child, a full pipe) are ignored: the reader's end-of-output path cleans up.
  size_t off = 0;
  while (off < text.size()) {
    ssize_t n = ::write(stdinW_, text.data() + off, text.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

void CameraBridgeManager::clearTransferLocked() {
  link_.connected = false;
  link_.transfer = {};
}

// Takes mu_ itself, despite its name, and releases it before waiting, because the reader needs mu_
// to reach its reaping. The wait is at most about 850 ms: 600 after "quit", then 250 after the
// kill. A second call finds no child and returns at once.
void CameraBridgeManager::stopLockedProcess() {
  std::shared_ptr<Child> child;
  {
    std::lock_guard lock(mu_);
    if (stdinW_ >= 0) {
      writeLocked({"quit"});
      base::CloseFd(stdinW_);
    }
    shutDown_ = true;
    child = std::move(child_);
    child_.reset();
    link_.running = false;
    clearTransferLocked();
  }
  if (!child) return;
  if (child->waitDone(kQuitGrace)) return;
  child->kill();
  child->waitDone(kKillGrace);
}

void CameraBridgeManager::StopAndWait() {
  stopLockedProcess();
  std::lock_guard lock(stopTaskMu_);
  if (stopTask_.joinable()) {
    stopTask_.request_stop();  // ends the task when the stop signal never fired
    stopTask_.join();
  }
}

// Runs on the child's own thread until the output ends, a read fails or a line is too long. Text
// after the last line break is not handled.
void CameraBridgeManager::readLoop(std::shared_ptr<Child> child, int outFd) {
  ReportLineSplitter lines;
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::read(outFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!lines.Feed(std::string_view(chunk, static_cast<size_t>(n)),
                    [this](std::string_view line) { handleLine(line); })) {
      break;
    }
  }
  {
    std::lock_guard lock(mu_);
    // False once stopLockedProcess has taken the child; the input and link state were then already
    // dealt with there.
    if (child_ == child) {
      base::CloseFd(stdinW_);
      child_.reset();
      link_.running = false;
      clearTransferLocked();
    }
  }
  // Closed before the wait for the process, so a child still writing gets a broken pipe instead of
  // blocking on a full one.
  base::CloseFd(outFd);
  child->reap();
}

// Blank lines, invalid JSON, values that are not objects and unknown types are ignored. The
// transfer figures are copied under mu_ and passed on after its release, since the calls that
// follow work on the application state.
void CameraBridgeManager::handleLine(std::string_view raw) {
  const std::string_view line = base::TrimView(raw);
  if (line.empty()) return;
  auto parsed = base::ParseJson(line);
  if (!parsed || !parsed->is_object()) return;
  const base::Json& msg = *parsed;
  const std::string type = base::JsonString(base::JsonMember(msg, "type")).value_or("");
  if (type == "downloaded") {
    bookShot(base::JsonString(base::JsonMember(msg, "file")).value_or(""));
    return;
  }
  if (type != "status") return;

  DownloadProgress progress;
  bool linkChanged;
  {
    std::lock_guard lock(mu_);
    linkChanged = ApplyBridgeStatusLine(link_, msg);
    progress = link_.transfer;
  }
  ApplyDirectDownloadProgress(*st_, progress);
  if (linkChanged) st_->UpdateSonyStatusBackground();
}

void CameraBridgeManager::bookShot(const std::string& fileName) {
  ShotBooking booking;
  {
    std::lock_guard lock(mu_);
    // Copied so that it runs without mu_; the booking may then call back into this manager or be
    // replaced meanwhile.
    booking = booking_;
  }
  if (booking) {
    booking(fileName);
  } else {
    st_->RecordDirectDownload(fileName);
  }
}

void CameraBridgeManager::SetShotBooking(ShotBooking booking) {
  std::lock_guard lock(mu_);
  booking_ = std::move(booking);
}

BridgeSnapshot CameraBridgeManager::Snapshot() const {
  std::lock_guard lock(mu_);
  return link_;
}

// Returns -1 without a current child. child_ is cleared before the process is reaped, but the id
// can go stale as soon as the lock is released.
pid_t CameraBridgeManager::ChildPid() const {
  std::lock_guard lock(mu_);
  return child_ ? child_->pid : -1;
}

// Joins only readers whose child is marked done, which is the last state they touch. Waiting for a
// running one could deadlock, as spawnLocked calls this with mu_ held and that reader may need it.
void CameraBridgeManager::reapFinishedReaders() {
  std::lock_guard lock(readersMu_);
  for (auto it = readers_.begin(); it != readers_.end();) {
    bool done;
    {
      std::lock_guard l(it->first->doneMu);
      done = it->first->done;
    }
    if (done) {
      it->second.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace session
