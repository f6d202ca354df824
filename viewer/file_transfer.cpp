/*
 * Gives transfers and deletions their careful file steps. An entry is first resolved to a path
 * proven to lie inside its folder; a source is then copied to a temporary file whose size is
 * checked before its path is handed back, and a whole file system can be flushed to disk. The stem
 * helpers tell which photos share a sidecar, with folder listings cached in SiblingPhotos.
 * Failures come back as an empty optional, false or an error, and a failed copy removes its
 * temporary file.
 */
#include "viewer/file_transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "base/read_file.h"
#include "base/text.h"
#include "engine/files.h"

namespace viewer {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// `path` is `root` or lies below it (both resolved and clean).
bool InsideOrAt(const std::string& root, const std::string& path) {
  if (path == root) return true;
  if (root == "/") return !path.empty() && path.front() == '/';
  // The slash after the root is required: with root /m/a, the path /m/a/x is inside but /m/ab is
  // not.
  return path.size() > root.size() && base::StartsWith(path, root) && path[root.size()] == '/';
}

base::Error CopyError(std::string_view what, int err) {
  return base::Error{"copia non riuscita (" + std::string(what) + "): " + std::strerror(err)};
}

// Writes all of `len` bytes from `in` to `out`: in-kernel where the file systems allow it,
// through a buffer otherwise. The number of bytes copied, or -1 with errno set.
std::int64_t CopyBytes(int in, int out, std::int64_t len) {
  std::int64_t done = 0;
  bool kernel = true;
  std::vector<char> buf;
  while (done < len) {
    if (kernel) {
      // Null offsets make the call advance both descriptors' own positions, so the buffered path
      // can take over exactly where this one stopped.
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                          static_cast<size_t>(len - done), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) break;  // the source shrank
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between these two files, so the loop switches to
      // the buffer for good. Any other error ends the copy.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return -1;
      }
      kernel = false;
      // A buffer that stays in the processor's cache copies faster than a larger one.
      buf.resize(128 * 1024);
    }
    // Reads are not cut to the remaining length, so a source that grew can push the count past
    // len; CopyToTemp refuses such a count.
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest of the buffer is sent again from off.
    for (ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return -1;
      off += w;
    }
    done += n;
  }
  return done;
}

}  // namespace

std::optional<FolderEntry> ResolveFolderEntry(std::string_view folder, std::string_view rel) {
  auto [target, ok] = engine::resolveSafePath(folder, rel);
  if (!ok || !engine::fileExists(target)) return std::nullopt;
  const std::string absFolder = base::AbsPath(folder);
  const auto root = RealPath(absFolder);
  if (!root) return std::nullopt;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  // With its leading slashes gone, rel is joined to the resolved root and cleaned as text, before
  // any link below the root is followed.
  const std::string lexical = base::CleanPath(base::JoinPath(*root, rel));
  // Only the parent is resolved, because resolving the last element would follow the very link the
  // caller wants to reach. With root /m and /m/a linking to /m/c, "a/b.jpg" becomes /m/c/b.jpg; if
  // /m/a led outside /m, the entry would be refused.
  const auto parent = RealPath(base::DirName(lexical));
  if (!parent || !InsideOrAt(*root, *parent)) return std::nullopt;
  FolderEntry out;
  out.entryPath = base::JoinPath(*parent, base::BaseName(lexical));
  if (out.entryPath == *root) return std::nullopt;
  struct stat st {};
  // lstat describes the entry itself, so a symbolic link is seen as a link.
  if (::lstat(out.entryPath.c_str(), &st) != 0) return std::nullopt;
  out.isLink = S_ISLNK(st.st_mode);
  out.targetPath = std::move(target);
  return out;
}

base::Result<std::string> CopyToTemp(const std::string& src, const std::string& destDir) {
  auto opened = base::OpenForReading(src, UINT64_MAX);
  if (!opened.ok()) return base::Error{opened.error()};
  // From here the descriptor belongs to this function, and each way out must close it.
  const int in = opened->release();
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    // errno is saved first because close may change it.
    const int err = errno;
    ::close(in);
    return CopyError(src, err);
  }
  std::string tmp = base::JoinPath(destDir, std::string(kCopyTempPrefix) + "XXXXXX" +
                                                std::string(engine::kTempSuffix));
  // mkostemps needs the six X characters right before the suffix, hence the suffix length. It
  // creates the file exclusively, so an existing one is never opened.
  const int out = ::mkostemps(tmp.data(), static_cast<int>(engine::kTempSuffix.size()), O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return CopyError(destDir, err);
  }
  auto fail = [&](int err) -> base::Result<std::string> {
    ::close(in);
    ::close(out);
    ::unlink(tmp.c_str());
    return CopyError(src, err);
  };
  // mkostemps creates the file with mode 0600; fchmod sets 0644 regardless of the umask.
  if (::fchmod(out, 0644) != 0) return fail(errno);
  const std::int64_t want = st.st_size;
  const std::int64_t copied = CopyBytes(in, out, want);
  if (copied < 0) return fail(errno);
  // A source that changed size while it was read is not a faithful copy.
  struct stat after {};
  // Both the byte count and the temporary file's real size must match the size taken at opening.
  if (copied != want || ::fstat(out, &after) != 0 || after.st_size != want) return fail(EIO);
  ::close(in);
  // close can report a write error that was delayed until now. The descriptors are already closed
  // at this point, so fail() must not be used here.
  if (::close(out) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return CopyError(src, err);
  }
  return tmp;
}

bool SyncFileSystemOf(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // syncfs flushes the whole file system, so one call after several copies covers them all.
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}

// The folder stays in the stem: "/m/a.jpg" gives "/m/a".
std::string PathStem(std::string_view path) {
  const std::string ext = base::Extension(path);
  return std::string(path.substr(0, path.size() - ext.size()));
}

bool IsStemSidecar(std::string_view photoPath, std::string_view sidecar) {
  const std::string stem = PathStem(photoPath);
  // Full paths are compared, so the sidecar must be in the photo's folder. Only the two spellings
  // .xmp and .XMP match.
  return sidecar == stem + ".xmp" || sidecar == stem + ".XMP";
}

bool SiblingPhotos::OtherPhotoWithStem(const std::string& photoPath) {
  const std::string dir = base::DirName(photoPath);
  const std::string name = base::BaseName(photoPath);
  auto it = folders_.find(dir);
  if (it == folders_.end()) {
    // The entry is made before the folder is opened, so one that cannot be listed is remembered as
    // empty and answers false.
    auto& stems = folders_[dir];
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (d) {
      while (dirent* e = ::readdir(d.get())) {
        const std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (!engine::IsSupportedPhotoExt(base::Extension(entry))) continue;
        stems[PathStem(entry)].insert(entry);
      }
    }
    it = folders_.find(dir);
  }
  auto stem = it->second.find(PathStem(name));
  if (stem == it->second.end()) return false;
  for (const auto& other : stem->second) {
    if (other == name) continue;
    struct stat st {};
    // The cached name may be gone by now, so it is checked on disk. A symbolic link counts as a
    // photo, a directory does not.
    if (::lstat(base::JoinPath(dir, other).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
  }
  return false;
}

}  // namespace viewer
