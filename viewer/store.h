#pragma once
// The catalogue store: marks and favourites of every folder the user has worked in, and the
// metadata cache of every photo ever scanned. The tables live in memory and in three JSON files
// of the per-user data folder; the store is the one place where marks live.
//
// Lock order: mu_ is never taken while the application state's lock is held, and no file is
// written while mu_ is held: a change takes a snapshot of its table under mu_ and writes it
// after releasing it (see PersistedFile).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "viewer/marks.h"
#include "viewer/meta_cache.h"
#include "viewer/scan_result.h"

namespace viewer {

inline constexpr std::string_view kMetaCacheFileName = "viewer_meta_cache.json";
inline constexpr std::string_view kFavoritesFileName = "favorites.json";
inline constexpr std::string_view kMarksFileName = "viewer_marks.json";

inline constexpr std::string_view kErrInvalidFolder = "cartella non valida";
inline constexpr std::string_view kErrInvalidFolders = "cartelle non valide";
inline constexpr std::string_view kErrSameFolder =
    "scegli una cartella di destinazione diversa dalla cartella sorgente";
inline constexpr std::string_view kErrCreateDestination =
    "impossibile creare la cartella di destinazione";
// Starts the reason a photo of a move stayed in its folder.
inline constexpr std::string_view kErrSourceNotRemoved = "foto non spostata, originale non rimovibile: ";
// Starts the reason a photo of a move was left alone while another program still wrote it.
inline constexpr std::string_view kErrStillWritten =
    "foto non spostata, ancora in scrittura da un altro programma: ";
// Starts the reason a photo of a copy was not copied: it is not whole (base::NotWholeText says
// why), or it changed while it was copied.
inline constexpr std::string_view kErrNotCopied = "foto non copiata: ";
// Why a moved photo's source stayed: it changed while it was copied.
inline constexpr std::string_view kErrChangedWhileCopied =
    "cambiata durante la copia, la copia \xC3\xA8 stata tolta";
// Starts the answer to a change of marks or favourites that could not be written to disk.
inline constexpr std::string_view kErrMarksNotSaved = "Segni non salvati: ";

using FavoriteSet = std::set<std::string>;                  // relative paths
using MarkTable = std::map<std::string, ViewerMarkRecord>;  // relative path -> marks

// The store's identity of a folder: trimmed and cleaned lexically, case kept, not made
// absolute. A blank text is "" (never ".", which would be the working folder).
std::string FolderKey(std::string_view folder);

// Copies of one folder's marks, for the session's photo list: a photo is favourite when it is
// in `favorites` or its record says so.
struct FolderMarks {
  FavoriteSet favorites;
  MarkTable marks;
};

// What a transfer did: the photos transferred (relative paths as sent, in order), and the
// photos of a move that stayed where they were because their source could not be removed.
struct TransferResult {
  int count = 0;
  std::vector<std::string> files;
  int failed = 0;
  std::string error;  // the first of those, with its reason
};

// One photo a transfer placed, for its marks to follow.
struct Transferred {
  std::string rel;          // as sent
  std::string outName;      // its name in the destination
  bool sourceGone = false;  // a move whose source was removed: its marks leave the folder
};

// One data file written from snapshots taken under the store's lock. Each snapshot carries a
// generation taken under that lock; a write whose generation is not newer than the last one
// written is dropped, so an older snapshot never lands after a newer one.
class PersistedFile {
 public:
  explicit PersistedFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Under the store's write lock.
  std::uint64_t nextGeneration() { return ++generation_; }
  // Outside the store's lock. On a failure the previous file stays and the error comes back
  // (the table in memory keeps the change; the next write saves it). A snapshot older than
  // one already tried is dropped as a success.
  base::Status write(std::uint64_t generation, const std::string& body);

 private:
  const std::string path_;
  std::uint64_t generation_ = 0;  // guarded by the store's mu_
  std::mutex writeMu_;            // guards written_ and the write itself (leaf)
  std::uint64_t written_ = 0;
};

class ViewerStore {
 public:
  // Loads the three files of userDataDir; missing or malformed ones give empty tables.
  explicit ViewerStore(std::string userDataDir);
  ViewerStore(const ViewerStore&) = delete;
  ViewerStore& operator=(const ViewerStore&) = delete;

  const std::string& userDataDir() const { return userDataDir_; }
  const std::string& cachePath() const { return cacheFile_.path(); }
  const std::string& favPath() const { return favFile_.path(); }
  const std::string& marksPath() const { return marksFile_.path(); }

  // The changes below keep the change in memory whatever happens to the file; `saved`, when
  // given, receives the outcome of writing it (the error names the file and the reason).

  // Adds or removes one favourite; the folder's favourites in byte order.
  std::vector<std::string> SetFavorite(std::string_view folder, const std::string& relPath,
                                       bool fav, base::Status* saved = nullptr);
  FolderMarks GetFolderMarks(std::string_view folder) const;
  // Changes the given marks of one photo; the photo's record afterwards.
  ViewerMarkRecord SetMark(std::string_view folder, const std::string& relPath,
                           const MarkChange& change, base::Status* saved = nullptr);
  // The same change for several photos (trimmed, blank ones skipped); how many were changed.
  int SetMarkBatch(std::string_view folder, std::span<const std::string> relPaths,
                   const MarkChange& change, base::Status* saved = nullptr);
  // Forgets deleted photos: marks, favourite entries and cached metadata.
  void RemoveMarks(std::string_view folder, std::span<const std::string> relPaths);

  // Copies or moves photos of the folder into destDir with their sidecars; their marks follow
  // them. A file already in destDir is never replaced: a taken name gets the next free
  // "name_N" instead, and a photo with no free name is left where it is.
  base::Result<TransferResult> TransferSelected(std::string_view folder,
                                                std::span<const std::string> relPaths,
                                                std::string_view destDir, bool moveFiles);
  // Copies every favourite photo of the folder into destDir; how many were copied.
  base::Result<int> ExportFavorites(std::string_view folder, std::string_view destDir);

  // Lists every photo below the folder with its subject and marks, reading only the files the
  // metadata cache does not know (all of them when `force`).
  base::Result<ViewerScanResult> ScanFolder(std::string_view folder, bool force);

  // The metadata cache as it stands (shared, never changed afterwards).
  MetaCacheSnapshot metaCache() const;

 private:
  struct Pending;  // snapshots taken under mu_, written after it is released
  void loadDisk();
  ViewerMarkRecord setMarkLocked(const std::string& folderKey, const std::string& relPath,
                                 const MarkChange& change);
  void snapshotCacheLocked(Pending& out);
  void snapshotFavoritesLocked(Pending& out);
  void snapshotMarksLocked(Pending& out);
  base::Status writePending(const Pending& pending);
  void mergeCache(const MetaCacheTable& fresh);
  base::Result<TransferResult> transferRelsToDir(const std::string& folderKey,
                                                 std::span<const std::string> relPaths,
                                                 std::string_view destDir, bool moveFiles);
  void followTransfers(const std::string& folderKey, const std::string& destKey,
                       const std::vector<Transferred>& placed);

  const std::string userDataDir_;
  PersistedFile cacheFile_;
  PersistedFile favFile_;
  PersistedFile marksFile_;

  mutable std::shared_mutex mu_;  // guards the three tables below and the files' generations
  MetaCacheSnapshot metaCache_;   // cache key -> record
  std::map<std::string, FavoriteSet> favoritesMap_;  // folder key -> favourites
  std::map<std::string, MarkTable> marksMap_;        // folder key -> marks
};

std::unique_ptr<ViewerStore> NewViewerStore(const std::string& userDataDir);

}  // namespace viewer
