#include "base/folder_watch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace base {

namespace {

constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr std::uint32_t kOpenEvents = IN_OPEN | IN_CLOSE_NOWRITE;

}  // namespace

FolderWatch::FolderWatch(int maxWatches, bool opens)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxWatches_(maxWatches), opens_(opens) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderWatch::Add(const std::string& dir, bool followLink) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  std::uint32_t mask = kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (opens_) mask |= kOpenEvents;
  if (!followLink) mask |= IN_DONT_FOLLOW;
  if (maxWatches_ >= 0 && added_ >= maxWatches_) {
    errno = ENOSPC;
    return -1;
  }
  const int wd = inotify_add_watch(fd_, dir.c_str(), mask);
  if (wd >= 0) ++added_;
  return wd;
}

FolderWatch::Changes FolderWatch::Drain() {
  Changes out;
  if (fd_ < 0) return out;
  alignas(inotify_event) char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: the queue is empty
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof(inotify_event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + ev.len);
      if (ev.mask & IN_Q_OVERFLOW) {
        out.overflow = true;
        continue;
      }
      Event e;
      e.watch = ev.wd;
      if (ev.len > 0) e.name.assign(name, strnlen(name, ev.len));
      e.isDir = (ev.mask & IN_ISDIR) != 0;
      e.self = (ev.mask & kSelfEvents) != 0;
      e.movedIn = (ev.mask & IN_MOVED_TO) != 0;
      e.written = (ev.mask & (IN_CREATE | IN_MODIFY)) != 0;
      e.closed = (ev.mask & IN_CLOSE_WRITE) != 0;
      e.gone = (ev.mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
      e.opened = (ev.mask & IN_OPEN) != 0;
      e.closedRead = (ev.mask & IN_CLOSE_NOWRITE) != 0;
      out.events.push_back(std::move(e));
    }
  }
  return out;
}

namespace {

// How many descriptors of this process are open on the file `id`.
int OwnDescriptorsOn(const FileId& id) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return 0;
  int count = 0;
  const int self = ::dirfd(fds);
  while (const dirent* e = ::readdir(fds)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (fd == self || ::fstat(fd, &st) != 0) continue;
    if (st.st_dev == id.dev && st.st_ino == id.ino) ++count;
  }
  ::closedir(fds);
  return count;
}

std::optional<FileVersion> VersionAt(const std::string& dir, const std::string& name) {
  return VersionOf(dir + "/" + name);
}

}  // namespace

WriteWatch& WriteWatch::Shared() {
  static WriteWatch* watch = new WriteWatch();  // used until the process ends
  return *watch;
}

WriteWatch::WriteWatch() : watch_(-1, true) {
  // Read as events come, not only when asked: the kernel's queue is short, and a flood of
  // writes in a watched folder would overflow it between two questions.
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch_.Valid() && stopFd_ >= 0) reader_ = std::thread([this] { ReadLoop(); });
}

WriteWatch::~WriteWatch() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    reader_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
}

