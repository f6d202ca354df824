#include "engine/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "base/carried_name.h"
#include "base/file_version.h"
#include "base/paths.h"
#include "base/rename.h"
#include "base/text.h"

namespace engine {

const std::unordered_set<std::string>& standardExtensions() {
  static const std::unordered_set<std::string> kSet = {".jpg", ".jpeg", ".png", ".webp",
                                                       ".tif", ".tiff", ".bmp"};
  return kSet;
}

const std::unordered_set<std::string>& rawExtensions() {
  static const std::unordered_set<std::string> kSet = {".arw", ".srf", ".sr2",  ".cr2",
                                                       ".cr3", ".nef", ".dng",  ".raf",
                                                       ".orf", ".rw2", ".heic", ".heif"};
  return kSet;
}

const std::unordered_set<std::string>& exportSubfolderNames() {
  static const std::unordered_set<std::string> kSet = {std::string(kPreviewCacheFolder),
                                                       "esportati_2000px",
                                                       "esportati_provini",
                                                       "provini_500px",
                                                       "provini_600px",
                                                       "provini_800px",
                                                       "provini",
                                                       "selezionate",
                                                       "2000px",
                                                       "jpeg_2000px",
                                                       "foto_2000",
                                                       "ljadapter",
                                                       "profiles",
                                                       "runtime"};
  return kSet;
}

namespace {

bool StatIs(std::string_view path, bool wantDir) {
  if (base::IsBlank(path)) return false;
  struct stat st {};
  if (stat(std::string(path).c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) == wantDir;
}

base::Error ErrnoError(const std::string& what, int err) {
  return base::Error{what + ": " + std::strerror(err)};
}

// realpath of the longest existing prefix, with the rest appended unchanged.
std::string ResolveExistingPrefix(const std::string& cleaned) {
  char buf[PATH_MAX];
  if (realpath(cleaned.c_str(), buf)) return buf;
  std::string head = cleaned;
  std::string tail;
  while (head != "/" && head != ".") {
    std::string name = base::BaseName(head);
    tail = tail.empty() ? name : name + "/" + tail;
    head = base::DirName(head);
    if (realpath(head.c_str(), buf)) return base::CleanPath(base::JoinPath(buf, tail));
  }
  return cleaned;
}

}  // namespace

bool fileExists(std::string_view path) {
  return StatIs(path, false);
}
bool dirExists(std::string_view path) {
  return StatIs(path, true);
}

namespace {

struct FileOwner {
  uid_t uid;
  gid_t gid;
};

struct WriteOptions {
  unsigned perm = 0644;
  bool sync = true;
  std::int64_t mtimeNs = -1;         // kept as written when negative
  std::optional<FileOwner> owner{};  // given to the file where the system allows
  // When set, an existing target is replaced only when this accepts it.
  const std::function<bool(const std::string&)>* mayReplace = nullptr;
  // When set, the target is replaced only while it is still this file as it was read, and
  // while nobody has it open for writing (`lease`, held on the target since before the write).
  const base::FileVersion* expected = nullptr;
  const base::ReadLease* lease = nullptr;
  // The target's folder is created when missing.
  bool makeFolder = true;
};

// Publishes the finished temporary file over `path` only while `path` is still `expected` and
// no program opened it for writing: the two are swapped in one step and what was swapped out is
// checked, so a file another program renamed there, removed, or is writing is never replaced,
// made again or unlinked under its writer. A writer that opens the file during the swap breaks
// the lease and the swap is undone. Where the file system cannot swap, the checks come just
// before an ordinary rename.
std::function<void(const std::string&)> beforeSwapHook;  // tests
// Tests: after the last check for a writer, just before the exchange.
std::function<void(const std::string&)> beforeExchangeHook;

base::Status PublishOverExpected(const std::string& tmp, const std::string& path,
                                 const base::FileVersion& expected, const base::ReadLease& lease) {
  const base::Error changed{std::string(kErrChangedMeanwhile) + ": " + path};
  const base::Error writing{std::string(kErrStillBeingWritten) + ": " + path};
  if (beforeSwapHook) beforeSwapHook(path);
  if (lease.WriterCame()) {
    ::unlink(tmp.c_str());
    return writing;
  }
  if (beforeExchangeHook) beforeExchangeHook(path);
  const int err = base::RenameExchange(tmp, path);
  if (err == EINVAL || err == ENOTSUP || err == ENOSYS) {
    const auto now = base::VersionOf(path);
    if (!now || !base::SameVersion(*now, expected)) {
      ::unlink(tmp.c_str());
      return changed;
    }
    if (::rename(tmp.c_str(), path.c_str()) == 0) return base::Ok();
    const int e = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("rename " + path, e);
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err == ENOENT ? changed : ErrnoError("rename " + path, err);
  }
  // `tmp` now names what was at `path`.
  const auto replaced = base::VersionOf(tmp);
  const bool same = replaced && base::SameVersion(*replaced, expected);
  // Without a lease, our own swap is an event of the watch: what was swapped out unchanged
  // answers for the moment of the swap.
  if (!same || (lease.Leased() && lease.WriterCame())) {
    (void)base::RenameExchange(tmp, path);
    ::unlink(tmp.c_str());
    return same ? writing : changed;
  }
  ::unlink(tmp.c_str());
  return base::Ok();
}

// Publishes the finished temporary file: over the target, or, with `mayReplace`, under a free
// name or over a file it accepts. The temporary file is gone afterwards either way.
base::Status Publish(const std::string& tmp, const std::string& path, const WriteOptions& options) {
  if (options.expected) return PublishOverExpected(tmp, path, *options.expected, *options.lease);
  if (!options.mayReplace) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) return base::Ok();
    const int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("rename " + path, err);
  }
  const int err = base::RenameNoReplace(tmp, path);
  if (err == 0) return base::Ok();
  if (err == EEXIST && (*options.mayReplace)(path)) {
    if (::rename(tmp.c_str(), path.c_str()) == 0) return base::Ok();
    const int e = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("rename " + path, e);
  }
  ::unlink(tmp.c_str());
  if (err != EEXIST) return ErrnoError("rename " + path, err);
  return base::Error{std::string(kErrNotOurFile) + ": " + path};
}

base::Status AtomicWrite(const std::string& path, std::string_view data,
                         const WriteOptions& options) {
  const std::string dir = base::DirName(path);
  if (options.makeFolder && !base::MakeDirs(dir, 0755)) {
    return ErrnoError("mkdir " + dir, errno ? errno : EEXIST);
  }

  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp =
        base::JoinPath(dir, std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                                std::to_string(rng() % 10000000000ULL) + std::string(kTempSuffix));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return ErrnoError("open " + tmp, errno);
  }
  if (fd < 0) return ErrnoError("open " + tmp, EEXIST);

  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return ErrnoError("write " + tmp, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Owner first: changing it clears the set-id bits that the mode may carry.
  if (options.owner && ::fchown(fd, options.owner->uid, options.owner->gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), options.owner->gid);  // our group, at least
  }
  ::fchmod(fd, static_cast<mode_t>(options.perm));
  // A power cut after the rename must not leave an empty settings file.
  if (options.sync && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return ErrnoError("fsync " + tmp, err);
  }
  if (options.mtimeNs >= 0) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(options.mtimeNs / 1000000000),
                                static_cast<long>(options.mtimeNs % 1000000000)}};
    if (::futimens(fd, times) != 0) {
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return ErrnoError("futimens " + tmp, err);
    }
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("close " + tmp, err);
  }
  return Publish(tmp, path, options);
}

}  // namespace

