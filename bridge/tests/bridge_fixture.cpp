/*
 * Replaces the camera service, its cameras and the output channel with in-memory fakes around a
 * real CameraBridgeController, so tests can drive it step by step. Session answers and download
 * completions travel through the service executor, while polling runs on the controller's work
 * queue; Settle lets both catch up before a test looks at the results. The fakes guard their
 * fields with a mutex and copy what they need out of it before calling a delegate, completion or
 * script, because such a call may come back into the same object.
 */
#include "bridge_fixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/paths.h"
#include "bridge/saving.h"

namespace bridge::testing {

// Takes mu_ itself, so the caller must not hold it. One trailing newline is dropped and an empty
// line is stored as it is.
void CaptureWriter::WriteLineLocked(std::string_view line) {
  std::lock_guard<std::mutex> g(mu_);
  std::string l(line);
  if (!l.empty() && l.back() == '\n') l.pop_back();
  lines_.push_back(std::move(l));
}

std::vector<std::string> CaptureWriter::Lines() const {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

std::vector<BridgeStatusMsg> CaptureWriter::Statuses() const {
  std::vector<BridgeStatusMsg> out;
  // Works on the copy from Lines(), so decoding happens without the lock. The cheap text match
  // needs the key and value without spaces between them; a matching line that does not decode is
  // skipped.
  for (const auto& l : Lines()) {
    if (l.find(R"("type":"status")") == std::string::npos) continue;
    if (auto m = DecodeStatusLine(l)) out.push_back(*m);
  }
  return out;
}

std::vector<BridgeDownloadedMsg> CaptureWriter::Downloads() const {
  std::vector<BridgeDownloadedMsg> out;
  for (const auto& l : Lines()) {
    if (l.find(R"("type":"downloaded")") == std::string::npos) continue;
    if (auto m = DecodeDownloadedLine(l)) out.push_back(*m);
  }
  return out;
}

std::size_t CaptureWriter::Count() const {
  std::lock_guard<std::mutex> g(mu_);
  return lines_.size();
}

void CaptureWriter::Clear() {
  std::lock_guard<std::mutex> g(mu_);
  lines_.clear();
}

FakeCamera::FakeCamera(FakeCameraService& service, std::string id, std::optional<std::string> name,
                       std::uint16_t vendor, std::uint16_t product)
    : service_(service),
      id_(std::move(id)),
      name_(std::move(name)),
      vendor_(vendor),
      product_(product) {}

bool FakeCamera::HasOpenSession() const {
  std::lock_guard<std::mutex> g(mu_);
  return hasOpenSession_;
}

std::vector<std::string> FakeCamera::Capabilities() const {
  std::lock_guard<std::mutex> g(mu_);
  return caps_;
}

void FakeCamera::SetDelegate(CameraDeviceDelegate* delegate) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = delegate;
}

CameraDeviceDelegate* FakeCamera::Delegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return delegate_;
}

void FakeCamera::SetOpenSessionError(std::optional<ServiceError> e) {
  std::lock_guard<std::mutex> g(mu_);
  openError_ = std::move(e);
}

void FakeCamera::SetHasOpenSession(bool v) {
  std::lock_guard<std::mutex> g(mu_);
  hasOpenSession_ = v;
}

void FakeCamera::SetCapabilities(std::vector<std::string> caps) {
  std::lock_guard<std::mutex> g(mu_);
  caps_ = std::move(caps);
}

void FakeCamera::SetPtpScript(PtpScript s) {
  std::lock_guard<std::mutex> g(mu_);
  ptp_ = std::move(s);
}

// The outcome is fixed when the request is made: an error set afterwards affects only later
// requests. The delegate is looked up when the posted task runs, so clearing it in between
// suppresses the callbacks.
void FakeCamera::RequestOpenSession() {
  std::optional<ServiceError> err;
  {
    std::lock_guard<std::mutex> g(mu_);
    ++openRequests_;
    err = openError_;
  }
  // Holding a shared pointer in the task keeps the camera alive until it has run; this requires
  // the camera to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<FakeCamera>(shared_from_this());
  // The answer comes later, as a delegate call on the service executor.
  service_.Executor().Post([self, err] {
    CameraDeviceDelegate* d;
    std::vector<CameraItem> catalogue;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      // Set before the delegate is told, so HasOpenSession() is already true inside
      // DidOpenSession.
      if (!err) self->hasOpenSession_ = true;
      d = self->delegate_;
    }
    if (!d) return;
    d->DidOpenSession(self, err);
    // The ready call follows only a successful open, and comes after DidOpenSession on the same
    // thread.
    if (!err) d->DidBecomeReadyWithCompleteContentCatalog(self);
  });
}

void FakeCamera::RequestCloseSession() {
  {
    std::lock_guard<std::mutex> g(mu_);
    ++closeRequests_;
  }
  auto self = std::static_pointer_cast<FakeCamera>(shared_from_this());
  service_.Executor().Post([self] {
    CameraDeviceDelegate* d;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->hasOpenSession_ = false;
      d = self->delegate_;
    }
    if (d) d->DidCloseSession(self, std::nullopt);
  });
}

