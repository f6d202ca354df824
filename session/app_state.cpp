#include "session/app_state.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/clock.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "session/competitors.h"
#include "session/preview_cache.h"
#include "session/remote_app.h"
#include "session/usb_probe.h"
#include "session/version.h"

namespace session {
namespace {

std::string ReadWholeFile(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  if (!in) return {};
  std::ostringstream buf;
  buf << in.rdbuf();
  *ok = !in.bad();
  return buf.str();
}

}  // namespace

void AppState::ResetIdleExportJobsLocked(double now) {
  const std::pair<ExportJobState*, const char*> kJobs[] = {
      {&job2000, "Pronto per esportazione 2000px"},
      {&jobProvini, "Pronto per generazione provini"},
  };
  for (const auto& [job, ready] : kJobs) {
    if (job->running) continue;
    *job = ExportJobState{};
    job->status = "idle";
    job->message = ready;
    job->updatedAt = now;
  }
}

std::unique_ptr<AppState> NewAppState(const std::string& userDataDir,
                                      const std::string& resourcesDir, base::UserEnv env) {
  const double now = base::UnixSeconds(std::chrono::system_clock::now());
  auto s = std::make_unique<AppState>();
  s->userDataDir = userDataDir;
  s->resourcesDir = resourcesDir;
  s->configPath = base::JoinPath(userDataDir, kConfigFileName);
  s->env = std::move(env);
  s->config = DefaultAppConfig();
  s->ResetIdleExportJobsLocked(now);
  s->sonyStatus = DetectSonyStatus("");
  s->sonyDirect =
      std::make_unique<CameraBridgeManager>(s.get(), findCameraBridgeBinary(resourcesDir));
  s->updater = NewUpdateChecker(AppVersion, [st = s.get()] { st->bumpStateVersion(); });
  s->viewer = viewer::NewViewerStore(userDataDir);
  s->wmApp = studio::NewWatermarkAppState(userDataDir, resourcesDir);
  // The batch opens its output folder through the session's desktop launcher (replaceable in
  // tests).
  s->wmApp->folderOpener = [](const std::string& dir) { return OpenFolderInOS(dir); };
  s->readTag = TagReader(
      [](const std::string& path, const engine::PhotoPair& pair) {
        return engine::ReadPhotoTag(path, pair);
      },
      [](const std::string& path) { return engine::ReadExistingTag(path); });
  s->scanWorker = std::make_unique<ScanWorker>([st = s.get()] { st->ScanAndUpdate(false); });
  s->thumbPregen = std::make_unique<PreviewPregen>(
      [dataDir = userDataDir](const std::string& baseDir, const std::string& relPath,
                              std::string_view kind) {
        (void)GenerateCachedImage(baseDir, relPath, kind, dataDir);
      },
      previewPregenWorkers());
  s->loadConfig();
  // The configured competitor list is read after the settings, without the state lock.
  loadConfiguredExcelList(*s);
  s->ensureMasterFolder();
  s->removeStaleTemporaries();
  return s;
}

void AppState::removeStaleTemporaries() {
  std::vector<std::string> folders = {userDataDir};
  {
    std::shared_lock lock(mu);
    for (const std::string* f : {&config.cartellaRemote, &config.cartella2000,
                                 &config.cartellaProvini}) {
      folders.push_back(*f);
    }
  }
  // Tags are written in the Master folder's sub-folders too, and the preview cache lies in it.
  const std::string master = folders[1];
  folders.erase(folders.begin() + 1);
  for (const std::string& dir : folders) engine::RemoveStaleTemporaries(dir);
  if (!base::IsBlank(master)) engine::RemoveStaleTemporariesBelow(master);
}

void AppState::loadConfig() {
  bool readable = false;
  const std::string text = ReadWholeFile(configPath, &readable);
  if (!readable) return;
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return;
  bool migrated;
  {
    std::unique_lock lock(mu);
    migrated = ApplyConfigJson(*parsed, config);
  }
  if (migrated) (void)saveConfig();  // logged; the file is migrated again at the next start
}

base::Status AppState::saveConfig() {
  std::lock_guard saveLock(cfgSaveMu);
  AppConfig copy;
  {
    std::shared_lock lock(mu);
    copy = config;
  }
  const std::string body = base::WriteJson(ConfigToJson(copy), base::JsonStyle::kIndented);
  base::Status saved = engine::atomicWriteFile(configPath, body, 0644);
  if (saved.ok()) return saved;
  const std::string error = std::string(kErrSettingsNotSaved) + saved.error();
  makeLogger(userDataDir)(error);
  return base::Error{error};
}

void AppState::ensureMasterFolder() {
  std::string configured;
  {
    std::shared_lock lock(mu);
    configured = config.cartellaRemote;
  }
  if (!base::IsBlank(configured)) {
    if (engine::dirExists(configured) || base::MakeDirs(configured, 0755)) return;
  }
  // Without a usable home, a private folder inside the data folder, where the camera bridge
  // saves too: the shots are listed, and the log says where they are.
  std::string note;
  const std::string fallback =
      base::ShotsFolder(env, userDataDir, kDefaultMasterFolderName, &note);
  if (fallback.empty()) return;
  {
    std::unique_lock lock(mu);
    config.cartellaRemote = fallback;
  }
  if (!note.empty()) {
    // Found again at every start without a home, so not kept in the settings: a later start
    // with a home uses its Desktop.
    makeLogger(userDataDir)(note);
    return;
  }
  (void)saveConfig();  // logged; the folder is found again at the next start
}

AppState::SettingsReset AppState::ResetSettings() {
  AppConfig fresh = DefaultAppConfig();
  AppConfig copy;
  {
    std::unique_lock lock(mu);
    fresh.cartellaRemote = config.cartellaRemote;
    fresh.cartella2000 = config.cartella2000;
    fresh.cartellaProvini = config.cartellaProvini;
    fresh.excelPath = config.excelPath;
    config = fresh;
    // The loaded list stays; its labels follow the restored selection.
    recomputeExcelLabelsLocked(*this);
    ++stateVersion;
    copy = config;
  }
  base::Status saved = saveConfig();
  SyncCameraBridgeWithConfig();
  ScanAndUpdate(false);
  return {std::move(copy), std::move(saved)};
}

std::mutex& AppState::photoWriteLock(std::string_view relPath) {
  // Copies are named by the photo's stem, whatever its folder and extension.
  const std::string name = base::BaseName(relPath);
  const std::string stem = base::AsciiLower(name.substr(0, name.size() - base::Extension(name).size()));
  return photoWriteMu[std::hash<std::string>{}(stem) % photoWriteMu.size()];
}

void AppState::RecordTagWriteLocked(const std::string& relPath, const std::string& tag) {
  if (tag.empty()) {
    tagsSalvati.erase(relPath);
  } else {
    tagsSalvati[relPath] = tag;
  }
  tagWrittenAt[relPath] = ++tagWriteCount;
}

bool AppState::TagWrittenSinceLocked(const std::string& relPath, std::uint64_t readAt) const {
  const auto it = tagWrittenAt.find(relPath);
  return it != tagWrittenAt.end() && it->second > readAt;
}

void AppState::bumpStateVersion() {
  std::unique_lock lock(mu);
  ++stateVersion;
}

void AppState::installCallbacks(Callbacks cbs) {
  std::lock_guard lock(callbacksMu_);
  callbacks_ = std::move(cbs);
}

AppState::Callbacks AppState::callbacks() const {
  std::lock_guard lock(callbacksMu_);
  return callbacks_;
}

AppState::~AppState() {
  {
    // Export jobs stop after their current files and are joined before anything they use goes.
    std::vector<ExportThread> exports;
    {
      std::lock_guard lock(exportThreadsMu);
      exports.swap(exportThreads);
    }
    exports.clear();
  }
  {
    std::lock_guard lock(watchersMu);
    for (auto& loop : watcherLoops) loop.request_stop();
    watcherLoops.clear();
  }
  sonyDirect.reset();
  // After the camera-bridge reader, the last one to ask for rescans.
  scanWorker.reset();
  // After the scans that queue arrivals.
  thumbPregen.reset();
  updater.reset();
}

}  // namespace session
