#pragma once
// When the scan loop must walk the Master folder tree. A walk stats every photo, which a session
// of 20,000 photos cannot afford several times a second for nothing; inotify watches the folders
// the scan enters and the two export folders instead, so a tick walks only after something the
// scan lists may have changed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/file_id.h"
#include "base/folder_watch.h"

namespace session {

// The settings a walk's result depends on besides the files.
struct ScanFolders {
  std::string master;   // "cartella_remote"
  std::string folder2000;   // "cartella_2000"
  std::string folderProofs;  // "cartella_provini"
  bool descending = true;
  bool operator==(const ScanFolders&) const = default;
};

class MasterWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A full walk at least this often where a watched folder lies on a network or FUSE file
  // system (changes made by other computers reach no watch), and on local disks for what a
  // watch cannot tell (a parent folder renamed, a lost watch).
  static constexpr auto kSafetyWalk = std::chrono::seconds(30);
  static constexpr auto kLocalSafetyWalk = std::chrono::minutes(5);

  // `log` receives the one line that says the folders cannot all be watched; `maxWatches`
  // (tests) stands for the system's watch limit.
  explicit MasterWatch(std::function<void(const std::string&)> log = {}, int maxWatches = -1);
  ~MasterWatch();

  struct Plan {
    bool due = false;  // a walk is needed now
    bool full = true;  // of the whole tree; else of `folders` alone
    // Relative to the Master folder ("" for itself); their sub-folders are not walked. Empty
    // when only the export folders changed (the marks are looked up again).
    std::vector<std::string> folders;
    // Photos (relative paths) that arrived by a rename and were not written since: whole.
    std::vector<std::string> arrivedWhole;
  };
  // Whether and what to walk now: the folders where a change that can alter the scan's result
  // was seen since the last walk; the whole tree when the kernel dropped events, folders came
  // or went, the settings' folders changed or now lead elsewhere (a link retargeted, a parent
  // renamed, an unmount), or the safety walk is due. Where a folder cannot be watched, the
  // safety walk comes at the network rhythm. What is due stays due until Walked.
  Plan Due(const ScanFolders& folders, Clock::time_point now);
  // The walk `plan` asked for (Due's last answer) has ended.
  void Walked(const Plan& plan, Clock::time_point now);
  // These folders are due again at the next tick (a photo in them was still being written).
  void WalkAgain(const std::vector<std::string>& folders);
  // A descriptor that becomes readable when the watched folders report something (a change
  // Due may still find irrelevant); -1 when nothing is watched.
  int EventFd() const;

 private:
  struct TreeDir {
    std::string abs;
    std::string rel;  // relative to the Master folder, "" for itself
  };
  void Rebuild();
  void AddTree(const std::string& abs, const std::string& rel);
  // Notes what one event asks for; false when the set of watched folders is no longer right.
  bool Note(const base::FolderWatch::Event& e);

  // The folder each configured path led to at the last build (links followed).
  bool FoldersMoved() const;
  void LogBlindOnce();

  std::function<void(const std::string&)> log_;
  int maxWatches_ = -1;
  bool blindLogged_ = false;
  std::vector<std::pair<std::string, std::optional<base::FileId>>> roots_;
  ScanFolders folders_;
  bool built_ = false;
  std::unique_ptr<base::FolderWatch> watch_;
  std::unordered_map<int, TreeDir> treeDirs_;  // watch -> a folder the scan enters
  std::unordered_set<int> exportDirs_;         // watches of the export folders
  std::vector<std::string> missing_;  // folders to watch that did not exist at the last build
  bool blind_ = false;                // some folder could not be watched
  bool network_ = false;              // some watched folder is on a network file system
  // What the next walk must cover: everything, or these folders (and the export marks).
  bool fullDue_ = true;
  bool marksDue_ = false;
  std::unordered_set<std::string> dirtyFolders_;
  std::unordered_set<std::string> movedIn_;  // see Plan::arrivedWhole
  std::optional<Clock::time_point> lastWalk_;
};

}  // namespace session