void SetBeforeSwapHookForTesting(std::function<void(const std::string&)> hook) {
  beforeSwapHook = std::move(hook);
}

void SetBeforeExchangeHookForTesting(std::function<void(const std::string&)> hook) {
  beforeExchangeHook = std::move(hook);
}

bool IsOurTemporaryName(std::string_view name) {
  if (base::StartsWith(name, kTempPrefix) && base::EndsWith(name, kTempSuffix) &&
      name.size() > kTempPrefix.size() + kTempSuffix.size()) {
    return true;
  }
  constexpr std::string_view kLegacyPrefix = ".tmp_";
  return name.size() > kLegacyPrefix.size() && base::StartsWith(name, kLegacyPrefix) &&
         name.find_first_not_of("0123456789", kLegacyPrefix.size()) == std::string_view::npos;
}

namespace {

// The process that named a temporary ".korvane-<pid>-<n>.tmp" is surely gone: no process has
// that number, or the number now belongs to a program that is no Korvane (numbers are reused).
// Our own number, another Korvane's, or a process we may not look at: its write may be live.
bool WriterGone(std::string_view name) {
  if (!base::StartsWith(name, kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
      name.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const pid_t pid = static_cast<pid_t>(std::stol(std::string(name.substr(0, dash))));
  if (pid <= 0 || pid == ::getpid()) return false;
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string program;
  if (!std::getline(comm, program)) return false;
  return !base::StartsWith(program, "korvane");
}

}  // namespace

int RemoveStaleTemporaries(const std::string& dir, int minAgeSeconds) {
  if (base::IsBlank(dir)) return 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  const std::time_t before = std::time(nullptr) - minAgeSeconds;
  int removed = 0;
  while (const dirent* e = ::readdir(d)) {
    if (!IsOurTemporaryName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (st.st_mtime >= before && !WriterGone(e->d_name)) continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

int RemoveStaleTemporariesBelow(const std::string& dir, int minAgeSeconds, int depth) {
  int removed = RemoveStaleTemporaries(dir, minAgeSeconds);
  if (depth <= 0) return removed;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return removed;
  std::vector<std::string> subfolders;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir =
          ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) subfolders.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : subfolders) {
    removed += RemoveStaleTemporariesBelow(base::JoinPath(dir, name), minAgeSeconds, depth - 1);
  }
  return removed;
}

base::Status atomicWriteFile(const std::string& path, std::string_view data, unsigned perm) {
  return AtomicWrite(path, data, {perm, true, -1});
}

base::Status atomicWriteNewOrReplace(const std::string& path, std::string_view data, unsigned perm,
                                     const std::function<bool(const std::string&)>& mayReplace) {
  WriteOptions options{perm, true, -1};
  options.mayReplace = &mayReplace;
  return AtomicWrite(path, data, options);
}

base::Status atomicReplaceFile(const std::string& path, std::string_view data, unsigned newPerm) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return AtomicWrite(path, data, {newPerm, true, -1});
  }
  return AtomicWrite(path, data, {st.st_mode & 07777, true, -1, FileOwner{st.st_uid, st.st_gid}});
}

base::Status atomicReplaceIfUnchanged(const std::string& path, std::string_view data,
                                      const base::FileVersion& expected) {
  // Held from here to the swap: a program that opens the file for writing meanwhile waits for
  // us to let go and finds its own file in place.
  const base::ReadLease lease(path);
  const auto& now = lease.Version();
  if (!now || !base::SameVersion(*now, expected)) {
    return base::Error{std::string(kErrChangedMeanwhile) + ": " + path};
  }
  if (lease.WritersThen() == base::Writers::writing) {
    return base::Error{std::string(kErrStillBeingWritten) + ": " + path};
  }
  // Without a lease, only the watch's sight of the last writer closing it lets us replace; looks
  // decide on network folders alone, where the caller looked just before.
  if (lease.WritersThen() == base::Writers::unknown && !lease.LooksDecide()) {
    return base::Error{std::string(kErrWriterNotSeen) + ": " + path};
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Error{std::string(kErrChangedMeanwhile) + ": " + path};
  }
  WriteOptions options{st.st_mode & 07777, true, -1, FileOwner{st.st_uid, st.st_gid}};
  options.expected = &expected;
  options.lease = &lease;
  return AtomicWrite(path, data, options);
}

base::Status atomicWriteStampedFile(const std::string& path, std::string_view data, unsigned perm,
                                    std::int64_t mtimeNs) {
  // A folder renamed or removed meanwhile is never made again under its old name.
  WriteOptions options{perm, false, mtimeNs < 0 ? 0 : mtimeNs};
  options.makeFolder = false;
  return AtomicWrite(path, data, options);
}

bool IsIgnoredSystemFile(std::string_view path) {
  if (base::IsBlank(path)) return true;
  std::string name = base::BaseName(path);
  if (name.empty() || name.front() == '.') return true;
  std::string lower = base::AsciiLower(name);
  return lower == "thumbs.db" || lower == "desktop.ini";
}

bool IsSupportedPhotoExt(std::string_view ext) {
  std::string e = base::AsciiLower(base::TrimView(ext));
  return standardExtensions().count(e) > 0 || rawExtensions().count(e) > 0;
}

bool IsRawExt(std::string_view ext) {
  return rawExtensions().count(base::AsciiLower(base::TrimView(ext))) > 0;
}

bool IsExportSubfolder(std::string_view name) {
  return exportSubfolderNames().count(base::AsciiLower(base::BaseName(name))) > 0;
}

std::pair<std::string, bool> resolveSafePath(std::string_view baseDir, std::string_view carried) {
  // The page carries names that are not UTF-8 in a form of their own; anything else holding
  // U+0000 names no file (and would be cut short by the system).
  const auto bytes = base::NameFromCarried(carried);
  if (!bytes) return {"", false};
  std::string_view relPath = *bytes;
  if (base::IsBlank(baseDir) || base::IsBlank(relPath)) return {"", false};
  std::string absBase = base::AbsPath(baseDir);
  if (absBase.empty()) return {"", false};
  char buf[PATH_MAX];
  std::string root = realpath(absBase.c_str(), buf) ? std::string(buf) : absBase;

  while (!relPath.empty() && relPath.front() == '/') relPath.remove_prefix(1);
  if (relPath.empty()) return {"", false};

  std::string candidate = ResolveExistingPrefix(base::CleanPath(base::JoinPath(root, relPath)));
  auto rel = base::RelPath(root, candidate);
  if (!rel || *rel == "." || base::StartsWith(*rel, "..")) return {"", false};
  return {candidate, true};
}

std::string resolvedFolderPath(std::string_view path) {
  if (base::IsBlank(path)) return "";
  const std::string abs = base::AbsPath(path);
  return abs.empty() ? "" : ResolveExistingPrefix(base::CleanPath(abs));
}

bool sameNormDir(std::string_view a, std::string_view b) {
  if (base::IsBlank(a) || base::IsBlank(b)) return false;
  std::string x = base::AbsPath(a), y = base::AbsPath(b);
  return !x.empty() && !y.empty() && x == y;
}

std::string resolveResourcesDirFor(std::string_view exePath, std::string_view startCwd) {
  if (exePath.empty()) return "";
  std::string exe(exePath);
  if (exe.front() != '/') {
    if (startCwd.empty()) return "";
    if (base::StartsWith(exe, "./")) exe = exe.substr(2);
    exe = base::JoinPath(startCwd, exe);
  }
  std::string exeDir = base::DirName(base::CleanPath(exe));
  std::string resources = base::CleanPath(base::JoinPath(exeDir, "../Resources"));
  return dirExists(resources) ? resources : exeDir;
}

std::string resolveResourcesDir() {
  static const std::string kDir = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return resolveResourcesDirFor(std::string(buf, static_cast<size_t>(n)), "/");
  }();
  return kDir;
}

}  // namespace engine
