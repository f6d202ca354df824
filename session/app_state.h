#pragma once
// The one application state of the back end, created once at start-up and alive until the
// process ends. Every route, background loop and camera-link callback works on it.
//
// Lock order (a lock on the left may be held while taking one on its right, never the reverse):
//   sonyBgMu -> mu (read, released) -> the camera-bridge manager's lock (released) -> mu (write)
//   cfgSaveMu -> mu (read)
//   a photo write lock (photoWriteLock) -> mu; never two photo write locks at once
//   mu -> the studio state's lock
//   mu -> exportThreadsMu (a leaf)
//   the catalogue store's lock and the update checker's lock: never taken while mu is held
//   enhCacheMu, pendingThumbMu, callbacksMu, the pregen queue's lock, the heartbeat counters'
//   lock, ownOutputs' lock: leaves, nothing else is taken while one is held
//   the camera-bridge manager never holds its own lock while taking mu
// No file is read or written and no photo decoded while mu is held, except the rename of a
// captured shot. The window-shell callbacks are called with no lock of this state held.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/file_version.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/result.h"
#include "engine/photo_info.h"
#include "engine/tag_store.h"
#include "session/bridge_manager.h"
#include "session/camera_status.h"
#include "session/config.h"
#include "session/enhance_cache.h"
#include "session/excel_state.h"
#include "session/export_job_state.h"
#include "session/file_meta.h"
#include "session/logger.h"
#include "session/master_watch.h"
#include "session/own_outputs.h"
#include "session/preview_pregen.h"
#include "session/scan_worker.h"
#include "session/state_payload.h"
#include "session/update.h"
#include "studio/wm_state.h"
#include "viewer/store.h"

namespace session {

// Reads a photo's race tag, with its RAW+JPEG pair when the caller holds a listing of the
// folder (a scan), else from the path alone (the pair is looked for only when it matters). A
// reader of the path alone is taken too, for tests.
class TagReader {
 public:
  using PairFn = std::function<std::string(const std::string& absPath, const engine::PhotoPair&)>;
  using PathFn = std::function<std::string(const std::string& absPath)>;
  TagReader() = default;
  TagReader(PairFn withPair, PathFn byPath)
      : withPair_(std::move(withPair)), byPath_(std::move(byPath)) {}
  template <class F>
    requires std::is_invocable_r_v<std::string, F&, const std::string&, const engine::PhotoPair&>
  TagReader(F f)
      : withPair_(f),
        byPath_([f](const std::string& path) mutable { return f(path, engine::FindPhotoPair(path)); }) {}
  template <class F>
    requires(std::is_invocable_r_v<std::string, F&, const std::string&> &&
             !std::is_invocable_v<F&, const std::string&, const engine::PhotoPair&>)
  TagReader(F f)
      : withPair_([f](const std::string& path, const engine::PhotoPair&) mutable { return f(path); }),
        byPath_(f) {}
  explicit operator bool() const { return static_cast<bool>(withPair_); }
  std::string operator()(const std::string& absPath, const engine::PhotoPair& pair) const {
    return withPair_(absPath, pair);
  }
  std::string operator()(const std::string& absPath) const { return byPath_(absPath); }

 private:
  PairFn withPair_;
  PathFn byPath_;
};

class AppState {
 public:
  // --- guarded by mu (the state lock) ---
  mutable std::shared_mutex mu;
  AppConfig config;
  std::int64_t stateVersion = 1;  // the page's change signal; only ever incremented
  bool sonyOnline = false;
  SonyStatus sonyStatus;              // the camera link status record
  std::vector<std::string> immagini;  // relative paths of the Master folder, scan order
  std::string newestFile;             // the photo the page follows
  std::unordered_map<std::string, FileMetaInfo> fileMeta;
  std::unordered_map<std::string, std::string> tagsSalvati;  // only non-empty tags
  // Tag writes counted, and the count at each photo's last write: a scan or a lookup that read
  // a photo before a write never publishes what it read over that write.
  std::uint64_t tagWriteCount = 0;
  std::unordered_map<std::string, std::uint64_t> tagWrittenAt;
  // Photo information texts already computed, by relative path in the Master folder.
  std::unordered_map<std::string, engine::ExifUIDict> exifCache;
  // Counts the times the Master folder's photos were forgotten: information computed while it
  // changed (even back to the same path) is not stored.
  std::uint64_t masterGeneration = 0;
  // Photos put in place whole by a rename (our camera link's shots, our own tag writes, a file
  // the folder watch saw renamed in and not written since; relative path -> the file as
  // renamed): where the file system gives no leases, the scan takes them at once instead of
  // looking twice.
  std::unordered_map<std::string, base::FileVersion> arrivedWhole;
  // Folders (relative, "" for the Master folder) where the last scan left out a photo still
  // being written; the scan loop walks them again.
  std::vector<std::string> unsettledFolders;
  std::unordered_map<std::string, bool> foto2000Salvate;
  std::unordered_map<std::string, bool> fotoProvSalvate;
  ExportJobState job2000;
  ExportJobState jobProvini;
  ExportJobState wmBatchJob;
  // The competitor list, read under mu. Every change goes through editExcelDataLocked, which
  // moves excelVersion: a state asked for with the current version leaves the list out.
  const ExcelStateData& excelData() const { return excelData_; }
  // The list for writing; the caller holds mu for writing.
  ExcelStateData& editExcelDataLocked() {
    ++excelVersion_;
    return excelData_;
  }
  std::int64_t excelVersion() const { return excelVersion_; }
  std::int64_t directDlTotal = 0;
  std::string directLastFile;
  std::string directLastOrigStem;
  std::int64_t directLastAssignedSeq = 0;