std::vector<CameraItem> FakeCamera::MediaFiles() const {
  std::lock_guard<std::mutex> g(mu_);
  return catalogue_;
}

CameraItem FakeCamera::AddFile(const std::string& name, std::vector<std::uint8_t> bytes,
                               double mtime, bool listInCatalogue) {
  CameraItem item;
  std::lock_guard<std::mutex> g(mu_);
  // Numbers follow the files stored so far: the first file of a camera with id "cam" becomes
  // "cam/1", the next "cam/2". Two files of the same name therefore stay distinct.
  item.id = id_ + "/" + std::to_string(bytes_.size() + 1);
  item.name = name;
  item.fileSize = static_cast<std::int64_t>(bytes.size());
  item.modificationTime = mtime;
  bytes_[item.id] = std::move(bytes);
  // An unlisted file can still be downloaded through the returned item; it is just absent from
  // MediaFiles().
  if (listInCatalogue) catalogue_.push_back(item);
  return item;
}

void FakeCamera::FailDownloadOf(const std::string& itemId, ServiceError e) {
  std::lock_guard<std::mutex> g(mu_);
  // The failure stays set, so retries of this item fail too.
  failures_[itemId] = std::move(e);
}

// Writes the file on the caller's thread and posts only the completion, so the file is on disk
// before done runs.
void FakeCamera::RequestDownloadFile(const CameraItem& item, const std::string& folder,
                                     DownloadCompletion done) {
  DownloadOutcome outcome;
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Recorded before the outcome is known, so DownloadedItemIds() includes failed attempts, and a
    // retry appears twice.
    downloaded_.push_back(item.id);
    if (auto f = failures_.find(item.id); f != failures_.end()) {
      outcome.error = f->second;
    } else {
      bytes = bytes_[item.id];
    }
  }
  if (!outcome.error) {
    auto saved = SaveShotNoReplace(folder, PlainCameraFileName(item.name.value_or("")), bytes);
    if (saved.ok()) {
      // Reports the name returned by the save rather than the one requested.
      outcome.savedFilename = saved->name;
    } else {
      outcome.error = ServiceError{-1, "fake", saved.error()};
    }
  }
  service_.Executor().Post([item, outcome, done = std::move(done)] { done(item, outcome); });
}

// Unlike a download, this calls done directly, before returning, on the caller's thread. The data
// to send is ignored.
void FakeCamera::RequestSendPTPCommand(std::vector<std::uint8_t> command,
                                       std::optional<std::vector<std::uint8_t>>,
                                       PTPCompletion done) {
  PtpScript script;
  {
    std::lock_guard<std::mutex> g(mu_);
    script = ptp_;
  }
  std::uint16_t op =
      command.size() >= 8 ? static_cast<std::uint16_t>(command[6] | command[7] << 8) : 0;
  std::vector<std::uint8_t> data, response;
  std::optional<ServiceError> err;
  if (script) {
    script(op, data, response, err);
  } else {
    err = ServiceError{-1, "fake", "no PTP"};
  }
  done(std::move(data), std::move(response), std::move(err));
}

int FakeCamera::OpenRequests() const {
  std::lock_guard<std::mutex> g(mu_);
  return openRequests_;
}

int FakeCamera::CloseRequests() const {
  std::lock_guard<std::mutex> g(mu_);
  return closeRequests_;
}

std::vector<std::string> FakeCamera::DownloadedItemIds() const {
  std::lock_guard<std::mutex> g(mu_);
  return downloaded_;
}

bool FakeCameraService::HasDelegate() const {
  std::lock_guard<std::mutex> g(mu_);
  return delegate_ != nullptr;
}

void FakeCameraService::SetDelegate(CameraBrowserDelegate* delegate) {
  std::lock_guard<std::mutex> g(mu_);
  delegate_ = delegate;
}

void FakeCameraService::SetBrowsedDeviceTypeMask(std::uint32_t mask) {
  std::lock_guard<std::mutex> g(mu_);
  mask_ = mask;
}

void FakeCameraService::Start() {
  std::vector<std::shared_ptr<CameraDevice>> devices;
  CameraBrowserDelegate* d;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Set before the announcements, so a delegate that calls Devices() from DidAddDevice sees the
    // full list.
    started_ = true;
    devices = devices_;
    d = delegate_;
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // The flag says whether more devices follow: for three cameras it is true, true, false.
    if (d) d->DidAddDevice(devices[i], i + 1 < devices.size());
  }
}

std::vector<std::shared_ptr<CameraDevice>> FakeCameraService::Devices() const {
  std::lock_guard<std::mutex> g(mu_);
  return started_ ? devices_ : std::vector<std::shared_ptr<CameraDevice>>{};
}

void FakeCameraService::Attach(const std::shared_ptr<FakeCamera>& camera) {
  CameraBrowserDelegate* d = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    devices_.push_back(camera);
    // Before Start() the camera is only stored; Start() announces it later.
    if (started_) d = delegate_;
  }
  if (d) d->DidAddDevice(camera, false);
}

