// Copying and moving catalogue photos into another folder with their sidecars and marks.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "base/file_version.h"
#include "base/paths.h"
#include "base/rename.h"
#include "base/text.h"
#include "base/unicode.h"
#include "engine/files.h"
#include "engine/tag_store.h"
#include "viewer/file_transfer.h"
#include "viewer/store.h"

namespace viewer {


namespace {

constexpr int kMaxNameNumber = 9999;

bool Lexists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The names one transfer hands out in its destination. A name is free when no file, and no
// sidecar a photo of that name would read, exists there, and no other photo of this transfer
// took it (ignoring case). A stem belongs to the photo group (same folder, same stem: a RAW and
// its JPEG) that took it first, so two groups never end up sharing one sidecar.
class DestinationNames {
 public:
  explicit DestinationNames(std::string destDir) : dir_(std::move(destDir)) {}

  bool Free(const std::string& name, const std::string& group) const {
    if (used_.count(base::UnicodeLower(name)) > 0) return false;
    if (Lexists(base::JoinPath(dir_, name))) return false;
    if (Lexists(base::JoinPath(dir_, name + ".xmp")) ||
        Lexists(base::JoinPath(dir_, name + ".XMP"))) {
      return false;
    }
    const std::string stem = PathStem(name);
    auto owner = stemOwners_.find(base::UnicodeLower(stem));
    if (owner != stemOwners_.end()) return owner->second == group;
    return !Lexists(base::JoinPath(dir_, stem + ".xmp")) &&
           !Lexists(base::JoinPath(dir_, stem + ".XMP"));
  }
  // A name found taken when publishing (another program or transfer got there first).
  void Taken(const std::string& name) { used_.insert(base::UnicodeLower(name)); }
  void Use(const std::string& name, const std::string& group) {
    used_.insert(base::UnicodeLower(name));
    stemOwners_.emplace(base::UnicodeLower(PathStem(name)), group);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::set<std::string> used_;                     // lower-cased names handed out or taken
  std::map<std::string, std::string> stemOwners_;  // lower-cased stem -> photo group
};

// The candidate names of one photo, in order: the stem its group already holds (so a RAW and
// its JPEG stay a pair), its own name, then "%s_%d%s" for 2 to 9999. A sidecar has only its
// one name (`numbered` false).
class NameCandidates {
 public:
  NameCandidates(DestinationNames& names, std::string baseName, std::string group,
                 std::string groupStem, bool numbered = true)
      : names_(names),
        base_(std::move(baseName)),
        group_(std::move(group)),
        groupStem_(std::move(groupStem)),
        last_(numbered ? kMaxNameNumber : 1) {}

  // The first candidate still free, without moving past it; nullopt when none is left.
  std::optional<std::string> Next() {
    const std::string ext = base::Extension(base_);
    const std::string stem = base_.substr(0, base_.size() - ext.size());
    for (; k_ <= last_; ++k_) {
      std::string name;
      if (k_ == 0) {
        if (groupStem_.empty()) continue;
        name = groupStem_ + ext;
      } else if (k_ == 1) {
        name = base_;
      } else {
        name = stem + "_" + std::to_string(k_) + ext;
      }
      if (names_.Free(name, group_)) return name;
    }
    return std::nullopt;
  }

