#include "session/export_jobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/file_id.h"
#include "base/file_version.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/enhancement_level.h"
#include "engine/files.h"
#include "engine/loader.h"
#include "engine/output_files.h"
#include "engine/renderings.h"
#include "engine/tag_store.h"
#include "session/app_state.h"
#include "session/export_sources.h"
#include "session/logger.h"
#include "session/photo_path.h"
#include "session/tagging.h"
#include "session/whole_photos.h"
#include "studio/proof_maker.h"
#include "studio/wm_state.h"

namespace session {
namespace {

constexpr int kExportSide2000 = 2000;
constexpr int kMinProofDecodeSide = 600;
// Reads of a photo that changed while it was read, before it is left for later.
constexpr int kReadAttempts = 3;

std::string fill(std::string_view format, std::string_view arg) {
  std::string s(format);
  const size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, arg);
  return s;
}

base::Json failure(std::string_view error) {
  base::Json j = base::Json::object();
  j["ok"] = false;
  j["error"] = std::string(error);
  return j;
}

base::Json needFolder(std::string_view folder, std::string_view error) {
  base::Json j = failure(error);
  j["need_folder"] = std::string(folder);
  return j;
}

std::mutex renderedHookMu;
ExportRenderedHook renderedHook;  // guarded by renderedHookMu

void noteRendered(const std::string& rel) {
  ExportRenderedHook current;
  {
    std::lock_guard lock(renderedHookMu);
    current = renderedHook;
  }
  if (current) current(rel);
}

bool is2000(std::string_view kind) {
  return kind == kExportKind2000;
}

std::string kindLabel(std::string_view kind) {
  return is2000(kind) ? "JPEG 2000px" : "Provini";
}

ExportJobState& jobFor(AppState& state, std::string_view kind) {
  return is2000(kind) ? state.job2000 : state.jobProvini;
}

// Processors at program start.
unsigned startProcessors() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

// Everything a job needs, fixed when it starts.
struct ExportPlan {
  std::string kind;
  std::string masterDir;
  std::string destDir;
  // The destination relative to the Master folder when it lies inside it ("" = the Master
  // folder's own level never happens: that destination is refused); nullopt when outside.
  std::optional<std::string> destInMaster;
  std::string watermarkText;
  std::string level;
  std::vector<ExportItem> items;  // one per output
  std::string userDataDir;
  std::uint64_t generation = 0;  // of the Master folder the job started in
};

// The job's mark goes into the state only while its Master folder is still the current one.
void MarkExportedIfSameMaster(AppState& state, const ExportPlan& plan, const std::string& rel) {
  std::unique_lock lock(state.mu);
  if (state.masterGeneration != plan.generation) return;
  (is2000(plan.kind) ? state.foto2000Salvate : state.fotoProvSalvate)[rel] = true;
}

// Would writing `outPath` replace a Master photo? Judged on the file there at the moment of the
// write: a photo the Master scan lists under that name, or the very file (device and inode, so
// links and other spellings count) one of the job's photos is now. No number remembered from
// earlier counts: a tag replaces a photo and frees its number, which a copy may take.
bool outputIsOriginal(AppState& state, const ExportPlan& plan, const ExportItem& item,
                      const std::string& outPath) {
  struct stat st {};
  if (::stat(outPath.c_str(), &st) != 0) return false;
  const base::FileId there{st.st_dev, st.st_ino};
  if (plan.destInMaster) {
    const std::string rel = plan.destInMaster->empty()
                                ? base::BaseName(outPath)
                                : *plan.destInMaster + "/" + base::BaseName(outPath);
    std::shared_lock lock(state.mu);
    if (state.fileMeta.count(rel) > 0) return true;
  }
  const auto isThere = [&](const std::string& rel) {
    const PhotoPath src = resolvePhotoPath(plan.masterDir, rel);
    return src.ok && base::FileIdOf(src.absPath) == there;
  };
  for (const std::string& m : item.members) {
    if (isThere(m)) return true;
  }
  // Another photo of the job is there only under another name of the same file.
  struct stat link {};
  const bool linked =
      st.st_nlink > 1 || (::lstat(outPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
  if (!linked) return false;
  for (const ExportItem& other : plan.items) {
    for (const std::string& m : other.members) {
      if (isThere(m)) return true;
    }
  }
  return false;
}

void runExportWorker(AppState& state, const ExportPlan& plan, std::stop_token stop) {
  const std::int64_t n = static_cast<std::int64_t>(plan.items.size());
  const int workers = ExportWorkerCount(n, startProcessors());
  const bool copies = is2000(plan.kind);

  std::string author, copyright, target;
  {
    std::shared_lock lock(state.mu);
    author = base::Trim(state.config.authorText);
    copyright = base::Trim(state.config.copyrightText);
    target = base::Trim(state.config.tagMapTarget);
  }
  if (target.empty()) target = std::string(engine::kExportDefaultTagTarget);

  // The state lock is released before the studio's is taken.
  studio::ProviniPresetConfig preset =
      (!copies && state.wmApp) ? state.wmApp->Preset() : studio::DefaultProviniPresetConfig();
  preset.Enhancement = plan.level;
  const std::string wmText = base::Trim(plan.watermarkText);
  if (!wmText.empty()) preset.Watermark.Text = wmText;
  if (!author.empty()) preset.Metadata.Author = author;
  if (!copyright.empty()) preset.Metadata.Copyright = copyright;
  preset.Metadata.TagTarget = target;

  const LogFn log = makeLogger(plan.userDataDir);
  // What a killed run left behind in this folder goes before new files are written there.
  engine::RemoveStaleTemporaries(plan.destDir);
  std::mutex queueMu;  // guards next
  size_t next = 0;
  std::mutex progressMu;  // guards finished, errors
  std::int64_t finished = 0, errors = 0;
  const auto started = std::chrono::steady_clock::now();

  auto exportOne = [&](const ExportItem& item) -> bool {
    const std::string& rel = item.source;
    const PhotoPath src = resolvePhotoPath(plan.masterDir, rel);
    if (!src.ok) return false;
    // Named after the listed photo: a link's target has a name of its own.
    const std::string outPath = base::JoinPath(plan.destDir, item.output);
    int decodeSide = kExportSide2000;
    engine::DecodeOptions options;
    options.minSide = kExportSide2000;
    if (!copies) {
      options.minSide = studio::ProofDecodeMinSide(src.absPath, preset);
      decodeSide = std::max<int>(kMinProofDecodeSide,
                                 std::max<int>(options.minSide, static_cast<int>(preset.TargetPx)));
    }
    // The rule of a tag: the photo is whole before it is read, and the file read stays unchanged
    // with no writer until its picture is made; else it is read again, then under the photo's
    // lock so that our own tag rewrites wait, and a photo that still changes is left for later.
    std::string tag;
    engine::RenderedJpeg out;
    bool read = false;
    for (int attempt = 0; attempt < kReadAttempts && !read; ++attempt) {
      std::unique_lock photoLock(state.photoWriteLock(rel));
      // Looked at under the photo's lock: never in the middle of our own tag rewrite.
      const std::optional<base::FileVersion> whole = base::WholeVersion(src.absPath);
      if (!whole) break;
      if (attempt == 0) photoLock.unlock();
      const base::ReadLease held(src.absPath);
      auto photo = engine::LoadRGBImageAndMeta(src.absPath, decodeSide, plan.userDataDir, options);
      if (!photo.ok() || photo->image.width < 1 || photo->image.height < 1) return false;
      // A quit does not wait for the rest of a large photo's work.
      if (stop.stop_requested()) return false;
      tag = ExportItemTag(state, plan.masterDir, item);
      out = copies ? engine::ExportJpeg2000WithMetaBytes(photo->image, &photo->meta, tag, target,
                                                         author, copyright)
                   : studio::ExportProvinoWithPreset(photo->image, photo->meta, tag, preset,
                                                     plan.userDataDir);
      if (!out.Error.empty() || out.Bytes.empty()) return false;
      noteRendered(rel);
      const auto now = base::VersionOf(src.absPath);
      read = held.Version() && base::SameVersion(*held.Version(), *whole) && held.StillAsTaken() &&
             now && base::SameVersion(*now, *whole);
    }
    if (!read) {
      log(src.absPath + ": " + std::string(base::NotWholeText(src.absPath)));
      return false;
    }
    // The tag route's update of this photo's copies waits until the copy is written; a tag
    // changed while it was rendered goes into it now, so it carries the photo's tag as it stands.
    std::lock_guard photoLock(state.photoWriteLock(rel));
    std::span<const std::uint8_t> bytes = out.Bytes;
    engine::Bytes retagged;
    if (const std::string now = ExportItemTag(state, plan.masterDir, item); now != tag) {
      auto edited = engine::RetagJpegBytes(bytes, now, target, author, copyright);
      if (!edited.ok()) {
        log(outPath + ": " + edited.error());
        return false;
      }
      retagged = std::move(edited).value();
      bytes = retagged;
    }
    if (outputIsOriginal(state, plan, item, outPath)) {
      log(std::string(kErrOutputIsOriginal) + ": " + outPath);
      return false;
    }
    // Only an earlier output of ours is replaced: a photo of the same name stays as it is.
    const base::Status written = engine::WriteOutputFile(outPath, bytes);
    if (!written.ok()) {
      log(written.error());
      return false;
    }
    for (const std::string& m : item.members) MarkExportedIfSameMaster(state, plan, m);
    return true;
  };

  auto work = [&] {
    for (;;) {
      if (stop.stop_requested()) return;
      const ExportItem* item = nullptr;
      {
        std::lock_guard lock(queueMu);
        if (next >= plan.items.size()) return;
        item = &plan.items[next++];
      }
      const std::string& rel = item->source;
      const bool ok = exportOne(*item);
      std::int64_t done = 0, errs = 0;
      double speed = 0;
      {
        std::lock_guard lock(progressMu);
        ++finished;
        if (!ok) ++errors;
        done = finished;
        errs = errors;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        speed = ExportSpeed(done, elapsed);
      }
      std::unique_lock lock(state.mu);
      ExportJobState& job = jobFor(state, plan.kind);
      // Counters only grow: a worker that publishes late never moves the bar back.
      if (done > job.current) {
        job.current = done;
        job.percent = ExportPercent(done, n);
        job.speedFps = speed;
        job.errors = std::max(job.errors, errs);
        job.message = "Elaborato " + std::to_string(done) + "/" + std::to_string(n) + " (" +
                      base::BaseName(rel) + ")";
        job.updatedAt = base::UnixSeconds(std::chrono::system_clock::now());
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<size_t>(workers));
    for (int i = 0; i < workers; ++i) pool.emplace_back(work);
  }

  std::unique_lock lock(state.mu);
  ExportJobState& job = jobFor(state, plan.kind);
  job.running = false;
  job.current = finished;
  job.errors = errors;
  if (finished == n) job.percent = 100;
  job.status = errors > 0 ? "done_warn" : "done";
  job.message = ExportFinalMessage(plan.kind, plan.level, finished, errors, n);
  job.updatedAt = base::UnixSeconds(std::chrono::system_clock::now());
  ++state.stateVersion;
}

}  // namespace

std::string ExportFolderProblem(const std::string& master, const std::string& dest,
                                const std::string& otherDest) {
  const std::string realMaster = engine::resolvedFolderPath(master);
  const std::string realDest = engine::resolvedFolderPath(dest);
  if (realMaster.empty() || realDest.empty()) return "";
  if (realMaster == realDest) return std::string(kErrDestIsMaster);
  // A folder inside the Master (Master/Provini) is fine: the scan does not list it, and no
  // output may land on a photo (outputIsOriginal).
  if (engine::resolvedFolderPath(otherDest) == realDest) return std::string(kErrSameExportFolders);
  return "";
}

int ExportWorkerCount(std::int64_t files, unsigned processors) {
  const std::int64_t p = std::max<std::int64_t>(2, processors);
  return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>({6, files, p})));
}

std::int64_t ExportPercent(std::int64_t finished, std::int64_t total) {
  if (total < 1) return 100;
  return static_cast<std::int64_t>(
      std::round(static_cast<double>(finished) * 100.0 / static_cast<double>(total)));
}

double ExportSpeed(std::int64_t finished, double elapsedSec) {
  const double elapsed = std::max(elapsedSec, 0.05);
  return std::round(static_cast<double>(finished) / elapsed * 100.0) / 100.0;
}

std::string ExportOperationLabel(std::string_view kind, std::string_view level) {
  if (is2000(kind)) return "Esportazione JPEG 2000px";
  const std::string shown = level == "off" ? "Off" : level == "low" ? "Low" : std::string(level);
  return "Generazione Provini (Adattivo: " + shown + ")";
}

std::string ExportFinalMessage(std::string_view kind, std::string_view level, std::int64_t finished,
                               std::int64_t errors, std::int64_t total) {
  std::string s = ExportOperationLabel(kind, level) +
                  " completata: " + std::to_string(finished - errors) + "/" +
                  std::to_string(total) + " foto";
  if (errors > 0) s += " (" + std::to_string(errors) + " errori)";
  return s;
}

base::Json StartExportJob(AppState& state, std::string_view kind,
                          const std::vector<std::string>& relPaths, bool exportAll,
                          const std::optional<std::string>& enhancementOverride) {
  const std::string label = kindLabel(kind);
  const bool wantAll =
      exportAll || std::find(relPaths.begin(), relPaths.end(), kExportAllMarker) != relPaths.end();

  // What the checks need is copied under the lock; the folders are looked at outside it.
  AppConfig cfg;
  std::vector<std::string> files, list;
  std::vector<bool> known;
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(state.mu);
    if (jobFor(state, kind).running) return failure(fill(kErrExportRunning, label));
    cfg = state.config;
    list = state.immagini;
    generation = state.masterGeneration;
    if (wantAll) {
      files = state.immagini;
    } else {
      known.reserve(relPaths.size());
      for (const std::string& rel : relPaths) known.push_back(state.fileMeta.count(rel) > 0);
    }
  }
  const std::string masterDir = cfg.cartellaRemote;
  const std::string destDir = is2000(kind) ? cfg.cartella2000 : cfg.cartellaProvini;
  if (base::IsBlank(masterDir) || !engine::dirExists(masterDir)) {
    return needFolder("remote", kErrNoMaster);
  }
  if (base::IsBlank(destDir)) return needFolder(kind, fill(kErrNoDest, label));
  // The same folder spelled differently, or reached through a link, is still the Master folder.
  if (engine::sameNormDir(destDir, masterDir) ||
      base::SameFile(base::FileIdOf(destDir), base::FileIdOf(masterDir))) {
    return needFolder(kind, kErrDestIsMaster);
  }
  if (const std::string problem = ExportFolderProblem(
          masterDir, destDir, is2000(kind) ? cfg.cartellaProvini : cfg.cartella2000);
      !problem.empty()) {
    return needFolder(kind, problem);
  }
  const std::string level = enhancementOverride && !base::IsBlank(*enhancementOverride)
                                ? engine::ParseEnhancementLevel(*enhancementOverride)
                                : engine::ParseEnhancementLevel(cfg.enhancementPreset);
  if (wantAll) {
    if (files.empty()) return failure(kErrEmptySession);
  } else {
    if (relPaths.empty()) return failure(kErrNoSelection);
    for (size_t i = 0; i < relPaths.size(); ++i) {
      if (known[i] || resolvePhotoPath(masterDir, relPaths[i]).ok) files.push_back(relPaths[i]);
    }
    if (files.empty()) return failure(kErrNoValidFile);
  }
  if (!base::MakeDirs(destDir, 0755)) {
    return failure(std::string(kErrCreateDest) + "mkdir " + destDir + ": " + std::strerror(errno));
  }

