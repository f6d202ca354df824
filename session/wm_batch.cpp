/*
 * Validates a watermark request, then renders the photos of a folder on a small pool of workers
 * while reporting into the shared job record. StartWatermarkBatch checks the folders, freezes the
 * settings in a plan and claims the job under the state lock; a background thread then collects
 * the tasks, sweeps old temporaries, notes the identity of the sources and lets the workers take
 * tasks one by one. A worker decodes, renders and writes a photo before it reports. The job record
 * is touched only under the state lock, and the progress mutex is taken before that lock.
 */
#include "session/wm_batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "engine/loader.h"
#include "engine/metadata_writer.h"
#include "engine/output_files.h"
#include "engine/renderings.h"
#include "engine/tag_store.h"
#include "session/app_state.h"
#include "session/export_jobs.h"
#include "session/logger.h"
#include "session/photo_path.h"

namespace session {
namespace {

constexpr int kDefaultSide = 600;
constexpr std::int64_t kDefaultBudget = 61440;
// Far beyond any camera and any sensible proof, small enough that nothing overflows.
constexpr std::int64_t kMaxSide = 65535;
constexpr std::int64_t kMaxBudgetKiB = std::int64_t{1} << 20;

constexpr std::string_view kDefaultAuthor = "Ostrana";
constexpr std::string_view kDefaultCopyright = "\xC2\xA9 Ostrana";

base::Json failure(std::string_view error) {
  base::Json j = base::Json::object();
  j["ok"] = false;
  j["error"] = std::string(error);
  return j;
}

double nowSeconds() {
  return base::UnixSeconds(std::chrono::system_clock::now());
}

struct Entry {
  std::string name;
  bool isDir = false;  // a real folder, not a link to one
};

// The entries of a folder in byte order of their names; empty when it cannot be read.
std::vector<Entry> listFolder(const std::string& dir) {
  std::vector<Entry> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Some file systems report no entry type, and only then is lstat asked. Like the reported type
    // it describes a link itself, so a link to a folder stays a non-folder, walk does not enter it
    // and linked loops cannot trap the recursion.
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(base::JoinPath(dir, name).c_str(), &st) != 0) continue;
      isDir = S_ISDIR(st.st_mode);
    }
    out.push_back({name, isDir});
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

bool isTaskFile(const Entry& e) {
  return !e.isDir && isValidScanExt(base::Extension(e.name));
}

// Depth-first descent that carries the path below the source along: entering B inside A turns "A"
// into "A/B", which later names the matching output folder. A folder's photos come where its name
// sorts among the files beside it.
void walk(const std::string& dir, const std::string& relDir,
          const std::optional<base::FileId>& skipDir, std::vector<WatermarkBatchTask>& out) {
  for (const Entry& e : listFolder(dir)) {
    if (e.name.front() == '.') continue;
    const std::string path = base::JoinPath(dir, e.name);
    if (e.isDir) {
      if (engine::IsExportSubfolder(e.name)) continue;
      // Compared by file identity, so the destination is passed over even when it lies inside the
      // source, as the default one does, and whichever name the walk meets it under.
      if (base::SameFile(base::FileIdOf(path), skipDir)) continue;
      walk(path, relDir.empty() ? e.name : relDir + "/" + e.name, skipDir, out);
    } else if (isTaskFile(e)) {
      out.push_back({path, relDir});
    }
  }
}

// Removes what an earlier killed run left in the folders this run writes into.
void removeStaleTemporaries(const std::string& dstDir, const std::vector<WatermarkBatchTask>& tasks) {
  // A set, so a folder holding 300 tasks is swept once rather than 300 times. The sweep runs
  // before the pool starts, when this batch has no temporaries of its own yet.
  std::set<std::string> folders;
  for (const WatermarkBatchTask& t : tasks) {
    folders.insert(t.relDir.empty() ? dstDir : base::JoinPath(dstDir, t.relDir));
  }
  for (const std::string& dir : folders) engine::RemoveStaleTemporaries(dir);
}

// Everything a batch needs, fixed when it starts.
struct BatchPlan {
  std::string srcDir;
  std::string dstDir;
  std::string level;
  int side = kDefaultSide;
  std::int64_t budget = kDefaultBudget;
  engine::WatermarkSettings wm;
  double vignettePct = 0;
  bool vignetteAuto = true;
  bool recursive = true;
  std::string author;
  std::string copyright;
  std::string userDataDir;
};

// Renders and publishes one photo; false on any failure. The output appears under its final
// name only whole (temporary file, then rename).
bool renderOne(const BatchPlan& plan, const base::FileIdSet& sources,
               const WatermarkBatchTask& task, const LogFn& log, std::stop_token stop) {
  const std::string outPath = WatermarkBatchOutputPath(plan.dstDir, task);
  // Never replace one of our own sources, whatever path leads to it.
  if (auto id = base::FileIdOf(outPath); id && sources.count(*id)) return false;

  engine::DecodeOptions options;
  options.minSide = plan.side;
  auto photo = engine::LoadRGBImageAndMeta(task.absPath, plan.side, plan.userDataDir, options);
  if (!photo.ok() || photo->image.width < 1 || photo->image.height < 1) return false;
  // A quit does not wait for the rest of a large photo's work.
  if (stop.stop_requested()) return false;

  engine::MetadataSettings meta;
  meta.PreserveOriginal = true;
  meta.Author = plan.author;
  meta.Copyright = plan.copyright;
  meta.TagDescription = base::Trim(engine::ReadExistingTag(task.absPath));
  meta.TagTarget = std::string(engine::kDefaultTagTarget);
  const engine::RenderedJpeg out = engine::ExportWatermarkedCustomBytes(
      photo->image, &photo->meta, meta, plan.wm, plan.level, plan.userDataDir, plan.side,
      plan.budget, plan.vignettePct, plan.vignetteAuto);
  if (!out.Error.empty() || out.Bytes.empty()) return false;
  // Only an earlier output of ours is replaced: a photo of the same name stays as it is.
  const base::Status written = engine::WriteOutputFile(outPath, out.Bytes);
  if (!written.ok() && log) log(written.error());
  return written.ok();
}

// Body of the job thread. It publishes the total first, then progress after each photo, and marks
// the job done when the last worker has ended; a stop request also leads there, with fewer photos
// finished than found.
void runBatch(AppState& state, const BatchPlan& plan, std::stop_token stop) {
  const std::vector<WatermarkBatchTask> tasks =
      CollectWatermarkTasks(plan.srcDir, plan.recursive, base::FileIdOf(plan.dstDir));
  const std::int64_t n = static_cast<std::int64_t>(tasks.size());
  {
    std::unique_lock lock(state.mu);
    ExportJobState& job = state.wmBatchJob;
    job.total = n;
    // An empty folder ends the job here, before the sweep and the pool; this also keeps the
    // percentage below from dividing by zero.
    if (n == 0) {
      job.running = false;
      job.status = "done";
      job.message = std::string(kWmBatchNoPhotos);
      ++state.stateVersion;
      return;
    }
    job.message = "Elaborazione 0/" + std::to_string(n) + "...";
    ++state.stateVersion;
  }

  removeStaleTemporaries(plan.dstDir, tasks);
  const LogFn log = makeLogger(plan.userDataDir);
  base::FileIdSet sources;
  for (const WatermarkBatchTask& t : tasks) {
    if (auto id = base::FileIdOf(t.absPath)) sources.insert(*id);
  }
  // fetch_add hands each index to one worker only. The counter runs past the end, by one for each
  // worker that finds no task left, which the size test below absorbs.
  std::atomic<size_t> next{0};
  std::mutex progressMu;  // guards finished and errors; taken before the state lock
  std::int64_t finished = 0, errors = 0;
  auto work = [&] {
    for (;;) {
      if (stop.stop_requested()) return;
      const size_t i = next.fetch_add(1);
      if (i >= tasks.size()) return;
      const bool ok = renderOne(plan, sources, tasks[i], log, stop);
      if (!ok && stop.stop_requested()) return;  // stopped in hand: not counted
      // Held until the job record is updated, not just for the counting: otherwise a worker that
      // counted 8 could publish after one that counted 9 and move the progress back.
      std::lock_guard progress(progressMu);
      ++finished;
      if (!ok) ++errors;
      std::unique_lock lock(state.mu);
      ExportJobState& job = state.wmBatchJob;
      job.current = finished;
      job.errors = errors;
      // Multiplied first because integer division drops the rest: 7 of 30 gives 700 / 30 = 23,
      // where 7 / 30 * 100 would give 0.
      job.percent = finished * 100 / n;
      job.message = WatermarkBatchProgressText(finished, n);
      job.updatedAt = nowSeconds();
      ++state.stateVersion;
    }
  };
  {
    // The jthreads join when this block ends, so the workers' references to tasks, counters and
    // mutexes stay valid and the closing update below sees the final counts.
    std::vector<std::jthread> pool;
    pool.reserve(kWmBatchWorkers);
    for (int i = 0; i < kWmBatchWorkers; ++i) pool.emplace_back(work);
  }

  std::lock_guard progress(progressMu);
  std::unique_lock lock(state.mu);
  ExportJobState& job = state.wmBatchJob;
  job.running = false;
  job.percent = 100;
  job.status = "done";
  job.message = WatermarkBatchFinalText(finished, errors, n);
  job.updatedAt = nowSeconds();
  ++state.stateVersion;
}

}  // namespace

