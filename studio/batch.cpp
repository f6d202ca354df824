/*
 * Turns a queue of photos into proofs: it plans the output paths, renders on several workers and
 * publishes each file under its final name. StartBatchExport copies what the run needs out of the
 * shared state, marks it running and hands over to a batch thread; runBatch gathers manifest tags,
 * clears old temporaries and starts the pool. Workers check, decode, tag, render and publish one
 * task at a time. The queue position, the results and the state visible outside have a lock each,
 * which the workers take one after the other and not nested, and a cancel flag is polled between
 * steps.
 */
#include "studio/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/rename.h"
#include "base/system_open.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/files.h"
#include "engine/loader.h"
#include "engine/output_files.h"
#include "studio/manifest_index.h"
#include "studio/proof_maker.h"

namespace studio {
namespace {

// Lower limit for the size asked of the loader: a 600 px proof still asks for 1200 px, a 2000 px
// one for 2000.
constexpr int kBatchMinDecodePx = 1200;
constexpr int kMaxUniqueSuffix = 99999;

std::string errnoText(const std::string& what, int err) {
  return what + ": " + std::strerror(err);
}

// The file name without its extension (from the last ".").
std::string stemOf(std::string_view path) {
  std::string name = base::BaseName(path);
  name.resize(name.size() - base::Extension(name).size());
  return name;
}

// The folder part of a "/"-separated relative path; "" for none (".").
std::string relFolder(std::string_view rel) {
  const std::string d = base::DirName(rel);
  return d == "." ? "" : d;
}

unsigned startProcessors() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// stat follows links, so a link and the photo it leads to give the same id; a missing file gives
// none.
std::optional<FileId> statId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool somethingAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Every queued photo, by cleaned path and by device and inode, so a proof is never written over
// one of them however its path is spelled or linked (or its case, on a case-blind disk).
struct SourceSet {
  std::unordered_set<std::string> keys;
  std::set<FileId> ids;