  ExportPlan plan;
  plan.kind = is2000(kind) ? std::string(kExportKind2000) : std::string(kExportKindProvini);
  plan.masterDir = masterDir;
  plan.destDir = destDir;
  const std::string realMaster = base::RealPath(masterDir), realDest = base::RealPath(destDir);
  if (!realMaster.empty() && !realDest.empty()) {
    if (realMaster == realDest) return needFolder(kind, kErrDestIsMaster);
    if (auto rel = base::RelPath(realMaster, realDest);
        rel && *rel != ".." && !base::StartsWith(*rel, "../")) {
      plan.destInMaster = *rel;
    }
  }
  plan.watermarkText = cfg.watermarkText;
  plan.level = level;
  // Photos sharing an output name give one output: the job counts the files it makes.
  plan.items = PlanExportOutputs(list, files);
  plan.userDataDir = state.userDataDir;
  plan.generation = generation;
  const std::int64_t n = static_cast<std::int64_t>(plan.items.size());

  std::unique_lock lock(state.mu);
  ExportJobState& job = jobFor(state, kind);
  // Another start may have won while the folders were checked.
  if (job.running) return failure(fill(kErrExportRunning, label));
  job.running = true;
  job.total = n;
  job.current = 0;
  job.percent = 0;
  job.status = "running";
  job.message = "Avvio elaborazione di " + std::to_string(n) + " scatti...";
  job.speedFps = 0;
  job.errors = 0;
  job.updatedAt = base::UnixSeconds(std::chrono::system_clock::now());
  StartOwnedJobThread(state, [&state, plan = std::move(plan)](std::stop_token stop) {
    runExportWorker(state, plan, stop);
  });
  base::Json reply = base::Json::object();
  reply["ok"] = true;
  reply["total"] = n;
  reply["message"] = "Avviata elaborazione di " + std::to_string(n) + " scatti!";
  return reply;
}

void StartOwnedJobThread(AppState& state, std::function<void(std::stop_token)> run) {
  std::lock_guard threads(state.exportThreadsMu);
  // Threads that have ended are joined here, so the list never grows past the running ones.
  std::erase_if(state.exportThreads, [](AppState::ExportThread& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  state.exportThreads.push_back({std::jthread([run = std::move(run), done](std::stop_token stop) {
                                   run(stop);
                                   done->store(true);
                                 }),
                                 done});
}

void RequestExportJobsStop(AppState& state) {
  std::lock_guard lock(state.exportThreadsMu);
  for (auto& t : state.exportThreads) t.thread.request_stop();
}

void WaitForExportJobs(AppState& state) {
  std::vector<AppState::ExportThread> threads;
  {
    std::lock_guard lock(state.exportThreadsMu);
    threads.swap(state.exportThreads);
  }
  // join(), not the destructor: that would ask the job to stop first.
  for (auto& t : threads) t.thread.join();
}

ExportRenderedHook SetExportRenderedHookForTesting(ExportRenderedHook hook) {
  std::lock_guard lock(renderedHookMu);
  return std::exchange(renderedHook, std::move(hook));
}

}  // namespace session