 private:
  DestinationNames& names_;
  const std::string base_;
  const std::string group_;
  const std::string groupStem_;
  const int last_;
  int k_ = 0;
};

// Publishes `from` under the first free candidate without replacing anything. The name, or
// nullopt with `err` set (0 when every name was taken).
std::optional<std::string> PublishNoReplace(const std::string& from, DestinationNames& names,
                                            NameCandidates& candidates, int& err) {
  err = 0;
  while (auto name = candidates.Next()) {
    const int e = base::RenameNoReplace(from, base::JoinPath(names.dir(), *name));
    if (e == 0) return name;
    if (e != EEXIST) {
      err = e;
      return std::nullopt;
    }
    names.Taken(*name);
  }
  return std::nullopt;
}

// Where one file went. A move across volumes (or of a link, whose target is never touched) is a
// copy whose source is removed only after the whole transfer is on disk.
struct Placement {
  std::optional<std::string> name;
  bool sourceGone = false;   // renamed away
  bool removeLater = false;  // copied: the source goes once the copies are synced
};

Placement CopyInto(const std::string& target, DestinationNames& names,
                   NameCandidates& candidates) {
  Placement out;
  auto tmp = CopyToTemp(target, names.dir());
  if (!tmp.ok()) return out;
  int err = 0;
  out.name = PublishNoReplace(*tmp, names, candidates, err);
  if (!out.name) ::unlink(tmp->c_str());
  return out;
}

// Places one file (photo or sidecar) in the destination. A copy goes through a temporary file;
// a move is a rename, and only where that is refused (EXDEV across volumes) a copy.
Placement PlaceFile(const FolderEntry& src, bool move, DestinationNames& names,
                    NameCandidates& candidates) {
  if (move && !src.isLink) {
    Placement out;
    int err = 0;
    out.name = PublishNoReplace(src.entryPath, names, candidates, err);
    out.sourceGone = out.name.has_value();
    if (out.name || err == 0) return out;  // moved, or every name taken
  }
  Placement out = CopyInto(src.targetPath, names, candidates);
  out.removeLater = move && out.name.has_value();
  return out;
}

// A sidecar's entry in its own folder (resolved folder, last element as found).
FolderEntry SidecarEntry(const std::string& path) {
  FolderEntry e;
  e.entryPath = path;
  e.targetPath = path;
  struct stat st {};
  e.isLink = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  return e;
}

// The copy is whole against its source: the source is still the file it was, with the size
// the copy has, and nobody opened it for writing since (a writer pausing between pieces).
bool CopyMatchesSource(const std::string& copy, const std::string& source,
                       const base::FileVersion& copied) {
  // Whole by the one rule: a source whose writers cannot be known is not copied as whole.
  const auto now = base::WholeVersion(source);
  const auto out = base::VersionOf(copy);
  return now && out && base::SameVersion(*now, copied) && out->size == copied.size;
}

bool SameFolderOnDisk(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

base::Result<TransferResult> ViewerStore::transferRelsToDir(const std::string& folderKey,
                                                            std::span<const std::string> relPaths,
                                                            std::string_view destDir,
                                                            bool moveFiles) {
  const std::string destKey = FolderKey(destDir);
  if (folderKey.empty() || destKey.empty()) return base::Error{std::string(kErrInvalidFolders)};
  // Also through a link: a transfer into its own folder would only duplicate or rename photos.
  if (engine::sameNormDir(folderKey, destKey) || SameFolderOnDisk(folderKey, destKey)) {
    return base::Error{std::string(kErrSameFolder)};
  }
  if (!base::MakeDirs(destKey)) return base::Error{std::string(kErrCreateDestination)};
  // What a killed transfer left in this folder goes before new copies are made there.
  engine::RemoveStaleTemporaries(destKey);

  DestinationNames names(destKey);
  SiblingPhotos siblings;
  std::map<std::string, std::string> groupStems;  // photo group -> stem its sidecar holds
  // Sidecars copied (not moved) because another photo of their stem stayed; checked again at
  // the end, when that photo may have been moved too. Source sidecar -> its photo's entry.
  std::map<std::string, std::string> keptSidecars;
  std::vector<Transferred> placed;
  // Sources copied across volumes, removed at the end: a photo (its index in `placed`), or a
  // sidecar that goes only when its photo went.
  struct Removal {
    std::string entry;
    std::optional<size_t> photo;
    std::string owner;
    base::FileVersion source;  // the photo as it was copied
  };
  std::vector<Removal> removals;
  std::set<std::string> leaving;
  // What a photo brought into the destination besides itself, to be taken back when its move
  // cannot be completed: its sidecar there, and where that came from when it was renamed away.
  struct SidecarPlaced {
    std::string destPath;
    std::string movedFrom;
  };
  std::map<size_t, SidecarPlaced> sidecarsPlaced;  // index in `placed` -> its sidecar

  // A photo another program is still writing is not moved: one look at all of them first.
  std::vector<std::optional<FolderEntry>> sources;
  std::vector<std::string> sourcePaths;
  for (const std::string& rel : relPaths) {
    sources.push_back(ResolveFolderEntry(folderKey, rel));
    sourcePaths.push_back(sources.back() ? sources.back()->targetPath : std::string());
  }
  // Nor copied: a copy of half a photo is no copy. One look at all of them first.
  const auto whole = base::WholeVersions(sourcePaths);
  int incomplete = 0;
  std::string incompleteError;

  for (size_t at = 0; at < relPaths.size(); ++at) {
    const std::string& rel = relPaths[at];
    const auto& src = sources[at];
    if (!src || leaving.count(src->entryPath) > 0) continue;
    struct stat st {};
    if (::stat(src->targetPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!whole[at]) {
      ++incomplete;
      if (incompleteError.empty()) {
        incompleteError = moveFiles ? std::string(kErrStillWritten) + rel
                                    : std::string(kErrNotCopied) + rel + ": " +
                                          std::string(base::NotWholeText(src->targetPath));
      }
      continue;
    }

    // The photo's sidecar, found while the photo is still in its folder. A photo whose stem
    // another photo shares reads the one the tag store gives it (a pair's stem sidecar, or one
    // of its own name), never another photo's.
    std::string sidecar = engine::FindXmpPath(src->entryPath);
    if (IsStemSidecar(src->entryPath, sidecar) && siblings.OtherPhotoWithStem(src->entryPath)) {
      sidecar = engine::PhotoSidecarPath(src->entryPath, engine::FindPhotoPair(src->entryPath));
    }

    const std::string baseName = base::BaseName(src->entryPath);
    const std::string group = PathStem(src->entryPath);
    const auto held = groupStems.find(group);
    NameCandidates candidates(names, baseName, group, held == groupStems.end() ? "" : held->second);
    const Placement photo = PlaceFile(*src, moveFiles, names, candidates);
    if (!photo.name) continue;
    // A copy is kept only when its source stayed whole while it was read.
    if (!moveFiles &&
        !CopyMatchesSource(base::JoinPath(destKey, *photo.name), src->targetPath, *whole[at])) {
      ::unlink(base::JoinPath(destKey, *photo.name).c_str());
      ++incomplete;
      if (incompleteError.empty()) {
        incompleteError = std::string(kErrNotCopied) + rel + ": " + std::string(kErrChangedWhileCopied);
      }
      continue;
    }
    names.Use(*photo.name, group);
    const std::string outStem = PathStem(*photo.name);
    placed.push_back({rel, *photo.name, moveFiles && photo.sourceGone});
    if (photo.removeLater) {
      removals.push_back({src->entryPath, placed.size() - 1, "", *whole[at]});
      leaving.insert(src->entryPath);
    }

    if (!engine::fileExists(sidecar)) continue;
    if (held != groupStems.end() && held->second == outStem) continue;  // already there
    const std::string sidecarName = outStem + ".xmp";
    // The name was checked free with the photo's; a sidecar never replaces one that appeared.
    DestinationNames sidecarNames(destKey);
    NameCandidates only(sidecarNames, sidecarName, group, "", /*numbered=*/false);
    const bool shared = IsStemSidecar(src->entryPath, sidecar) &&
                        siblings.OtherPhotoWithStem(src->entryPath);
    const bool moveSidecar = moveFiles && !shared && (photo.sourceGone || photo.removeLater);
    const Placement side = PlaceFile(SidecarEntry(sidecar), moveSidecar, sidecarNames, only);
    if (!side.name) continue;
    sidecarsPlaced[placed.size() - 1] = {base::JoinPath(destKey, *side.name),
                                         side.sourceGone ? sidecar : std::string()};
    groupStems.emplace(group, outStem);
    if (side.removeLater) removals.push_back({sidecar, std::nullopt, src->entryPath, {}});
    if (moveFiles && !moveSidecar) keptSidecars.emplace(sidecar, src->entryPath);
  }

  // One sync for every copy (one per file would wait on the disk each time); a source is
  // removed only once its copy is on disk, and no source at all when the sync failed. A move
  // is whole: a photo whose source stays (a read-only folder, a failed sync) is taken out of
  // the destination again and counts as not moved.
  std::set<size_t> undone;
  TransferResult result;
  result.failed = incomplete;
  result.error = incompleteError;
  auto undo = [&](size_t i, const std::string& reason) {
    ::unlink(base::JoinPath(destKey, placed[i].outName).c_str());
    if (auto it = sidecarsPlaced.find(i); it != sidecarsPlaced.end()) {
      // A sidecar renamed away goes back to its photo; a copy of it goes.
      const SidecarPlaced& sc = it->second;
      if (sc.movedFrom.empty()) {
        ::unlink(sc.destPath.c_str());
      } else {
        (void)base::RenameNoReplace(sc.destPath, sc.movedFrom);
      }
    }
    undone.insert(i);
    ++result.failed;
    if (result.error.empty()) {
      result.error = std::string(kErrSourceNotRemoved) + placed[i].rel + ": " + reason;
    }
  };
  if (!removals.empty()) {
    const bool synced = SyncFileSystemOf(destKey);
    for (const Removal& r : removals) {
      if (r.photo) {
        if (!synced) {
          undo(*r.photo, std::strerror(EIO));
        } else if (!CopyMatchesSource(base::JoinPath(destKey, placed[*r.photo].outName), r.entry,
                                      r.source)) {
          undo(*r.photo, std::string(kErrChangedWhileCopied));
        } else if (::unlink(r.entry.c_str()) == 0) {
          placed[*r.photo].sourceGone = true;
        } else {
          undo(*r.photo, std::strerror(errno));
        }
      } else if (synced && !Lexists(r.owner)) {
        ::unlink(r.entry.c_str());
      }
    }
  }

  // A kept sidecar leaves with the last photo of its stem.
  for (const auto& [sidecar, photoEntry] : keptSidecars) {
    if (Lexists(photoEntry) || siblings.OtherPhotoWithStem(photoEntry)) continue;
    ::unlink(sidecar.c_str());
  }

  std::vector<Transferred> done;
  for (size_t i = 0; i < placed.size(); ++i) {
    if (undone.count(i) == 0) done.push_back(std::move(placed[i]));
  }
  result.count = static_cast<int>(done.size());
  for (const auto& p : done) result.files.push_back(p.rel);
  if (!done.empty()) followTransfers(folderKey, destKey, done);
  return result;
}

base::Result<TransferResult> ViewerStore::TransferSelected(std::string_view folder,
                                                           std::span<const std::string> relPaths,
                                                           std::string_view destDir,
                                                           bool moveFiles) {
  return transferRelsToDir(FolderKey(folder), relPaths, destDir, moveFiles);
}

base::Result<int> ViewerStore::ExportFavorites(std::string_view folder, std::string_view destDir) {
  const std::string key = FolderKey(folder);
  if (key.empty() || base::IsBlank(destDir)) return base::Error{std::string(kErrInvalidFolders)};
  std::vector<std::string> rels;
  {
    std::shared_lock lock(mu_);
    std::set<std::string> favs;
    if (auto it = favoritesMap_.find(key); it != favoritesMap_.end()) {
      favs.insert(it->second.begin(), it->second.end());
    }
    if (auto it = marksMap_.find(key); it != marksMap_.end()) {
      for (const auto& [rel, rec] : it->second) {
        if (rec.favorite) favs.insert(rel);
      }
    }
    rels.assign(favs.begin(), favs.end());
  }
  auto done = transferRelsToDir(key, rels, destDir, /*moveFiles=*/false);
  if (!done.ok()) return base::Error{done.error()};
  return done->count;
}

}  // namespace viewer
