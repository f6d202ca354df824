#pragma once
// Folders watched with inotify: what happened in them since the last look, read without
// blocking. The caller decides which folders to watch and what an event means.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/file_id.h"
#include "base/file_version.h"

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
    bool opened = false;   // the entry was opened, for reading or writing (only when asked for)
    bool closedRead = false;  // a reader of the entry closed it (only when asked for)
  };
  struct Changes {
    std::vector<Event> events;
    bool overflow = false;  // the kernel dropped events: anything may have changed
  };

  // Opens an inotify instance; Valid() is false when that fails. `maxWatches` (tests) makes Add
  // fail as the system's watch limit does once that many folders are watched; -1: no limit.
  // `opens`: opens and read-only closes are reported too (a mapping writes with no event of its
  // own: its open is all there is to see).
  explicit FolderWatch(int maxWatches = -1, bool opens = false);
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
  // Tests: Add fails once `max` folders are watched (-1: no limit).
  void LimitWatchesForTesting(int max) { maxWatches_ = max; }

 private:
  int fd_ = -1;
  int maxWatches_ = -1;
  int added_ = 0;
  bool opens_ = false;
};

// Who is writing the files of local folders, as inotify sees it: every writer on a local disk,
// whoever owns the file. Where a read lease cannot be taken (a file of another owner), a file
// modified and not closed since is being written; one the watch saw closed with nothing since,
// and that no program holds open, is whole. What the watch has not seen is not known: a file
// seen first with nothing since (its writer may have paused before the watch began), a folder
// no watch could be had for, a file held open by a program Korvane cannot look into (a shared
// mapping writes with no event: its open is the only sign). Network and FUSE folders are never
// watched: writers on other computers reach no watch.
// A thread of its own reads the queue as events come, so a flood of writes (ours included) does
// not overflow it; when the kernel still drops events, a fresh look keeps each file seen closed
// that is still exactly as it was then, and forgets the rest.
class WriteWatch {
 public:
  enum class Seen {
    unwatched,  // the folder lies where no watch sees its writers (network, FUSE)
    noWatch,    // a local folder no watch could be had for (the account's limit): asked again
    nothing,    // nothing seen of the file since its folder has been watched
    writing,    // modified (or made) and not closed since
    held,       // seen closed, but a program Korvane cannot look into has it open since
    closed,     // closed after writing, or put in place by a rename, nothing since, not held open
  };
  struct Look {
    Seen seen = Seen::unwatched;
    std::uint64_t events = 0;  // grows with every write, close or rename about the file
  };

  // The process's own watch.
  static WriteWatch& Shared();
  // A watch of its own (tests); its reader ends with it.
  WriteWatch();
  ~WriteWatch();
  WriteWatch(const WriteWatch&) = delete;
  WriteWatch& operator=(const WriteWatch&) = delete;

  // Watches `dir` (not below it) from now on when it lies on a local disk.
  void Watch(const std::string& dir);
  // What was seen of the file at `path` (its folder is watched from now on where it can be).
  Look Of(const std::string& path);
  // Reads the queue now. Asked before a file is opened to be judged: the kernel merges an open
  // with the one queued just before it, and another program's open must not merge with ours.
  void ReadNow();

  // Tests: at most `max` folders watched (-1: no limit), as when the account's watches are used
  // up; and the queue left unread (true) so that the kernel overflows it.
  void LimitWatchesForTesting(int max);
  void PauseReadingForTesting(bool pause);

 private:
  struct File {
    Look look;
    int opens = 0;                // opens seen minus closes seen
    std::uint64_t openings = 0;   // grows with every open or close seen
    std::optional<FileVersion> closedAs;  // the file when it was seen closed
  };
  struct Folder {
    std::string path;
    std::unordered_map<std::string, File> files;
  };
  void DrainLocked();
  // After lost events: keeps what is still known (see the class comment).
  void FreshLookLocked();
  // The watch of the folder, -1 when it cannot be watched.
  int WatchLocked(const std::string& dir, const FileId& id);
  // Whether every open of the file the watch counts is one of this process's own.
  bool OpensAreOursLocked(int wd, const std::string& name, const FileId& id);
  void ReadLoop();

  std::mutex mu_;  // guards everything below
  FolderWatch watch_;
  std::unordered_map<FileId, int, FileIdHash> byFolder_;
  std::unordered_map<int, Folder> folders_;
  std::unordered_map<int, FileId> folderIds_;
  std::uint64_t events_ = 0;
  std::atomic<bool> paused_{false};
  int stopFd_ = -1;  // readable when the reader is to end
  std::thread reader_;
};

// A network or user-space (FUSE) file system: changes made there by other computers or by
// the file system's own program reach no watch.
bool OnNetworkFileSystem(const std::string& path);

}  // namespace base
