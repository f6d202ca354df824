/*
 * Turns folder change events into a plan of which folders the Master scan has to walk again. Due
 * drains the events, lets Note sort them into dirty folders, arrived files and export marks, and
 * rebuilds all watches when they no longer match the folders on disk. Pending work stays recorded
 * until Walked is called with the plan, so asking Due again before that repeats it. A full walk
 * also falls due at intervals, sooner when some folder is unwatched or on a network file system.
 */
#include "session/master_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/folder_watch.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/photo_path.h"

namespace session {

namespace {

bool IsExportCopyName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const std::string ext = base::AsciiLower(base::Extension(name));
  return ext == ".jpg" || ext == ".jpeg";
}

}  // namespace

constexpr std::string_view kLogBlind =
    "Cartella Master: non tutte le cartelle possono essere sorvegliate (limite del sistema "
    "raggiunto); le foto nuove in quelle cartelle compaiono al controllo completo ogni 30 s";

MasterWatch::MasterWatch(std::function<void(const std::string&)> log, int maxWatches)
    : log_(std::move(log)), maxWatches_(maxWatches) {}
MasterWatch::~MasterWatch() = default;

void MasterWatch::AddTree(const std::string& abs, const std::string& rel) {
  // The watch is set before the folder is listed, so a sub-folder created in between raises an
  // event instead of being missed.
  const int wd = watch_->Add(abs, rel.empty());
  if (wd < 0) {
    // A folder that went away meanwhile is not listed by the walk either; anything else (the
    // system's limit of watches) leaves changes unseen.
    if (errno != ENOENT && errno != ENOTDIR) blind_ = true;
    return;
  }
  treeDirs_[wd] = {abs, rel};
  network_ = network_ || base::OnNetworkFileSystem(abs);
  // Who writes the photos here is known from now on, leases or not (base::ReadLease).
  base::WriteWatch::Shared().Watch(abs);
  const int fd = ::open(abs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  std::vector<std::string> subfolders;
  while (dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report entry types, so the entry is examined itself; a link to a
    // folder is not followed and does not count as one.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) subfolders.emplace_back(name);
  }
  // This closes fd too. It happens before the recursion, so a deep tree does not hold one open
  // descriptor per level.
  closedir(dir);
  for (const auto& name : subfolders) {
    const std::string child = base::JoinPath(abs, name);
    if (scanEntersFolder(name, child, folders_.folder2000, folders_.folderProofs)) {
      AddTree(child, rel.empty() ? name : rel + "/" + name);
    }
  }
}

void MasterWatch::Rebuild() {
  built_ = true;
  // Watch numbers belong to one FolderWatch, so the maps keyed by them are emptied along with it.
  watch_ = std::make_unique<base::FolderWatch>(maxWatches_);
  treeDirs_.clear();
  exportDirs_.clear();
  missing_.clear();
  network_ = false;
  roots_.clear();
  for (const std::string* dir : {&folders_.master, &folders_.folder2000, &folders_.folderProofs}) {
    // Identities are taken before the watches are set: a folder swapped during the rebuild then
    // differs at the next FoldersMoved check.
    if (!base::IsBlank(*dir)) roots_.emplace_back(*dir, base::FileIdOf(*dir));
  }
  blind_ = !watch_->Valid();
  if (blind_) {
    LogBlindOnce();
    return;
  }
  // A missing Master folder costs a walk nothing; the tick looks for it to appear.
  if (!folders_.master.empty()) {
    if (engine::dirExists(folders_.master)) {
      AddTree(folders_.master, "");
    } else {
      missing_.push_back(folders_.master);
    }
  }
  for (const std::string* dir : {&folders_.folder2000, &folders_.folderProofs}) {
    if (base::IsBlank(*dir)) continue;
    const int wd = watch_->Add(*dir, true);
    if (wd >= 0) {
      exportDirs_.insert(wd);
      network_ = network_ || base::OnNetworkFileSystem(*dir);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      missing_.push_back(*dir);
    } else {
      blind_ = true;
    }
  }
  if (blind_) {
    LogBlindOnce();
  } else {
    // Once everything is watched again, a later shortage is logged anew.
    blindLogged_ = false;
  }
}

void MasterWatch::LogBlindOnce() {
  if (blindLogged_) return;
  blindLogged_ = true;
  if (log_) log_(std::string(kLogBlind));
}

bool MasterWatch::FoldersMoved() const {
  for (const auto& [path, id] : roots_) {
    const auto now = base::FileIdOf(path);
    // A folder that appeared, vanished or was replaced under the same path counts as moved.
    if (now.has_value() != id.has_value() || (now && !(*now == *id))) return true;
  }
  return false;
}

// Returns false when the event calls for a rebuild, true when recording it was enough.
bool MasterWatch::Note(const base::FolderWatch::Event& e) {
  if (e.self) return false;
  if (auto tree = treeDirs_.find(e.watch); tree != treeDirs_.end()) {
    if (e.isDir) {
      // A folder the scan enters came, went or changed its rights.
      const std::string abs = base::JoinPath(tree->second.abs, e.name);
      if (scanEntersFolder(e.name, abs, folders_.folder2000, folders_.folderProofs)) return false;
    } else if (scanListsFileName(e.name) || isSidecarName(e.name)) {
      dirtyFolders_.insert(tree->second.rel);
      const std::string rel =
          tree->second.rel.empty() ? e.name : tree->second.rel + "/" + e.name;
      if (e.movedIn) {
        movedIn_.insert(rel);
      } else {
        // Only a file whose latest event is a move into the folder counts as arrived whole; one
        // moved in and then written to drops out.
        movedIn_.erase(rel);  // written, removed or moved away since
      }
    }
  }
  // Checked in addition to the tree above, since one watch number may stand in both maps when an
  // export folder is also part of the tree.
  if (exportDirs_.count(e.watch) && !e.isDir && IsExportCopyName(e.name)) marksDue_ = true;
  return true;
}

MasterWatch::Plan MasterWatch::Due(const ScanFolders& folders, Clock::time_point now) {
  // Changes an unwatched folder gets are found by the safety walk alone: it comes sooner.
  const auto safetyPause = network_ || blind_ ? MasterWatch::Clock::duration(kSafetyWalk)
                                              : MasterWatch::Clock::duration(kLocalSafetyWalk);
  const bool safetyDue = !lastWalk_ || now - *lastWalk_ >= safetyPause;
  // While some folder is unwatched, each safety walk also retries the watches, in case the limit
  // now leaves room.
  bool rebuild = !built_ || !(folders == folders_) || (blind_ && safetyDue);
  if (!rebuild) {
    for (const auto& dir : missing_) rebuild = rebuild || engine::dirExists(dir);
    // A path that now leads to another folder (or none) is watched afresh: a watch follows the
    // folder it was given, not the name.
    rebuild = rebuild || FoldersMoved();
    const base::FolderWatch::Changes changes = watch_->Drain();
    rebuild = rebuild || changes.overflow;
    // Note stands first so that it runs for every event, even when a rebuild is already decided.
    for (const auto& e : changes.events) rebuild = !Note(e) || rebuild;
  }
  if (rebuild) {
    folders_ = folders;
    Rebuild();
    fullDue_ = true;
    movedIn_.clear();
  }
  Plan plan;
  plan.full = fullDue_ || safetyDue;
  plan.due = plan.full || marksDue_ || !dirtyFolders_.empty();
  // A full plan leaves the folder list empty, as it covers them all.
  if (!plan.full) plan.folders.assign(dirtyFolders_.begin(), dirtyFolders_.end());
  plan.arrivedWhole.assign(movedIn_.begin(), movedIn_.end());
  return plan;
}

void MasterWatch::WalkAgain(const std::vector<std::string>& folders) {
  dirtyFolders_.insert(folders.begin(), folders.end());
}

// A rebuild replaces the watcher, so the descriptor has to be fetched again after Due; it is -1
// before the first build.
int MasterWatch::EventFd() const { return watch_ ? watch_->Fd() : -1; }

// This empties the dirty folders, so WalkAgain must be called after it for its folders to reach
// the next plan. Only a full walk restarts the safety interval.
void MasterWatch::Walked(const Plan& plan, Clock::time_point now) {
  fullDue_ = false;
  marksDue_ = false;
  dirtyFolders_.clear();
  for (const auto& rel : plan.arrivedWhole) movedIn_.erase(rel);
  if (plan.full) lastWalk_ = now;
}

}  // namespace session