std::vector<WatermarkBatchTask> CollectWatermarkTasks(const std::string& srcDir, bool recursive,
                                                      const std::optional<base::FileId>& skipDir) {
  std::vector<WatermarkBatchTask> out;
  if (recursive) {
    walk(srcDir, "", skipDir, out);
    return out;
  }
  for (const Entry& e : listFolder(srcDir)) {
    if (e.name.front() != '.' && isTaskFile(e)) out.push_back({base::JoinPath(srcDir, e.name), ""});
  }
  return out;
}

std::string WatermarkBatchOutputPath(const std::string& dstDir, const WatermarkBatchTask& task) {
  std::string stem = base::BaseName(task.absPath);
  // The extension goes with its dot: IMG_7.CR2 with relDir "A" becomes dstDir/A/IMG_7.jpg.
  stem.resize(stem.size() - base::Extension(stem).size());
  const std::string folder = task.relDir.empty() ? dstDir : base::JoinPath(dstDir, task.relDir);
  return base::JoinPath(folder, stem + ".jpg");
}

std::int64_t WatermarkBatchBudget(std::int64_t maxKB) {
  // Zero and negative values mean the default, so 0 gives 61440 bytes, while 200 gives 200 * 1024
  // = 204800.
  if (maxKB < 1) return kDefaultBudget;
  return std::min(maxKB, kMaxBudgetKiB) * 1024;
}

