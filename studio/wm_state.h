#pragma once
// The watermark studio's state: the sources the user added, the queue of photos found in them
// with each one's race tag, the batch progress and summary, and the current proof preset.
// One per process, owned by the application state.
//
// Lock order: the application state's lock before `mu`. `mu` is never held during file work,
// tag lookups or preset file writes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/metadata_writer.h"
#include "engine/watermark.h"
#include "base/result.h"
#include "studio/preview.h"
#include "studio/wm_preset.h"

namespace studio {

// One file or folder the user added (absolute, cleaned).
struct SourceSpec {
  std::string Path;
  bool IsDir = false;
};

// One queued photo.
struct QueueItem {
  std::string SrcPath;   // absolute path of the photo
  std::string RelPath;   // "/"-separated, relative to its source folder; base name for a file
  std::string RootDir;   // the source folder, or a single file's folder
  bool FromDir = false;  // found by walking a folder source
  std::string Category;  // name of the folder holding it, case kept
  std::string Tag;       // race tag at queue time

  bool operator==(const QueueItem&) const = default;
};
// "srcPath", "relPath", "rootDir", "fromDir", "category", "tag"; empty rootDir, category and
// tag are left out.
base::Json QueueItemToJson(const QueueItem& item);

// A batch or preview request as the page sends it; absent members take zero values.
struct WatermarkJobConfig {
  std::int64_t TargetPx = 0;
  std::string ResizeMode;
  std::int64_t MaxKb = 0;
  std::string Enhancement;
  std::int64_t Vignette = 0;
  engine::WatermarkSettings Watermark{false, "", false, false, 0, 0, ""};
  engine::MetadataSettings Metadata;
  std::string OutputDir;
  bool SubfolderMode = false;
  std::string SubfolderName;
  bool PreserveTree = false;
  std::string FilenameSuffix;
  bool OnlyTagged = false;
  bool Overwrite = false;
};
// Members of the wrong JSON type count as absent.
WatermarkJobConfig WatermarkJobConfigFromJson(const base::Json& j);

struct BatchErrorItem {
  std::string FilePath;  // base name of the failed photo
  std::string Message;
};

struct BatchSummary {
  std::int64_t Succeeded = 0;
  std::int64_t TaggedCount = 0;
  std::int64_t Skipped = 0;
  std::int64_t Failed = 0;
  double ElapsedSec = 0;
  std::vector<BatchErrorItem> Errors;
};

inline constexpr std::string_view kStudioVersion = "1.0.0";
inline constexpr std::string_view kStatusQueueCleared = "Coda svuotata.";
// The initial status text with the version filled in.
std::string InitialStudioStatusText();

// Folder names (lower case) the studio's folder walks leave out.
inline constexpr std::string_view kSkipWatermarkFolderNames[] = {
    ".torchnadgirth_cache", "provini_600px", "provini_500px", "provini_800px", "provini_sito",
    "provini", "esportati_provini", "esportati_2000px", "jpeg_2000px", "foto_2000",
    "ljadapter", "profiles", "runtime"};
bool isSkippedWatermarkSubdir(std::string_view dirName);

// The queue's status line for n photos in the given number of distinct categories, `tagged` of
// them with a race tag.
std::string QueueStatusText(std::size_t n, std::size_t categories, std::size_t tagged);

// The preset a job describes: its proof settings, the trimmed tag target, no description,
// normalised. Pure.
ProviniPresetConfig ToPresetFromJob(const WatermarkJobConfig& job);

struct BatchTask;  // batch.h

// Test hooks of the batch run.
struct BatchHooks {
  int workers = 0;  // 0: by the processor count
  // After a finished task's progress is published, with the done count.
  std::function<void(std::int64_t done)> afterTask;
  // When a task's photo is decoded, before its proof is rendered, with the photo's path.
  std::function<void(const std::string& srcPath)> afterDecode;
  // When a proof's temporary file is written and synced, before it gets its final name.
  std::function<void(const std::string& tempPath, const std::string& outPath)> beforePublish;
};

class WatermarkAppState {
 public:
  WatermarkAppState(std::string userDataDir, std::string resourcesDir);
  // Cancels a running batch and waits for it (its proofs are whole or not there); saves a
  // preset change that the preview's save interval held back.
  ~WatermarkAppState();
  WatermarkAppState(const WatermarkAppState&) = delete;
  WatermarkAppState& operator=(const WatermarkAppState&) = delete;