  // --- serialises saveConfig; taken before mu ---
  std::mutex cfgSaveMu;
  // --- serialises camera status refreshes; first in the lock order ---
  std::mutex sonyBgMu;
  // --- one Master folder scan at a time; taken before mu, never while holding it ---
  std::mutex scanMu;
  // Which files of the export folders are ours, remembered from scan to scan (own leaf lock).
  OwnOutputCache ownOutputs;
  // --- a photo's tag write with the update of its exported copies, the write of one of those
  // copies and the photo's deletion never interleave: each holds the lock of the photo's name
  // (photoWriteLock). Taken before mu. ---
  std::array<std::mutex, 64> photoWriteMu;
  std::mutex& photoWriteLock(std::string_view relPath);

  // --- set during construction, read-only afterwards ---
  // The camera-bridge supervisor (always present) and the update checker.
  std::unique_ptr<CameraBridgeManager> sonyDirect;
  std::unique_ptr<UpdateChecker> updater;
  // The catalogue store: marks, favourites and the metadata cache of scanned folders.
  std::unique_ptr<viewer::ViewerStore> viewer;
  // The watermark studio: its queue, batch and the current proof preset.
  std::unique_ptr<studio::WatermarkAppState> wmApp;
  // Runs the rescans of RequestScan on its own thread (started by the first request).
  std::unique_ptr<ScanWorker> scanWorker;
  std::string userDataDir;
  std::string resourcesDir;
  std::string configPath;
  base::UserEnv env;  // where the home and Desktop folders come from

  // Settings file.
  void loadConfig();
  // Writes the settings atomically. A failure keeps the settings in memory (the next save tries
  // again), is logged, and comes back for the route to answer. Must not be called with mu held.
  base::Status saveConfig();
  // Removes our temporaries that a killed run left in the folders we write (start-up).
  void removeStaleTemporaries();
  // Defaults, keeping the three folders and the list path. The new settings apply whether or
  // not they could be saved; `saved` says which.
  struct SettingsReset {
    AppConfig config;
    base::Status saved;
  };
  SettingsReset ResetSettings();

  // Increments stateVersion under mu (write); for callers that hold no lock.
  void bumpStateVersion();
  // A tag written into (empty: cleared from) a photo's file; the caller holds mu for writing.
  void RecordTagWriteLocked(const std::string& relPath, const std::string& tag);
  // Whether a tag was written into the photo after tagWriteCount was `readAt`; caller holds mu.
  bool TagWrittenSinceLocked(const std::string& relPath, std::uint64_t readAt) const;

  // One scan of the Master folder; true when something the page shows changed. Scans run one
  // at a time, so a publish never re-lists a photo that a newer scan removed. With
  // `onlyFolders` (relative folders, "" for the Master folder itself) only the photos directly
  // in those folders are read again and every other photo keeps its record.
  bool ScanAndUpdate(bool forceRescan, const std::vector<std::string>* onlyFolders = nullptr);
  // One scan unless another one runs (then nullopt); whether something the page shows changed.
  std::optional<bool> TryScanAndUpdate(const std::vector<std::string>* onlyFolders = nullptr);
  // The scan loop's tick: a scan when `watch` says the tree needs a walk; true when one ran.
  bool ScanTick(MasterWatch& watch, MasterWatch::Clock::time_point now);
  // Photos of `master` (relative paths) put in place whole by a rename: the scan lists them at
  // once (see arrivedWhole).
  void NoteArrivedWhole(const std::string& master, const std::vector<std::string>& rels);
  // Asks the scan worker for a rescan without force and returns at once; requests made while a
  // scan runs merge into one more scan.
  void RequestScan();
  // Returns once every rescan asked for before the call has run.
  void WaitForRequestedScans();
  // Reads a photo's race tag (its metadata or sidecar); replaceable in tests.
  TagReader readTag;
  // Hand-off of new arrivals (at most 500, list order) to the background cache generation.
  void queueThumbPregen(const std::string& masterDir, const std::vector<std::string>& arrivals);