int WatermarkBatchSide(std::int64_t maxSide) {
  if (maxSide < 1) return kDefaultSide;
  return static_cast<int>(std::min(maxSide, kMaxSide));
}

std::string WatermarkBatchProgressText(std::int64_t finished, std::int64_t total) {
  return "Watermark " + std::to_string(finished) + "/" + std::to_string(total) + "...";
}

// The finished count includes the failures, so they are taken off: 10 finished, 1 of them in
// error, out of 10 found reads "9/10 (1 errori)".
std::string WatermarkBatchFinalText(std::int64_t finished, std::int64_t errors, std::int64_t total) {
  return "Completato: " + std::to_string(finished - errors) + "/" + std::to_string(total) + " (" +
         std::to_string(errors) + " errori)";
}

base::Json StartWatermarkBatch(AppState& state, std::string_view srcDirIn, std::string_view dstDirIn,
                               std::string_view preset, std::int64_t maxSide, std::int64_t maxKB,
                               const engine::WatermarkSettings& wmCfg, double vignettePct,
                               bool vignetteAuto, bool recursive) {
  const std::string srcTrim = base::Trim(srcDirIn);
  const std::string dstTrim = base::Trim(dstDirIn);
  if (srcTrim.empty()) return failure(kErrWmBatchSource);
  const std::string srcDir = base::CleanPath(srcTrim);
  if (!engine::dirExists(srcDir)) return failure(kErrWmBatchSource);
  const std::string dstDir = dstTrim.empty() ? base::JoinPath(srcDir, kWmBatchDefaultDest)
                                             : base::CleanPath(dstTrim);
  // Outputs written into the source itself would replace the photos they are made from.
  if (engine::sameNormDir(srcDir, dstDir) ||
      base::SameFile(base::FileIdOf(srcDir), base::FileIdOf(dstDir))) {
    return failure(kErrWmBatchDestIsSource);
  }
  // Created before the batch starts, because runBatch asks for the folder's identity to keep the
  // walk out of it. Doing it here also keeps this disk work outside the state lock.
  if (!base::MakeDirs(dstDir, 0755)) {
    return failure("mkdir " + dstDir + ": " + std::strerror(errno));
  }

  BatchPlan plan;
  plan.srcDir = srcDir;
  plan.dstDir = dstDir;
  plan.level = std::string(preset);
  plan.side = WatermarkBatchSide(maxSide);
  plan.budget = WatermarkBatchBudget(maxKB);
  plan.wm = wmCfg;
  plan.vignettePct = vignettePct;
  plan.vignetteAuto = vignetteAuto;
  plan.recursive = recursive;

  // From here to the return the lock is held, so testing running and setting it are one step and
  // two requests at once cannot both start a batch.
  std::unique_lock lock(state.mu);
  ExportJobState& job = state.wmBatchJob;
  if (job.running) return failure(kErrWmBatchRunning);
  const std::string author = base::Trim(state.config.authorText);
  const std::string copyright = base::Trim(state.config.copyrightText);
  plan.author = author.empty() ? std::string(kDefaultAuthor) : author;
  plan.copyright = copyright.empty() ? std::string(kDefaultCopyright) : copyright;
  plan.userDataDir = state.userDataDir;
  job = ExportJobState{};
  job.running = true;
  job.status = "running";
  job.message = std::string(kWmBatchScanning);
  job.updatedAt = nowSeconds();
  ++state.stateVersion;
  // The plan moves into the thread's function and outlives this call, while the state is only
  // referenced and has to outlive the thread. The thread's first update of the job waits until the
  // lock held here is released.
  StartOwnedJobThread(state, [&state, plan = std::move(plan)](std::stop_token stop) {
    runBatch(state, plan, stop);
  });
  base::Json reply = base::Json::object();
  reply["ok"] = true;
  reply["message"] = std::string(kWmBatchStarted);
  return reply;
}

}  // namespace session