  explicit SourceSet(const std::vector<QueueItem>& queued) {
    for (const QueueItem& q : queued) {
      keys.insert(normManifestDirKey(q.SrcPath));
      if (auto id = statId(q.SrcPath)) ids.insert(*id);
    }
  }
  bool holds(const std::string& outPath) const {
    // The key is tried first and also covers a queued photo that stat could not reach; the id then
    // catches hard links and other paths to it. An output that does not exist yet has no id.
    if (keys.count(normManifestDirKey(outPath))) return true;
    const auto id = statId(outPath);
    return id && ids.count(*id);
  }
};

// kCancelled: the batch was cancelled while the photo was in hand; it is not counted.
enum class Outcome { kWritten, kSkipped, kFailed, kCancelled };
struct WriteResult {
  Outcome outcome = Outcome::kFailed;
  std::string error;
};

// Writes the proof to a temporary file beside its final name, syncs it, then publishes it: with
// no-replace when overwrite is off (a file that appeared meanwhile wins and the proof counts as
// skipped), otherwise over the old proof unless that has become a source since the check.
WriteResult publishProof(const std::string& outPath, std::string_view bytes, bool overwrite,
                         const SourceSet& sources, const BatchHooks& hooks) {
  const std::string dir = base::DirName(outPath);
  if (!base::MakeDirs(dir, 0755)) return {Outcome::kFailed, errnoText("mkdir " + dir, errno ? errno : EEXIST)};
  static std::atomic<std::uint64_t> counter{0};
  std::string tmp;
  int fd = -1;
  // Only a taken name is worth another try, with the next counter value; another error ends the
  // attempt at once. The process id in the name tells processes apart and lets
  // RemoveStaleProofTemps find out whose file it is, while the shared counter tells the workers
  // apart.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = base::JoinPath(dir, std::string(kProofTempPrefix) + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter.fetch_add(1)) + std::string(kProofTempSuffix));
    // O_EXCL makes sure the file is new, so nothing existing is opened or cut short; it is
    // readable by the owner alone until the bytes are complete and fchmod opens it to others.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return {Outcome::kFailed, errnoText("open " + tmp, errno)};
  }
  if (fd < 0) return {Outcome::kFailed, errnoText("open " + tmp, EEXIST)};
  // Common way out once the temporary exists: closes it if still open and removes it. The error
  // number comes in as an argument, since close and unlink may change errno.
  auto fail = [&](const std::string& what, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return WriteResult{Outcome::kFailed, errnoText(what, err)};
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may take only part: of 1000 bytes with 600 accepted, p moves on by 600 and 400 are left.
  // An interrupted call is repeated, and a return of 0 becomes EIO so the loop cannot spin
  // forever.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write " + tmp, n < 0 ? errno : EIO);
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::fchmod(fd, 0644);
  // The data has to reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("fsync " + tmp, errno);
  const int closed = ::close(fd);
  // Cleared before the result is looked at, so fail does not close the number a second time;
  // another worker may already have been given it.
  fd = -1;
  if (closed != 0) return fail("close " + tmp, errno);
  if (hooks.beforePublish) hooks.beforePublish(tmp, outPath);

  if (!overwrite) {
    const int err = base::RenameNoReplace(tmp, outPath);
    if (err == 0) return {Outcome::kWritten, ""};
    ::unlink(tmp.c_str());
    if (err == EEXIST) return {Outcome::kSkipped, ""};
    return {Outcome::kFailed, errnoText("rename " + outPath, err)};
  }
  if (sources.holds(outPath)) {
    ::unlink(tmp.c_str());
    return {Outcome::kFailed, std::string(kErrOutputIsSource)};
  }
  // Overwriting replaces an earlier proof of ours only, never a photo that has its name.
  const int err = base::RenameNoReplace(tmp, outPath);
  // Three cases: a free name is taken at once, an error other than EEXIST ends the task, and an
  // occupied name is replaced only after IsOurOutput agrees. The last rename swaps the file in one
  // step, so a reader sees the old proof or the new one.
  if (err == 0) return {Outcome::kWritten, ""};
  if (err != EEXIST) return fail("rename " + outPath, err);
  if (!engine::IsOurOutput(outPath)) {
    ::unlink(tmp.c_str());
    return {Outcome::kFailed, std::string(engine::kErrNotOurFile) + ": " + outPath};
  }
  if (::rename(tmp.c_str(), outPath.c_str()) != 0) return fail("rename " + outPath, errno);
  return {Outcome::kWritten, ""};
}

// Signal 0 delivers nothing and only tests for the process. ESRCH alone means gone; a process of
// another user gives EPERM and counts as alive. Zero and negative ids are answered first because
// kill would take them as process groups.
bool processGone(long pid) {
  if (pid <= 0) return true;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

// Makes one path segment out of free text: trims, drops control characters, turns separators and
// reserved characters into "_", then each ".." into "_". So "a/../b" becomes "a_.._b" and then
// "a___b", and "." becomes empty. Bytes from 128 up pass unchanged, which keeps UTF-8 names whole.
std::string sanitizeSafeSegment(std::string_view raw) {
  const std::string trimmed = base::Trim(raw);
  std::string s;
  s.reserve(trimmed.size());
  for (char ch : trimmed) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32) continue;
    switch (c) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        s += '_';
        break;
      default:
        s += ch;
    }
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "..") == 0) {
      out += '_';
      i += 2;
    } else {
      out += s[i++];
    }
  }
  if (out == ".") return "";
  return base::Trim(out);
}

OutputPath resolveItemOutputPath(const QueueItem& item, const WatermarkJobConfig& job,
                                 bool multiRoots) {
  std::string subfolder = sanitizeSafeSegment(job.SubfolderName);
  if (subfolder.empty()) {
    subfolder = "Provini_" + std::to_string(std::max<std::int64_t>(job.TargetPx, 200)) + "px";
  }
  const std::string fileName = stemOf(item.SrcPath) + sanitizeSafeSegment(job.FilenameSuffix) + ".jpg";

  std::string baseDir, rel;
  if (job.SubfolderMode) {
    // A photo queued without a root uses its own folder. With root /m, subfolder P, no suffix and
    // RelPath "A/x.jpg" from a queued folder, preserving the tree gives /m/P/A/x.jpg, otherwise
    // /m/P/x.jpg.
    const std::string root = item.RootDir.empty() ? base::DirName(item.SrcPath) : item.RootDir;
    baseDir = base::JoinPath(root, subfolder);
    if (job.PreserveTree && item.FromDir) rel = relFolder(item.RelPath);
  } else {
    const std::string out = base::Trim(job.OutputDir);
    if (out.empty()) return {"", "", std::string(kErrItemNoOutputDir)};
    baseDir = base::CleanPath(out);
    if (job.PreserveTree) {
      if (item.FromDir) {
        const std::string folder = relFolder(item.RelPath);
        // Several roots share one output folder, so the root's name is put in front: "S1/x.jpg"
        // under root /a/Gara goes to Gara/S1, and with a single root just to S1.
        if (multiRoots && !item.RootDir.empty()) {
          rel = base::BaseName(item.RootDir);
          if (!folder.empty()) rel += "/" + folder;
        } else {
          rel = folder;
        }
      } else if (multiRoots) {
        rel = item.Category;
      }
    }
  }
  std::string outPath = baseDir;
  if (!rel.empty()) outPath = base::JoinPath(outPath, rel);
  return {base::JoinPath(outPath, fileName), baseDir, ""};
}

