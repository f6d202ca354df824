// Deleting photos of the Master folder or of a catalogue folder.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "engine/files.h"
#include "session/app_state.h"
#include "viewer/file_transfer.h"

namespace session {
namespace {

constexpr const char* kErrNoneSelected = "Nessuna foto selezionata.";
constexpr const char* kErrMasterInvalid = "Cartella Master non valida.";
constexpr const char* kErrCatalogueInvalid = "Cartella Catalogo non valida.";

base::Json Failure(const char* error) {
  return base::Json{{"error", error}, {"ok", false}};
}

base::Json Deleted(int count, std::string message) {
  return base::Json{{"deleted", count}, {"message", std::move(message)}, {"ok", true}};
}

bool Lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

AppState::DeleteOutcome AppState::deleteFilesInDir(const std::string& baseDir,
                                                   std::span<const std::string> relPaths) {
  DeleteOutcome out;
  if (base::IsBlank(baseDir) || !engine::dirExists(baseDir)) return out;
  out.valid = true;
  viewer::SiblingPhotos siblings;
  std::vector<std::string> forgotten;
  for (const std::string& rel : relPaths) {
    // Only photos: a request can never remove a settings file or a document of the folder.
    if (!engine::IsSupportedPhotoExt(base::Extension(rel))) continue;
    const auto entry = viewer::ResolveFolderEntry(baseDir, rel);
    if (!entry || !engine::IsSupportedPhotoExt(base::Extension(entry->entryPath))) continue;
    struct stat st {};
    if (::stat(entry->targetPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;

    // A tag or export of this photo finishes first; one that waits finds it gone.
    std::lock_guard photoLock(photoWriteLock(rel));
    // The entry itself: for a link, the link and never the photo it leads to.
    if (::unlink(entry->entryPath.c_str()) == 0) ++out.deleted;
    // A photo that could not be removed keeps its tag and its marks.
    if (Lexists(entry->entryPath)) continue;
    if (!siblings.OtherPhotoWithStem(entry->entryPath)) {
      const std::string stem = viewer::PathStem(entry->entryPath);
      for (const char* ext : {".xmp", ".XMP"}) {
        const std::string sidecar = stem + ext;
        struct stat sst {};
        if (::lstat(sidecar.c_str(), &sst) == 0 && !S_ISDIR(sst.st_mode)) {
          (void)::unlink(sidecar.c_str());
        }
      }
    }
    ClearPhotoCache(baseDir, rel);
    forgotten.push_back(rel);
  }
  if (viewer && !forgotten.empty()) viewer->RemoveMarks(baseDir, forgotten);
  return out;
}

void AppState::ScanAfterRemoval(std::span<const std::string> relPaths) {
  std::vector<std::string> folders;
  bool known = true;
  {
    std::shared_lock lock(mu);
    const std::unordered_set<std::string> listed(immagini.begin(), immagini.end());
    for (const std::string& rel : relPaths) {
      // A path written otherwise than the list writes it: the whole tree is walked, still
      // reading only what changed.
      known = known && listed.count(rel) > 0;
      const size_t slash = rel.rfind('/');
      std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
        folders.push_back(std::move(folder));
      }
    }
  }
  ScanAndUpdate(false, known ? &folders : nullptr);
}

base::Json AppState::DeletePhotos(std::span<const std::string> relPaths) {
  if (relPaths.empty()) return Failure(kErrNoneSelected);
  std::string master;
  {
    std::shared_lock lock(mu);
    master = config.cartellaRemote;
  }
  const DeleteOutcome done = deleteFilesInDir(master, relPaths);
  if (!done.valid) return Failure(kErrMasterInvalid);
  ScanAfterRemoval(relPaths);
  return Deleted(done.deleted,
                 "Eliminati " + std::to_string(done.deleted) + " scatti dalla cartella Master.");
}

base::Json AppState::DeleteViewerPhotos(std::string_view folder,
                                        std::span<const std::string> relPaths) {
  if (relPaths.empty()) return Failure(kErrNoneSelected);
  std::string baseDir = base::Trim(folder);
  if (baseDir.empty()) {
    std::shared_lock lock(mu);
    baseDir = config.cartellaRemote;
  }
  const DeleteOutcome done = deleteFilesInDir(baseDir, relPaths);
  if (!done.valid) return Failure(kErrCatalogueInvalid);
  std::string master;
  {
    std::shared_lock lock(mu);
    master = config.cartellaRemote;
  }
  if (engine::sameNormDir(baseDir, master)) ScanAfterRemoval(relPaths);
  return Deleted(done.deleted,
                 "Eliminate " + std::to_string(done.deleted) + " foto dal Catalogo.");
}

}  // namespace session
