#include "base/file_version.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/folder_watch.h"

namespace base {
namespace {

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool Unchanged(const FileVersion& a, const FileVersion& b) {
  return SameVersion(a, b) && a.ctimeNs == b.ctimeNs;
}

}  // namespace

FileVersion VersionOfStat(const struct stat& st) {
  return FileVersion{{st.st_dev, st.st_ino}, st.st_size, Ns(st.st_mtim), Ns(st.st_ctim)};
}

std::optional<FileVersion> VersionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return VersionOfStat(st);
}

bool SameVersion(const FileVersion& a, const FileVersion& b) {
  return a.id == b.id && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

namespace {
std::atomic<bool> refuseLeases{false};
}  // namespace

void RefuseLeasesForTesting(bool refuse) {
  refuseLeases = refuse;
}

ReadLease::ReadLease(const std::string& path) : path_(path) {
  // Where the watch must tell, our open is counted apart from another program's (see ReadNow).
  WriteWatch::Shared().ReadNow();
  // O_NONBLOCK: a fifo under a photo's name never holds us, nor a write lease of another program.
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    // A file we may not read is there all the same; the watch may know who writes it.
    if (errno != ENOENT && errno != ENOTDIR) {
      version_ = VersionOf(path);
      if (version_) AskTheWatch();
    }
    return;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  version_ = VersionOfStat(st);
  // A broken lease signals its owner, SIGIO by default, which would end the program: the
  // signal becomes SIGURG, ignored unless handled, and no owner gets it at all. WriterCame
  // asks the kernel instead.
  (void)::fcntl(fd_, F_SETSIG, SIGURG);
  if (!refuseLeases) {
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0) {
      (void)::fcntl(fd_, F_SETOWN, 0);
      writers_ = Writers::none;
      leased_ = true;
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      writers_ = Writers::writing;
      return;
    }
  }
  // EACCES (another owner's file), EINVAL, ENOLCK...: no lease here.
  AskTheWatch();
}

void ReadLease::AskTheWatch() {
  const WriteWatch::Look look = WriteWatch::Shared().Of(path_);
  // Only where no watch can ever see the writers (network, FUSE) do looks decide; a local
  // folder without a watch, a file held open by a program we cannot see or one the watch has
  // not seen finished is not known.
  watched_ = look.seen != WriteWatch::Seen::unwatched;
  watchEvents_ = look.events;
  if (look.seen == WriteWatch::Seen::writing) {
    writers_ = Writers::writing;
  } else if (look.seen == WriteWatch::Seen::closed) {
    writers_ = Writers::none;
  }
}

ReadLease::~ReadLease() {
  if (fd_ < 0) return;
  if (leased_) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
  ::close(fd_);
}

bool ReadLease::WriterCame() const {
  // A lease being broken reads as the type it is broken to.
  if (leased_) return ::fcntl(fd_, F_GETLEASE) != F_RDLCK;
  if (writers_ != Writers::none) return false;
  // Seen closed when taken: anything seen since (a write, a rename over it) is a change.
  const WriteWatch::Look now = WriteWatch::Shared().Of(path_);
  return now.seen != WriteWatch::Seen::closed || now.events != watchEvents_;
}

bool ReadLease::StillAsTaken() const {
  if (fd_ < 0 || !version_ || writers_ == Writers::writing || WriterCame()) return false;
  struct stat st {};
  return ::fstat(fd_, &st) == 0 && Unchanged(VersionOfStat(st), *version_);
}

bool ChangedRecently(const FileVersion& v) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t window = std::chrono::nanoseconds(kFreshWindow).count();
  // The change time, which no program can set: a copy that keeps the original's modification
  // time still moves it.
  return v.ctimeNs > now - window;
}

std::vector<std::optional<FileVersion>> SettledByLooks(
    std::span<const std::string> paths, std::vector<std::optional<FileVersion>> seen) {
  bool anyRecent = false;
  for (const auto& v : seen) anyRecent = anyRecent || (v && ChangedRecently(*v));
  if (!anyRecent) return seen;
  std::this_thread::sleep_for(kSettleLook);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!seen[i] || !ChangedRecently(*seen[i])) continue;
    const auto again = VersionOf(paths[i]);
    if (!again || !Unchanged(*again, *seen[i])) seen[i].reset();
  }
  return seen;
}

std::vector<std::optional<FileVersion>> WholeVersions(std::span<const std::string> paths) {
  std::vector<std::optional<FileVersion>> out(paths.size());
  std::vector<std::string> unknownPaths;
  std::vector<std::optional<FileVersion>> unknownSeen;
  std::vector<size_t> at;
  for (size_t i = 0; i < paths.size(); ++i) {
    const ReadLease lease(paths[i]);
    if (!lease.Version()) continue;
    switch (lease.WritersThen()) {
      case Writers::none:
        out[i] = lease.Version();
        break;
      case Writers::writing:
        break;
      case Writers::unknown:
        // Not whole until known: never a guess from its times where a watch could tell.
        if (!lease.LooksDecide()) break;
        unknownPaths.push_back(paths[i]);
        unknownSeen.push_back(lease.Version());
        at.push_back(i);
        break;
    }
  }
  if (at.empty()) return out;
  const auto settled = SettledByLooks(unknownPaths, std::move(unknownSeen));
  for (size_t k = 0; k < at.size(); ++k) out[at[k]] = settled[k];
  return out;
}

std::optional<FileVersion> WholeVersion(const std::string& path) {
  return WholeVersions(std::span<const std::string>(&path, 1)).front();
}

std::string_view NotWholeText(const std::string& path) {
  const ReadLease lease(path);
  return lease.WritersThen() == Writers::unknown && !lease.LooksDecide() ? kErrWholeNotKnown
                                                                          : kErrStillWriting;
}

}  // namespace base