// Output names stay unique ignoring case, so proofs copied onto a case-blind disk (a memory
// card) never replace one another.
static std::string outputNameKey(const std::string& path) {
  return base::FoldCase(normManifestDirKey(path));
}

// Two passes over the queue: the first notes the photos with a standard extension, the second
// plans the outputs and leaves out a raw file whose partner was noted. With a raw IMG_1 and a
// standard img_1 in one folder only the second is rendered. One pass would not do, because the raw
// file may come first.
std::vector<BatchTask> resolveBatchTasks(const std::vector<QueueItem>& queue,
                                         const WatermarkJobConfig& job, bool multiRoots) {
  auto pairKey = [](const QueueItem& item) {
    return normManifestDirKey(base::DirName(item.SrcPath)) + "::" +
           base::UnicodeLower(stemOf(item.SrcPath));
  };
  std::unordered_set<std::string> ordinary;
  for (const QueueItem& item : queue) {
    if (engine::standardExtensions().count(base::AsciiLower(base::Extension(item.SrcPath)))) {
      ordinary.insert(pairKey(item));
    }
  }
  std::vector<BatchTask> tasks;
  std::unordered_set<std::string> taken;
  for (const QueueItem& item : queue) {
    const bool raw = engine::rawExtensions().count(base::AsciiLower(base::Extension(item.SrcPath)));
    if (raw && ordinary.count(pairKey(item))) continue;
    OutputPath out = resolveItemOutputPath(item, job, multiRoots);
    if (!out.error.empty()) {
      tasks.push_back({item, "", "", out.error});
      continue;
    }
    std::string path = out.outPath;
    if (taken.count(outputNameKey(path))) {
      const std::string ext = base::Extension(path);
      const std::string head = path.substr(0, path.size() - ext.size());
      // Numbers start at 2: a.jpg, a.png and a.tif bound for the same output folder give a.jpg,
      // a_2.jpg and a_3.jpg. Only names planned in this batch count; files already on disk are
      // dealt with later, task by task.
      for (int k = 2; k <= kMaxUniqueSuffix; ++k) {
        std::string candidate = head + "_" + std::to_string(k) + ext;
        if (!taken.count(outputNameKey(candidate))) {
          path = std::move(candidate);
          break;
        }
      }
    }
    taken.insert(outputNameKey(path));
    tasks.push_back({item, std::move(path), std::move(out.rootOutDir), ""});
  }
  return tasks;
}

// The processors allow 2 to 8 workers, but there are no more than tasks: 16 processors with 3
// tasks give 3, one processor with 10 tasks gives 2. An empty list still gives 1.
int BatchWorkerCount(std::size_t tasks, unsigned processors) {
  const std::size_t byCpu = std::clamp<unsigned>(processors, 2, 8);
  return static_cast<int>(std::max<std::size_t>(1, std::min(byCpu, tasks)));
}

double BatchElapsedSec(double seconds) {
  return std::round(std::max(seconds, 0.05) * 100.0) / 100.0;
}