  // Preview caches; none of them takes mu.
  // The path of a usable thumbnail ("thumb") or preview file of a photo of baseDir, built first
  // when needed; nullopt when the photo cannot be reached or decoded.
  std::optional<std::string> GenerateCachedImage(std::string_view baseDir,
                                                 std::string_view relPath,
                                                 std::string_view kind) const;
  // The enhanced stage preview (or small watermarked proof) of a photo, from the 32-entry cache
  // or made from its cached preview; null when the photo cannot be reached or rendered.
  EnhancePreviewPtr GetEnhancePreview(const std::string& masterDir, const std::string& relPath,
                                      std::string_view preset, bool includeWatermark,
                                      std::string_view watermarkText);
  // Forgets a deleted photo's enhanced previews and deletes its cache files.
  void ClearPhotoCache(const std::string& masterDir, const std::string& relPath);
  EnhancePreviewCache enhCache;
  // The heartbeat's counters (read under mu; its own lock is a leaf).
  PhotoCountsMemo photoCounts;
  // Set during construction; its workers start with the first arrivals.
  std::unique_ptr<PreviewPregen> thumbPregen;
  // One refresh of the camera status; may start camera-bridge.
  void UpdateSonyStatusBackground();
  // The supervisor, the camera status loop and the folder scan loop, until stop.
  void StartBackgroundWatchers(std::stop_token stop);
  // The update checker's one background check.
  void StartUpdateCheck();
  // Re-applies the camera link setting and store mode to camera-bridge.
  void SyncCameraBridgeWithConfig();
  // Ends camera-bridge: "quit", closed input, kill after 600 ms (in its own task).
  void StopCameraBridge();

  // Photo deletion, for good (no trash), with sidecars, cached images and marks.
  struct DeleteOutcome {
    int deleted = 0;     // photos removed
    bool valid = false;  // the base folder exists
  };
  // The shared worker: removes the photos (photo types only; a link is removed, never its
  // target) of baseDir. Sidecars a remaining photo still reads are kept.
  DeleteOutcome deleteFilesInDir(const std::string& baseDir,
                                 std::span<const std::string> relPaths);
  // After photos of the Master folder (relative paths) were deleted or moved away: a scan
  // without force of the folders that listed them, reading only what changed.
  void ScanAfterRemoval(std::span<const std::string> relPaths);
  // Deletes in the Master folder and rescans it; the reply object for the route.
  base::Json DeletePhotos(std::span<const std::string> relPaths);
  // Deletes in a catalogue folder (blank: the Master folder); the reply object for the route.
  base::Json DeleteViewerPhotos(std::string_view folder, std::span<const std::string> relPaths);

  // Sessions and capture booking.
  // Creates parent/name with "Master", "Provini" and "Selezionate" and switches to it; the
  // reply object for the route.
  base::Json CreateSession(const std::string& parentDir, const std::string& sessionName);
  // Makes dirPath the Master folder, then saves, re-syncs camera-bridge and rescans.
  base::Status SetRemoteFolder(const std::string& dirPath);
  // A new Master folder: the old folder's photos are forgotten (exifCache, fileMeta, tagsSalvati,
  // newestFile) and stateVersion incremented. The caller holds mu for writing.
  void ForgetMasterPhotosLocked();
  // Export job records that are not running go back to their never-run state.
  void ResetIdleExportJobsLocked(double now);
  // Books one shot camera-bridge saved into the Master folder: counts it and renames it by the
  // capture naming pattern (the one file operation done under mu).
  void RecordDirectDownload(const std::string& fileName);
  // The clock of the naming tokens and default session names; replaceable in tests.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };

  // The window shell's callbacks: installed once after the loops start; absent ones are skipped
  // and present ones are called with no lock of this state held.
  struct Callbacks {
    std::function<void()> onStateExternal;
    std::function<void(const SonyStatus& status)> onDownloadProgress;
    std::function<void()> onShutdownReq;
  };
  void installCallbacks(Callbacks callbacks);
  Callbacks callbacks() const;

 private:
  friend std::unique_ptr<AppState> NewAppState(const std::string&, const std::string&,
                                               base::UserEnv);
  void ensureMasterFolder();

  mutable std::mutex callbacksMu_;  // guards callbacks_ (leaf)
  Callbacks callbacks_;

  // Guarded by mu. The version starts from the clock, so a version a page kept from an
  // earlier run of the program never matches this run's list.
  ExcelStateData excelData_;
  std::int64_t excelVersion_ = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();

 public:
  // --- the camera status and scan loops (StartBackgroundWatchers) ---
  std::mutex watchersMu;  // guards watcherLoops
  std::vector<std::jthread> watcherLoops;
  // --- the export jobs' threads (StartExportJob); joined at the latest by the destructor ---
  struct ExportThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set when the job has published its end
  };
  std::mutex exportThreadsMu;  // guards exportThreads; taken with mu held, takes nothing itself
  std::vector<ExportThread> exportThreads;

  // Background tasks end before the state they work on.
  ~AppState();
};

inline constexpr const char* kDefaultMasterFolderName = "Scatti_Tethering";

// Builds the state: defaults, the camera probe, the owned parts, the settings file, and a Master
// folder (the configured one, created when missing, else "Scatti_Tethering" on the Desktop).
// Never fails; nothing runs in the background yet.
std::unique_ptr<AppState> NewAppState(const std::string& userDataDir,
                                      const std::string& resourcesDir,
                                      base::UserEnv env = base::SystemUserEnv());

}  // namespace session
