#include "base/folder_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

namespace {

constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

}  // namespace

FolderWatch::FolderWatch(int maxWatches)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), maxWatches_(maxWatches) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderWatch::Add(const std::string& dir, bool followLink) {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  std::uint32_t mask = kEntryEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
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
      out.events.push_back(std::move(e));
    }
  }
  return out;
}

WriteWatch& WriteWatch::Shared() {
  static WriteWatch* watch = new WriteWatch();  // used until the process ends
  return *watch;
}

int WriteWatch::WatchLocked(const std::string& dir, const FileId& id) {
  if (const auto it = byFolder_.find(id); it != byFolder_.end()) return it->second;
  if (OnNetworkFileSystem(dir)) return -1;
  const int wd = watch_.Add(dir, true);
  if (wd < 0) return -1;
  // The same folder reached by another spelling gives the same watch.
  byFolder_[id] = wd;
  folderIds_[wd] = id;
  folders_.try_emplace(wd);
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
  if (changes.overflow) {
    // Events were lost: nothing is known of any file from here on.
    for (auto& [wd, folder] : folders_) folder.files.clear();
  }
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
    Look& look = folder->second.files[e.name];
    look.events = ++events_;
    if (e.written) {
      look.seen = Seen::writing;
    } else if (e.closed || e.movedIn) {
      look.seen = Seen::closed;
    } else if (look.seen == Seen::unwatched) {
      look.seen = Seen::nothing;  // its times or rights changed: nothing about its writers
    }
  }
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
  if (wd < 0) return {};
  const Folder& folder = folders_[wd];
  const auto it = folder.files.find(name);
  if (it == folder.files.end()) return {Seen::nothing, 0};
  return it->second;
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