std::string BatchFinalText(bool cancelled, std::int64_t succeeded, std::int64_t tasks,
                           std::int64_t tagged, std::int64_t failed) {
  if (cancelled) {
    return "Operazione annullata (" + std::to_string(succeeded) + "/" + std::to_string(tasks) +
           " provini salvati).";
  }
  std::string s = "Completato! " + std::to_string(succeeded) + " provini creati";
  if (tagged > 0) {
    s += " \xE2\x80\xA2 \xF0\x9F\x8F\xB7\xEF\xB8\x8F " + std::to_string(tagged) +
         " con Tag concorrente EXIF/IPTC/XMP";
  }
  if (failed > 0) s += " \xE2\x80\xA2 " + std::to_string(failed) + " errori";
  return s;
}

base::Json BatchSummaryToJson(const BatchSummary& s) {
  base::Json j = base::Json::object();
  j["succeeded"] = s.Succeeded;
  j["taggedCount"] = s.TaggedCount;
  j["skipped"] = s.Skipped;
  j["failed"] = s.Failed;
  j["elapsedSec"] = s.ElapsedSec;
  if (s.Errors.empty()) {
    j["errors"] = nullptr;
  } else {
    base::Json errors = base::Json::array();
    for (const BatchErrorItem& e : s.Errors) {
      base::Json item = base::Json::object();
      item["filePath"] = e.FilePath;
      item["message"] = e.Message;
      errors.push_back(std::move(item));
    }
    j["errors"] = std::move(errors);
  }
  return j;
}

base::Status OpenDirectoryInOS(std::string_view dirPath) {
  const std::string trimmed = base::Trim(dirPath);
  // Absolute, so a folder named like an option cannot read as one.
  const std::string path = trimmed.empty() ? "" : base::AbsPath(trimmed);
  if (path.empty() || !engine::dirExists(path)) {
    return base::Error{errnoText("open " + trimmed, ENOENT)};
  }
  return base::OpenWithSystem(path);
}