  // --- guarded by mu ---
  mutable std::shared_mutex mu;
  std::vector<SourceSpec> sources;
  std::vector<QueueItem> items;
  bool recursive = true;
  std::string customOutDir;
  bool running = false;
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::string statusText;
  std::vector<std::string> lastOutputDirs;
  std::optional<BatchSummary> summary;
  ProviniPresetConfig preset;
  // Changes whenever `sources` changes; a rescan that copied an older generation is stale and
  // publishes nothing.
  std::uint64_t sourcesGen = 0;
  // Rescans in start order; a rescan publishes only when no later-started one has.
  std::uint64_t rescanTicket = 0;
  std::uint64_t publishedTicket = 0;
  // Last autosave of the preset by the preview; the zero time until then.
  std::chrono::system_clock::time_point lastPresetSave{};
  // A preview changed the preset within the save interval and nothing has saved it since; the
  // studio saves it when it ends, so the operator's last edit survives a quit.
  bool presetUnsaved = false;

  // --- outside mu ---
  std::atomic<bool> cancelFlag{false};  // asks a running batch to stop
  std::mutex previewMu;                 // guards previewCache
  std::vector<PreviewCacheEntry> previewCache;  // most recently added first, at most 3

  // Opens the output folder at the end of a batch; OpenDirectoryInOS when empty. Set before
  // any batch starts.
  std::function<base::Status(const std::string& dir)> folderOpener;

  // Tests only: runs in RescanSources after the sources are copied, with no lock held.
  std::function<void()> rescanHook;
  // Tests only; set before a batch starts.
  BatchHooks batchHooks;

  // --- fixed at creation ---
  const std::string userDataDir;
  const std::string resourcesDir;

  bool IsRunning() const;
  void CancelBatch();
  // A copy of the current preset (read lock).
  ProviniPresetConfig Preset() const;
  // The job's preset becomes the current one and is saved to the shared file (its error is
  // ignored: the in-memory preset keeps the new values).
  ProviniPresetConfig SavePresetFromJob(const WatermarkJobConfig& job);
  // Adds sources (duplicates by identity ignored, missing paths skipped) and rebuilds the queue.
  std::vector<QueueItem> AddPaths(const std::vector<std::string>& paths, bool recursive,
                                  std::string_view customOutDir, bool replaceExisting);
  void ClearQueue();
  // Rebuilds the queue from the sources with no lock held during the walk; returns the queue
  // now published (a stale rescan returns the newer one).
  std::vector<QueueItem> RescanSources(bool recursive, std::string_view customOutDir);

  // Saves the job's preset, checks the request, fixes every output path and starts the run in
  // the studio's own thread; returns the reply object at once: {"ok": true, "total": n} or
  // {"ok": false, "error": text}.
  base::Json StartBatchExport(const WatermarkJobConfig& job, bool openWhenDone);
  // Blocks until the batch started last has ended (tests, shut-down).
  void WaitForBatch();

  // The preview reply of queue entry `index` with the job's settings (the demo picture for an
  // index outside the queue); the preset becomes the current one and is saved at most once
  // per 1.2 s. Keys in ascending order.
  base::Json RenderPreview(std::int64_t index, const WatermarkJobConfig& job);
  // Blocks until the preview's last preset save has ended (tests, shut-down).
  void WaitForPresetSave();
  // A decoded photo through the 3-entry cache (same path, modification time and size, decoded
  // for at least minPx).
  base::Result<std::shared_ptr<const engine::LoadedPhoto>> loadPreviewCached(
      const std::string& srcPath, std::int64_t minPx);

  // "ok", "running", "total", "done", "statusText", "lastOutputDirs", "summary" (keys in
  // ascending order; empty lists and no summary are null).
  base::Json BuildProgressJSON() const;
  // The progress record plus "version", "items", "taggedCount", "categoriesCount",
  // "recursive", "customOutDir" and "preset".
  base::Json BuildStateJSON() const;

 private:
  void runBatch(std::vector<BatchTask> tasks, WatermarkJobConfig job,
                ProviniPresetConfig preset, std::vector<QueueItem> allQueued, bool openWhenDone);

  std::mutex threadsMu;      // guards batchThread, autosaveThread
  std::thread batchThread;   // the run of the last batch
  std::thread autosaveThread;  // the preview's last preset save
};

std::unique_ptr<WatermarkAppState> NewWatermarkAppState(const std::string& userDataDir,
                                                        const std::string& resourcesDir);

}  // namespace studio
