#pragma once
// Folders watched with inotify: what happened in them since the last look, read without
// blocking. The caller decides which folders to watch and what an event means.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_id.h"

namespace base {

class FolderWatch {
 public:
  struct Event {
    int watch = -1;        // the watch of the folder it happened in (see Add); -1 for an overflow
    std::string name;      // the entry's name; empty when it is the watched folder itself
    bool isDir = false;    // the entry is a folder
    bool self = false;     // the watched folder itself was removed, moved or unmounted
    bool movedIn = false;  // the entry arrived by a rename (whole, as savers publish files)
    bool written = false;  // the entry was created or written
    bool closed = false;   // a writer of the entry closed it
    bool gone = false;     // the entry was removed or moved away
  };
  struct Changes {
    std::vector<Event> events;
    bool overflow = false;  // the kernel dropped events: anything may have changed
  };

  // Opens an inotify instance; Valid() is false when that fails. `maxWatches` (tests) makes Add
  // fail as the system's watch limit does once that many folders are watched; -1: no limit.
  explicit FolderWatch(int maxWatches = -1);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Valid() const { return fd_ >= 0; }
  // Readable while events are queued (for poll); -1 when not Valid.
  int Fd() const { return fd_; }
  // Watches one folder (not its sub-folders) for entries created, removed, moved, written or
  // touched. `followLink`: a link to a folder is watched as that folder. The watch's number,
  // or -1 when it cannot be watched (errno tells why). The same folder twice gives one number.
  int Add(const std::string& dir, bool followLink);
  // Every event queued since the last call; returns at once.
  Changes Drain();

 private:
  int fd_ = -1;
  int maxWatches_ = -1;
  int added_ = 0;
};

// Who is writing the files of local folders, as inotify sees it: every writer on a local disk,
// whoever owns the file. Where a read lease cannot be taken (a file of another owner), a file
// modified and not closed since is being written; one the watch saw closed with nothing since
// is whole. Network and FUSE folders are never watched: writers on other computers reach no
// watch. The queue is read at every question, so the answer is what the kernel knows then.
class WriteWatch {
 public:
  enum class Seen {
    unwatched,  // the folder is not watched (network, FUSE, or no watch could be had)
    nothing,    // nothing seen of the file since its folder has been watched
    writing,    // modified (or made) and not closed since
    closed,     // closed after writing, or put in place by a rename, and nothing since
  };
  struct Look {
    Seen seen = Seen::unwatched;
    std::uint64_t events = 0;  // grows with every event about the file
  };

  // The process's own watch.
  static WriteWatch& Shared();

  // Watches `dir` (not below it) from now on when it lies on a local disk.
  void Watch(const std::string& dir);
  // What was seen of the file at `path` (its folder is watched from now on where it can be).
  Look Of(const std::string& path);

 private:
  struct Folder {
    std::unordered_map<std::string, Look> files;
  };
  void DrainLocked();
  // The watch of the folder, -1 when it cannot be watched.
  int WatchLocked(const std::string& dir, const FileId& id);

  std::mutex mu_;
  FolderWatch watch_;
  std::unordered_map<FileId, int, FileIdHash> byFolder_;
  std::unordered_map<int, Folder> folders_;
  std::unordered_map<int, FileId> folderIds_;
  std::uint64_t events_ = 0;
};

// A network or user-space (FUSE) file system: changes made there by other computers or by
// the file system's own program reach no watch.
bool OnNetworkFileSystem(const std::string& path);

}  // namespace base