// Deletes temporaries left by processes that have ended. The process id is read back from the
// name, as the digits between the prefix and the first "-", and a live owner keeps its file.
int RemoveStaleProofTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (!base::StartsWith(name, kProofTempPrefix) || !base::EndsWith(name, kProofTempSuffix)) {
      continue;
    }
    const std::string_view rest = name.substr(kProofTempPrefix.size());
    long pid = 0;
    for (char c : rest.substr(0, rest.find('-'))) {
      // Tested before the multiplication, which keeps pid near 10^9 at most and inside 32 bits. A
      // character that is no digit gives 0, which processGone counts as gone.
      if (c < '0' || c > '9' || pid > 100000000) {
        pid = 0;
        break;
      }
      pid = pid * 10 + (c - '0');
    }
    // Our own temporaries belong to a proof being written right now.
    if (pid == ::getpid() || !processGone(pid)) continue;
    const std::string path = base::JoinPath(dir, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

base::Json WatermarkAppState::StartBatchExport(const WatermarkJobConfig& job, bool openWhenDone) {
  auto refuse = [](std::string_view error) {
    base::Json j = base::Json::object();
    j["error"] = std::string(error);
    j["ok"] = false;
    return j;
  };
  const ProviniPresetConfig p = SavePresetFromJob(job);
  std::vector<BatchTask> tasks;
  std::vector<QueueItem> allQueued;
  {
    std::unique_lock lock(mu);
    if (running) return refuse(kErrBatchRunning);
    if (!job.SubfolderMode && base::IsBlank(job.OutputDir)) return refuse(kErrBatchNoOutputDir);
    std::vector<QueueItem> work;
    for (const QueueItem& item : items) {
      if (!job.OnlyTagged || !base::IsBlank(item.Tag)) work.push_back(item);
    }
    if (work.empty()) return refuse(job.OnlyTagged ? kErrBatchNoTagged : kErrBatchEmptyQueue);
    std::unordered_set<std::string> roots;
    for (const QueueItem& item : work) {
      if (!item.RootDir.empty()) roots.insert(normManifestDirKey(item.RootDir));
    }
    tasks = resolveBatchTasks(work, job, roots.size() > 1);
    // The whole queue, not only the photos chosen above: a photo left out for lack of a tag must
    // not be overwritten by a proof either.
    allQueued = items;
    // Set under the same lock as the test above, so a second start is refused from now on.
    // Clearing cancelFlag here keeps a cancel of the previous run from stopping this one.
    running = true;
    total = static_cast<std::int64_t>(tasks.size());
    done = 0;
    summary.reset();
    cancelFlag.store(false);
    statusText = "Avvio creazione " + std::to_string(tasks.size()) + " provini (" +
                 std::to_string(p.TargetPx) + " px \xE2\x80\xA2 \xE2\x89\xA4 " +
                 std::to_string(p.MaxKb) + " KB)...";
  }
  const std::int64_t n = static_cast<std::int64_t>(tasks.size());
  {
    std::lock_guard threads(threadsMu);
    // The previous run has published its end; at most its folder opening is left.
    if (batchThread.joinable()) batchThread.join();
    batchThread = std::thread([this, tasks = std::move(tasks), job, p,
                               allQueued = std::move(allQueued), openWhenDone]() mutable {
      runBatch(std::move(tasks), std::move(job), std::move(p), std::move(allQueued), openWhenDone);
    });
  }
  base::Json reply = base::Json::object();
  reply["ok"] = true;
  reply["total"] = n;
  return reply;
}

// Holds threadsMu while waiting, so a start made meanwhile can install its thread only afterwards.
// The batch thread must not call this, as it would wait for itself.
void WatermarkAppState::WaitForBatch() {
  std::lock_guard threads(threadsMu);
  if (batchThread.joinable()) batchThread.join();
}

void WatermarkAppState::runBatch(std::vector<BatchTask> tasks, WatermarkJobConfig job,
                                 ProviniPresetConfig preset, std::vector<QueueItem> allQueued,
                                 bool openWhenDone) {
  // An exception leaving a thread's function would end the program; the handler at the end clears
  // running, so a later batch can start.
  try {
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t n = static_cast<std::int64_t>(tasks.size());
    const int workers =
        batchHooks.workers > 0 ? batchHooks.workers : BatchWorkerCount(tasks.size(), startProcessors());

    // Manifests written since the queue was built are seen.
    std::vector<std::string> roots;
    std::unordered_set<std::string> rootKeys;
    std::set<std::string> outFolders;
    for (const BatchTask& t : tasks) {
      const std::string root = t.item.RootDir.empty() ? base::DirName(t.item.SrcPath) : t.item.RootDir;
      if (rootKeys.insert(normManifestDirKey(root)).second) roots.push_back(root);
      if (!t.outPath.empty()) outFolders.insert(base::DirName(t.outPath));
    }
    std::vector<std::string> paths;
    paths.reserve(tasks.size());
    for (const BatchTask& t : tasks) paths.push_back(t.item.SrcPath);
    EventManifestTagIndex index;
    index.KeepOnlyShotsOf(paths);
    index.ScanRoots(roots);
    for (const std::string& folder : outFolders) {
      RemoveStaleProofTemps(folder);
      engine::RemoveStaleTemporaries(folder);
    }
    const SourceSet sources(allQueued);

    std::mutex queueMu;  // guards next
    size_t next = 0;
    std::mutex resultMu;  // guards the counters, errors and output folders below
    std::int64_t succeeded = 0, skipped = 0, failed = 0, tagged = 0;
    std::vector<BatchErrorItem> errors;
    std::map<std::string, std::string> outDirs;  // by identity key -> folder as first met

    // Cheap refusals come first: a planning error, an output that is a source, an existing file
    // when overwriting is off. Only then is the photo decoded, and rendering is skipped if a
    // cancel arrived meanwhile.
    auto processOne = [&](const BatchTask& t, std::string& usedTag) -> WriteResult {
      if (!t.error.empty()) return {Outcome::kFailed, t.error};
      if (base::sameCleanedPath(t.outPath, t.item.SrcPath) || sources.holds(t.outPath)) {
        return {Outcome::kFailed, std::string(kErrOutputIsSource)};
      }
      if (!job.Overwrite && somethingAt(t.outPath)) return {Outcome::kSkipped, ""};
      engine::DecodeOptions options;
      options.minSide = ProofDecodeMinSide(t.item.SrcPath, preset);
      const int side = std::max<int>(kBatchMinDecodePx, static_cast<int>(preset.TargetPx));
      auto photo = engine::LoadRGBImageAndMeta(t.item.SrcPath, side, userDataDir, options);
      if (!photo.ok()) return {Outcome::kFailed, photo.error()};
      if (photo->image.empty()) return {Outcome::kFailed, std::string(engine::kErrEmptyFile)};
      if (batchHooks.afterDecode) batchHooks.afterDecode(t.item.SrcPath);
      // A cancel (or a quit) does not wait for the rest of a large photo's work.
      if (cancelFlag.load()) return {Outcome::kCancelled, ""};
      // A tag found through the index wins over the one in the queue, which is used only when the
      // first is blank.
      usedTag = base::Trim(ResolveTagForFile(&index, t.item.SrcPath));
      if (usedTag.empty()) usedTag = base::Trim(t.item.Tag);
      const engine::RenderedJpeg proof =
          ExportProvinoWithPreset(photo->image, photo->meta, usedTag, preset, userDataDir);
      if (!proof.Error.empty() || proof.Bytes.empty()) {
        return {Outcome::kFailed, std::string(kErrCompression) +
                                      (proof.Error.empty() ? "risultato vuoto" : proof.Error)};
      }
      return publishProof(
          t.outPath,
          std::string_view(reinterpret_cast<const char*>(proof.Bytes.data()), proof.Bytes.size()),
          job.Overwrite, sources, batchHooks);
    };

    auto work = [&] {
      for (;;) {
        if (cancelFlag.load()) return;
        const BatchTask* t = nullptr;
        {
          std::lock_guard lock(queueMu);
          if (next >= tasks.size()) return;
          t = &tasks[next++];
        }
        std::string usedTag;
        WriteResult r;
        try {
          r = processOne(*t, usedTag);
        } catch (const std::exception& e) {
          r = {Outcome::kFailed, std::string(kErrInternalDecode) + e.what()};
        }
        const std::string name = base::BaseName(t->item.SrcPath);
        std::int64_t doneNow = 0;
        {
          std::lock_guard lock(resultMu);
          switch (r.outcome) {
            case Outcome::kWritten:
              ++succeeded;
              if (!usedTag.empty()) ++tagged;
              outDirs.emplace(normManifestDirKey(t->rootOutDir), t->rootOutDir);
              break;
            case Outcome::kSkipped:
              ++skipped;
              // The output exists already, so its folder is remembered as for a written one and
              // may be opened at the end.
              outDirs.emplace(normManifestDirKey(t->rootOutDir), t->rootOutDir);
              break;
            case Outcome::kFailed:
              ++failed;
              errors.push_back({name, r.error});
              break;
            case Outcome::kCancelled:
              break;
          }
          doneNow = succeeded + skipped + failed;
        }
        {
          std::unique_lock lock(mu);
          // Counters only grow: a worker that publishes late never moves the bar back.
          if (doneNow > done) {
            done = doneNow;
            statusText = "Elaborazione " + std::to_string(doneNow) + " / " + std::to_string(n) +
                         " (" + name + ")";
          }
        }
        if (batchHooks.afterTask) batchHooks.afterTask(doneNow);
      }
    };
    {
      // The block's end joins the workers, so what they refer to outlives them and the counters
      // can be read below without a lock.
      std::vector<std::jthread> pool;
      pool.reserve(static_cast<size_t>(workers));
      for (int i = 0; i < workers; ++i) pool.emplace_back(work);
    }

    const double elapsed = BatchElapsedSec(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    std::vector<std::string> folders;
    for (const auto& [key, folder] : outDirs) folders.push_back(folder);
    std::sort(folders.begin(), folders.end());
    const bool cancelled = cancelFlag.load();
    BatchSummary s{succeeded, tagged, skipped, failed, elapsed, std::move(errors)};
    {
      // The end appears as a whole: after a normal run, whoever sees running false under this lock
      // also finds the summary and the final text. A run without outputs keeps the folders of the
      // earlier one.
      std::unique_lock lock(mu);
      running = false;
      done = succeeded + skipped + failed;
      if (!folders.empty()) lastOutputDirs = folders;
      summary = std::move(s);
      statusText = BatchFinalText(cancelled, succeeded, n, tagged, failed);
    }
    // Outside the lock, so a slow opener does not block readers of the state; running is already
    // false, and a new start waits in join until this ends.
    if (openWhenDone && !cancelled && !folders.empty()) {
      (void)(folderOpener ? folderOpener(folders.front()) : OpenDirectoryInOS(folders.front()));
    }
  } catch (const std::exception& e) {
    std::unique_lock lock(mu);
    running = false;
    statusText = std::string(kErrInternalBatch) + e.what();
  }
}

}  // namespace studio