void WriteWatch::ReadLoop() {
  pollfd p[2] = {{watch_.Fd(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
  while (true) {
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents != 0) return;
    if (paused_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if ((p[0].revents & POLLIN) == 0) continue;
    std::lock_guard lock(mu_);
    DrainLocked();
  }
}

void WriteWatch::ReadNow() {
  std::lock_guard lock(mu_);
  DrainLocked();
}

void WriteWatch::LimitWatchesForTesting(int max) {
  std::lock_guard lock(mu_);
  watch_.LimitWatchesForTesting(max);
}

void WriteWatch::PauseReadingForTesting(bool pause) {
  paused_ = pause;
}

int WriteWatch::WatchLocked(const std::string& dir, const FileId& id) {
  if (const auto it = byFolder_.find(id); it != byFolder_.end()) return it->second;
  if (OnNetworkFileSystem(dir)) return -1;
  const int wd = watch_.Add(dir, true);
  if (wd < 0) return -1;
  // The same folder reached by another spelling gives the same watch.
  byFolder_[id] = wd;
  folderIds_[wd] = id;
  folders_[wd].path = dir;
  return wd;
}

void WriteWatch::Watch(const std::string& dir) {
  const auto id = FileIdOf(dir);
  if (!id) return;
  std::lock_guard lock(mu_);
  DrainLocked();
  (void)WatchLocked(dir, *id);
}

void WriteWatch::DrainLocked() {
  FolderWatch::Changes changes = watch_.Drain();
  for (const auto& e : changes.events) {
    const auto folder = folders_.find(e.watch);
    if (folder == folders_.end()) continue;
    if (e.self) {
      // The folder went away or was unmounted: it is watched afresh when asked about again.
      if (const auto id = folderIds_.find(e.watch); id != folderIds_.end()) {
        byFolder_.erase(id->second);
        folderIds_.erase(id);
      }
      folders_.erase(folder);
      continue;
    }
    if (e.isDir || e.name.empty()) continue;
    if (e.gone) {
      folder->second.files.erase(e.name);
      continue;
    }
    File& file = folder->second.files[e.name];
    Look& look = file.look;
    if (e.opened || e.closedRead || e.closed) {
      ++file.openings;
      file.opens = e.opened ? file.opens + 1 : std::max(0, file.opens - 1);
    }
    if (e.opened || e.closedRead) {
      if (look.seen == Seen::unwatched) look.seen = Seen::nothing;  // readers say nothing of writers
      // A file only ever read, and not open now, is known no better than one never seen: it
      // takes no room (every photo a scan reads would).
      if (file.opens == 0 && look.seen == Seen::nothing) folder->second.files.erase(e.name);
      continue;
    }
    look.events = ++events_;
    if (e.written) {
      look.seen = Seen::writing;
      file.closedAs.reset();
    } else if (e.closed || e.movedIn) {
      look.seen = Seen::closed;
      file.closedAs = VersionAt(folder->second.path, e.name);
    } else if (look.seen == Seen::unwatched) {
      look.seen = Seen::nothing;  // its times or rights changed: nothing about its writers
    }
  }
  if (changes.overflow) FreshLookLocked();
}

void WriteWatch::FreshLookLocked() {
  // Events were lost, opens and closes among them. A file seen closed that is still exactly the
  // file it was then (the change time moves with every write and cannot be set back) was not
  // written since, and nobody held it open then; every other file is not known any more.
  for (auto& [wd, folder] : folders_) {
    for (auto it = folder.files.begin(); it != folder.files.end();) {
      File& file = it->second;
      const auto now = VersionAt(folder.path, it->first);
      const bool kept = file.look.seen == Seen::closed && file.opens == 0 && file.closedAs &&
                        now && SameVersion(*now, *file.closedAs) &&
                        now->ctimeNs == file.closedAs->ctimeNs;
      if (kept) {
        ++it;
      } else {
        it = folder.files.erase(it);
      }
    }
  }
}

bool WriteWatch::OpensAreOursLocked(int wd, const std::string& name, const FileId& id) {
  // Opens and closes of ours may come between the count and the look at our descriptors: the
  // two agree only when no open or close came meanwhile.
  for (int tries = 0; tries < 3; ++tries) {
    const auto folder = folders_.find(wd);
    if (folder == folders_.end()) return true;
    const auto file = folder->second.files.find(name);
    if (file == folder->second.files.end() || file->second.opens <= 0) return true;
    const std::uint64_t before = file->second.openings;
    const int opens = file->second.opens;
    const int ours = OwnDescriptorsOn(id);
    DrainLocked();
    const auto again = folders_.find(wd);
    if (again == folders_.end()) return true;
    const auto now = again->second.files.find(name);
    if (now == again->second.files.end()) return true;
    if (now->second.openings == before) return opens <= ours;
  }
  return false;
}

WriteWatch::Look WriteWatch::Of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto id = FileIdOf(dir);
  if (!id) return {};
  std::lock_guard lock(mu_);
  DrainLocked();
  const int wd = WatchLocked(dir, *id);
  // A local folder without a watch is asked about again next time: it may have one then.
  if (wd < 0) return {OnNetworkFileSystem(dir) ? Seen::unwatched : Seen::noWatch, 0};
  const auto known = [&]() -> const File* {
    const auto folder = folders_.find(wd);
    if (folder == folders_.end()) return nullptr;
    const auto it = folder->second.files.find(name);
    return it == folder->second.files.end() ? nullptr : &it->second;
  };
  const File* file = known();
  if (!file) return {Seen::nothing, 0};
  if (file->look.seen == Seen::closed && file->opens > 0) {
    // Open since it was closed: by this process (a reader of ours), or by a program whose
    // descriptors and mappings Korvane cannot look into, which may be writing through a
    // mapping with no event at all.
    const auto fileId = FileIdOf(path);
    const bool ours = fileId && OpensAreOursLocked(wd, name, *fileId);
    file = known();
    if (!file) return {Seen::nothing, 0};
    if (!ours && file->look.seen == Seen::closed) return {Seen::held, file->look.events};
  }
  return file->look;
}

bool OnNetworkFileSystem(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  // Magic numbers of linux/magic.h and the file systems' own headers.
  constexpr std::uint32_t kNetwork[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE (sshfs, rclone, gvfs, ...)
      0x01021997,  // 9P
      0x00C36400,  // Ceph
      0x5346414F,  // AFS
      0x73757245,  // Coda
  };
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  for (const std::uint32_t t : kNetwork) {
    if (type == t) return true;
  }
  return false;
}

}  // namespace base
