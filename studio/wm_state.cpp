/*
 * Holds the studio's sources and rebuilds the photo queue from them. AddPaths and RescanSources
 * copy what they need under the lock, do the slow disk work without it, then take it again to
 * store the result. Since several rescans can overlap, a source generation and a start ticket
 * decide whether a finished one may still publish. The preset is loaded at construction, replaced
 * from a job, and written on destruction if a change is still unsaved.
 */
#include "studio/wm_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/files.h"
#include "studio/folder_list.h"
#include "studio/manifest_index.h"


namespace studio {
namespace {

// Carries the state of one rescan across all its sources, so a photo reached both through its
// folder and as a single file is queued once.
struct WalkAcc {
  std::unordered_set<std::string> seenFiles;
  std::set<std::string> catSet;
  std::size_t taggedCount = 0;
  std::vector<QueueItem> queue;
};

// Queues a photo once; its tag is resolved when the whole queue is known.
void queueFile(WalkAcc& acc, QueueItem item) {
  const std::string key = normManifestDirKey(item.SrcPath);
  if (!acc.seenFiles.insert(key).second) return;
  // Lower case makes folders named Gara and gara count as one category in the status text, while
  // the item keeps its own spelling.
  acc.catSet.insert(base::UnicodeLower(item.Category));
  acc.queue.push_back(std::move(item));
}

bool isFolderPhoto(std::string_view name) {
  if (engine::IsIgnoredSystemFile(name)) return false;
  const std::string ext = base::AsciiLower(base::Extension(name));
  // These formats are left out only when walking folders; a file added by itself is checked
  // against the supported extensions alone.
  if (ext == ".tif" || ext == ".tiff" || ext == ".bmp") return false;
  return engine::IsSupportedPhotoExt(ext);
}

// Depth-first, each folder's entries in name order; unreadable folders and vanished entries are
// skipped. Linked folders are not entered (a link may lead anywhere, even back up the tree).
void walkFolder(const std::string& root, const std::string& dir, const std::string& relDir,
                bool recursive, const std::string& curOut, WalkAcc& acc) {
  // The category is the folder directly holding the photo, not the source: /foto/Gara/Sabato/a.jpg
  // gets Sabato.
  const std::string category = base::BaseName(dir);
  for (const auto& [name, folder] : listFolderSorted(dir)) {
    const std::string path = base::JoinPath(dir, name);
    const std::string rel = relDir.empty() ? name : relDir + "/" + name;
    if (folder) {
      // Only subfolders are tested, never the source itself, so a folder called provini is still
      // walked when the user adds it directly.
      if (!recursive || isSkippedWatermarkSubdir(name)) continue;
      // The chosen output folder may lie inside a source; entering it would queue exported proofs
      // as new photos.
      if (!curOut.empty() && base::sameCleanedPath(path, curOut)) continue;
      walkFolder(root, path, rel, recursive, curOut, acc);
      continue;
    }
    if (!isFolderPhoto(name)) continue;
    queueFile(acc, QueueItem{path, rel, root, true, category, ""});
  }
}

}  // namespace

base::Json QueueItemToJson(const QueueItem& item) {
  base::Json j = base::Json::object();
  j["srcPath"] = item.SrcPath;
  j["relPath"] = item.RelPath;
  if (!item.RootDir.empty()) j["rootDir"] = item.RootDir;
  j["fromDir"] = item.FromDir;
  if (!item.Category.empty()) j["category"] = item.Category;
  if (!item.Tag.empty()) j["tag"] = item.Tag;
  return j;
}

// The lenient counterpart of ReadWatermarkJobConfig: a wrong type falls back to zero, empty or
// false where that one refuses the job. For example, "maxKb": "60" gives 0 here.
WatermarkJobConfig WatermarkJobConfigFromJson(const base::Json& j) {
  WatermarkJobConfig c;
  auto str = [&](std::string_view k) { return base::JsonString(base::JsonMember(j, k)).value_or(""); };
  auto num = [&](std::string_view k) { return base::JsonInt(base::JsonMember(j, k)).value_or(0); };
  auto flag = [&](std::string_view k) { return base::JsonBool(base::JsonMember(j, k)).value_or(false); };
  c.TargetPx = num("targetPx");
  c.ResizeMode = str("resizeMode");
  c.MaxKb = num("maxKb");
  c.Enhancement = str("enhancement");
  c.Vignette = num("vignette");
  c.Watermark = engine::WatermarkSettingsFromJson(base::JsonMember(j, "watermark"), c.Watermark);
  c.Metadata = engine::MetadataSettingsFromJson(base::JsonMember(j, "metadata"));
  c.OutputDir = str("outputDir");
  c.SubfolderMode = flag("subfolderMode");
  c.SubfolderName = str("subfolderName");
  c.PreserveTree = flag("preserveTree");
  c.FilenameSuffix = str("filenameSuffix");
  c.OnlyTagged = flag("onlyTagged");
  c.Overwrite = flag("overwrite");
  return c;
}

std::string InitialStudioStatusText() {
  return "Korvane Watermark v" + std::string(kStudioVersion) +
         " \xE2\x80\xA2 Pronto. Trascina foto o cartelle da Tethering.";
}

bool isSkippedWatermarkSubdir(std::string_view dirName) {
  // Lower-casing comes first because the name list and the patterns below are lower case.
  // Provini_1200px isn't in the list but is caught by its prefix.
  const std::string low = base::UnicodeLower(base::TrimView(dirName));
  if (low.empty() || low.front() == '.') return true;
  for (std::string_view n : kSkipWatermarkFolderNames) {
    if (low == n) return true;
  }
  return base::StartsWith(low, "provini_") || base::EndsWith(low, "_provini");
}

std::string QueueStatusText(std::size_t n, std::size_t categories, std::size_t tagged) {
  std::string s = std::to_string(n) + " foto pronte";
  // A single category isn't mentioned: 12 photos in one folder start with "12 foto pronte", in
  // three folders with "12 foto pronte in 3 categorie".
  if (categories >= 2) s += " in " + std::to_string(categories) + " categorie";
  if (tagged == 0) {
    s += " \xE2\x80\xA2 Pronto per esportazione provini";
  } else {
    s += " \xE2\x80\xA2 \xF0\x9F\x8F\xB7\xEF\xB8\x8F " + std::to_string(tagged) +
         " con Tag concorrente (Rudariviz Ivaz attivo)";
  }
  return s;
}

// Output and naming options are dropped. An empty job still yields a valid preset, since
// normalising turns its zeros into 600 px, long_edge and 60.
ProviniPresetConfig ToPresetFromJob(const WatermarkJobConfig& job) {
  ProviniPresetConfig p;
  p.Version = 1;
  p.TargetPx = job.TargetPx;
  p.ResizeMode = job.ResizeMode;
  p.MaxKb = job.MaxKb;
  p.Enhancement = job.Enhancement;
  p.Vignette = job.Vignette;
  p.Watermark = job.Watermark;
  p.Metadata.PreserveOriginal = job.Metadata.PreserveOriginal;
  p.Metadata.Author = job.Metadata.Author;
  p.Metadata.Copyright = job.Metadata.Copyright;
  p.Metadata.TagTarget = base::Trim(job.Metadata.TagTarget);
  p.Metadata.TagDescription.clear();
  return NormalizeProviniPreset(p);
}

// Members are initialised in declaration order, so preset reads userDataDirIn before userDataDir
// moves from it. Declaring userDataDir ahead of preset would load from a moved-from string.
WatermarkAppState::WatermarkAppState(std::string userDataDirIn, std::string resourcesDirIn)
    : statusText(InitialStudioStatusText()),
      preset(LoadSharedProviniPreset(userDataDirIn)),
      userDataDir(std::move(userDataDirIn)),
      resourcesDir(std::move(resourcesDirIn)) {}

WatermarkAppState::~WatermarkAppState() {
  // Must be set before the join below, which would otherwise wait for the batch to run to its end.
  cancelFlag.store(true);
  std::lock_guard threads(threadsMu);
  if (batchThread.joinable()) batchThread.join();
  if (autosaveThread.joinable()) autosaveThread.join();
  // Checked only after both threads have ended, so a change they made is not missed. The preset is
  // copied under mu and written after its release.
  std::optional<ProviniPresetConfig> pending;
  {
    std::unique_lock lock(mu);
    if (presetUnsaved) pending = preset;
  }
  if (pending) (void)SaveSharedProviniPreset(userDataDir, *pending);
}

std::unique_ptr<WatermarkAppState> NewWatermarkAppState(const std::string& userDataDir,
                                                        const std::string& resourcesDir) {
  return std::make_unique<WatermarkAppState>(userDataDir, resourcesDir);
}

bool WatermarkAppState::IsRunning() const {
  std::shared_lock lock(mu);
  return running;
}

// Only raises the flag and returns at once; the batch may still be running afterwards.
void WatermarkAppState::CancelBatch() {
  cancelFlag.store(true);
}

ProviniPresetConfig WatermarkAppState::Preset() const {
  std::shared_lock lock(mu);
  return preset;
}

ProviniPresetConfig WatermarkAppState::SavePresetFromJob(const WatermarkJobConfig& job) {
  const ProviniPresetConfig p = ToPresetFromJob(job);
  {
    std::unique_lock lock(mu);
    preset = p;
    // This newer preset replaces any edit still waiting to be saved, and it is written below once
    // mu is released.
    presetUnsaved = false;
  }
  (void)SaveSharedProviniPreset(userDataDir, p);
  return p;
}

std::vector<QueueItem> WatermarkAppState::AddPaths(const std::vector<std::string>& paths,
                                                   bool rec, std::string_view outDir,
                                                   bool replaceExisting) {
  // Stat outside the lock; the keys are compared under it against the sources as they are then.
  std::vector<SourceSpec> found;
  for (const std::string& raw : paths) {
    const std::string trimmed = base::Trim(raw);
    if (trimmed.empty()) continue;
    std::string abs = base::AbsPath(trimmed);
    if (abs.empty()) abs = trimmed;
    struct stat st {};
    // stat follows links, so a linked folder added by the user becomes a folder source, although
    // walks don't enter links they meet.
    if (::stat(abs.c_str(), &st) != 0) continue;
    found.push_back({abs, S_ISDIR(st.st_mode)});
  }
  {
    std::unique_lock lock(mu);
    recursive = rec;
    if (!base::IsBlank(outDir)) customOutDir = base::Trim(outDir);
    // Clearing comes before the keys are collected; otherwise a path added again would be dropped
    // as a duplicate of an entry about to go.
    if (replaceExisting) sources.clear();
    std::unordered_set<std::string> keys;
    for (const SourceSpec& s : sources) keys.insert(normManifestDirKey(s.Path));
    for (SourceSpec& s : found) {
      // Each accepted path joins the set, so repeats within the same call are dropped too.
      if (!keys.insert(normManifestDirKey(s.Path)).second) continue;
      sources.push_back(std::move(s));
    }
    // Raised even if nothing new was added; rescans already under way become stale and can't
    // overwrite the result of the one started next.
    ++sourcesGen;
  }
  return RescanSources(rec, outDir);
}

void WatermarkAppState::ClearQueue() {
  std::unique_lock lock(mu);
  sources.clear();
  items.clear();
  summary.reset();
  total = 0;
  done = 0;
  statusText = std::string(kStatusQueueCleared);
  // Without this, a rescan still walking the old sources would bring the cleared queue back.
  ++sourcesGen;
}

std::vector<QueueItem> WatermarkAppState::RescanSources(bool rec, std::string_view outDir) {
  std::vector<SourceSpec> srcs;
  std::string curOut;
  std::uint64_t gen = 0, ticket = 0;
  {
    std::unique_lock lock(mu);
    recursive = rec;
    if (!outDir.empty()) customOutDir = base::Trim(outDir);
    srcs = sources;
    curOut = customOutDir;
    gen = sourcesGen;
    // Taken under the same lock as the copied sources, so ticket and generation describe exactly
    // this snapshot.
    ticket = ++rescanTicket;
  }
  // Publishes unless a newer source list or a later-started rescan got there first.
  auto publish = [&](std::vector<QueueItem> queue, const std::string* text) {
    std::unique_lock lock(mu);
    // If rescans 1 and 2 overlap and 2 finishes first, publishedTicket is 2 and rescan 1 returns
    // the queue of 2. If 1 finishes first, it publishes and 2 replaces it later.
    if (gen != sourcesGen || ticket < publishedTicket) return items;
    publishedTicket = ticket;
    items = std::move(queue);
    // While a batch runs, the status line is left alone.
    if (text && !running) statusText = *text;
    // Returns a copy made while the lock is still held.
    return items;
  };
  if (rescanHook) rescanHook();
  // No text is passed, so the message set by ClearQueue stays visible.
  if (srcs.empty()) return publish({}, nullptr);

  std::vector<std::string> roots;
  roots.reserve(srcs.size());
  // Manifests are looked for in the folder of a single file, or in the source folder itself.
  for (const SourceSpec& s : srcs) roots.push_back(s.IsDir ? s.Path : base::DirName(s.Path));
  WalkAcc acc;
  for (const SourceSpec& s : srcs) {
    if (s.IsDir) {
      walkFolder(s.Path, s.Path, "", rec, curOut, acc);
      continue;
    }
    const std::string name = base::BaseName(s.Path);
    if (engine::IsIgnoredSystemFile(s.Path) || !engine::IsSupportedPhotoExt(base::Extension(name))) {
      continue;
    }
    const std::string folder = base::DirName(s.Path);
    queueFile(acc, QueueItem{s.Path, name, folder, false, base::BaseName(folder), ""});
  }
  // The manifests keep only the shots these photos can take their tags from.
  std::vector<std::string> paths;
  paths.reserve(acc.queue.size());
  for (const QueueItem& item : acc.queue) paths.push_back(item.SrcPath);
  EventManifestTagIndex index;
  // The filter has to be in place before ScanRoots reads the manifests.
  index.KeepOnlyShotsOf(paths);
  index.ScanRoots(roots);
  for (QueueItem& item : acc.queue) {
    item.Tag = ResolveTagForFile(&index, item.SrcPath);
    if (!item.Tag.empty()) ++acc.taggedCount;
  }
  std::sort(acc.queue.begin(), acc.queue.end(), [](const QueueItem& a, const QueueItem& b) {
    // Plain byte order, so B.jpg comes before a.jpg. Two sources can both hold a.jpg; the full
    // path then settles the order and keeps it the same on each rescan.
    if (a.RelPath != b.RelPath) return a.RelPath < b.RelPath;
    return a.SrcPath < b.SrcPath;
  });
  // Built before the queue is moved out below, as its size is needed here.
  const std::string text = QueueStatusText(acc.queue.size(), acc.catSet.size(), acc.taggedCount);
  return publish(std::move(acc.queue), &text);
}

}  // namespace studio
