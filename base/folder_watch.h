#pragma once
// Folders watched with inotify: what happened in them since the last look, read without
// blocking. The caller decides which folders to watch and what an event means.

#include <cstdint>
#include <string>
#include <vector>

namespace base {

class FolderWatch {
 public:
  struct Event {
    int watch = -1;     // the watch of the folder it happened in (see Add); -1 for an overflow
    std::string name;   // the entry's name; empty when it is the watched folder itself
    bool isDir = false;  // the entry is a folder
    bool self = false;   // the watched folder itself was removed, moved or unmounted
    bool movedIn = false;  // the entry arrived by a rename (whole, as savers publish files)
    bool written = false;  // the entry was created or written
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

// A network or user-space (FUSE) file system: changes made there by other computers or by
// the file system's own program reach no watch.
bool OnNetworkFileSystem(const std::string& path);

}  // namespace base