void FakeCameraService::Detach(const std::shared_ptr<FakeCamera>& camera) {
  CameraBrowserDelegate* d = nullptr;
  {
    std::lock_guard<std::mutex> g(mu_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), camera), devices_.end());
    if (started_) d = delegate_;
  }
  // The camera leaves the list first, then the browser delegate hears of it, then the camera's own
  // delegate, which is told even when the service has not started.
  if (d) d->DidRemoveDevice(camera, false);
  if (auto* cd = camera->Delegate()) cd->DidRemoveDevice(camera);
}

std::uint32_t FakeCameraService::Mask() const {
  std::lock_guard<std::mutex> g(mu_);
  return mask_;
}

bool FakeCameraService::Started() const {
  std::lock_guard<std::mutex> g(mu_);
  return started_;
}

std::string MakeTempDir(const std::string& prefix) {
  const char* t = std::getenv("TMPDIR");
  std::string tmpl = base::JoinPath(t && *t ? t : "/tmp", prefix + ".XXXXXX");
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a zero
  // byte. An empty result means the directory could not be made.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  char* made = ::mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::uint8_t> PatternBytes(std::size_t n, std::uint8_t seed, bool jpeg) {
  std::vector<std::uint8_t> b(n);
  // Adding 1 keeps the state non-zero for seed 0; from zero the shifts and XORs below would yield
  // only zeros. The same seed and size give the same bytes.
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b[i] = static_cast<std::uint8_t>(x);
  }
  // The first two bytes mark the format: FF D8 starts a JPEG, "II" a little-endian TIFF. Shorter
  // buffers keep their pattern bytes.
  if (n >= 2) {
    b[0] = jpeg ? 0xFF : 'I';
    b[1] = jpeg ? 0xD8 : 'I';
  }
  return b;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order, so sorting makes the list comparable. A directory that cannot be
  // opened gives an empty list.
  std::sort(out.begin(), out.end());
  return out;
}

BridgeFixture::BridgeFixture(FixtureOptions options) {
  root_ = MakeTempDir("bridge");
  saveDir_ = base::JoinPath(root_, "Master");
  serviceExec_.StartThread();
  service_ = std::make_unique<FakeCameraService>(serviceExec_);
  ControllerOptions o;
  o.args = {"--save-dir", saveDir_};
  o.args.insert(o.args.end(), options.extraArgs.begin(), options.extraArgs.end());
  o.logPath = base::JoinPath(root_, "camera_bridge.log");
  o.service = options.withService ? service_.get() : nullptr;
  o.serviceExecutor = &serviceExec_;
  o.makePtpEngine = std::move(options.makePtpEngine);
  o.out = &out_;
  o.monotonicNs = std::move(options.monotonicNs);
  o.isRemoteRunning = [this] { return remote_.load(); };
  // A loaded test machine may take long to write a shot; the wait only ends early on failure.
  o.exitShotWait = std::chrono::seconds(60);
  // Without a hook the controller's sleeps return at once, so retries cost no real time. The hook
  // is copied out first, so it may itself call OnSleep.
  o.sleep = [this](std::chrono::milliseconds d) {
    std::function<void(std::chrono::milliseconds)> fn;
    {
      std::lock_guard<std::mutex> g(sleepMu_);
      fn = onSleep_;
    }
    if (fn) fn(d);
  };
  controller_ = std::make_unique<CameraBridgeController>(std::move(o));
  controller_->WorkQueue().StartThread();
}

// Both threads are joined before the controller is destroyed, because tasks on either one may
// still call into it.
BridgeFixture::~BridgeFixture() {
  Settle();
  controller_->WorkQueue().StopAndJoin();
  serviceExec_.StopAndJoin();
  controller_.reset();
}

void BridgeFixture::OnSleep(std::function<void(std::chrono::milliseconds)> fn) {
  std::lock_guard<std::mutex> g(sleepMu_);
  onSleep_ = std::move(fn);
}

void BridgeFixture::Tick() {
  controller_->WorkQueue().RunAndWait([this] { controller_->PollTick(); });
  Settle();
}

void BridgeFixture::Ticks(int n) {
  for (int i = 0; i < n; ++i) Tick();
}

// Waiting for an empty task flushes what was queued ahead of it, provided the queue runs in order.
// One round covers a service callback that posts work; repeating it follows work that posts to the
// service again, up to four such round trips.
void BridgeFixture::Settle() {
  for (int i = 0; i < 4; ++i) {
    serviceExec_.RunAndWait([] {});
    controller_->WorkQueue().RunAndWait([] {});
  }
}

bool BridgeFixture::Command(std::string_view line) {
  // The result is kept while Settle() runs, so the caller gets it once the follow-up tasks have
  // had their turn.
  bool r = controller_->HandleCommandLine(line);
  Settle();
  return r;
}

std::string BridgeFixture::Log() const {
  return ReadFile(base::JoinPath(root_, "camera_bridge.log"));
}

ControllerState BridgeFixture::Snapshot() {
  // The returned copy is made before the lock is released, so the test can read it while the
  // controller moves on.
  std::lock_guard<std::mutex> g(controller_->StateLock());
  return controller_->State();
}

}  // namespace bridge::testing
