/*
 * Turns a camera's file name and bytes into a file that appears under its final name only when
 * complete. The bytes go to a hidden temporary file in the target folder, are synced, and are then
 * renamed to the first free candidate name. SaveShotNoReplace joins the name to the folder as
 * given, so it must already be a plain one, as PlainCameraFileName returns.
 */
#include "bridge/saving.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/hash.h"
#include "base/paths.h"
#include "base/rename.h"
#include "base/text.h"

namespace bridge {

namespace {

constexpr std::string_view kErrNoShotsFolder = "nessuna cartella in cui salvare lo scatto";

std::string ErrnoText(int err) {
  return std::strerror(err);
}

// Best effort: by now the shot is in place, so a failure here is not reported.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string PlainCameraFileName(std::string_view raw) {
  std::string_view s = raw;
  auto slash = s.find_last_of('/');
  if (slash != std::string_view::npos) s.remove_prefix(slash + 1);
  std::string name = base::SanitizeUtf8(base::TrimView(s));
  if (name.empty() || name == "." || name == "..") return "";
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "";
  }
  return name;
}

std::string CollisionCandidate(std::string_view name, int n) {
  // "DSC1.ARW" with n = 2 splits into "DSC1" and ".ARW" and gives "DSC1_2.ARW".
  auto dot = name.find_last_of('.');
  // An "extension" longer than any real one is part of the name: the name is cut as a whole.
  if (dot != std::string_view::npos && name.size() - dot > kMaxKeptExtensionBytes) {
    dot = std::string_view::npos;
  }
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::string suffix = n <= 1 ? "" : "_" + std::to_string(n);
  std::string tail = suffix + std::string(ext);
  if (n > 1 && ext.empty()) tail += '.';
  // The suffix takes at most 5 bytes and the extension 16, so at least 234 bytes remain for the
  // stem and the subtraction cannot wrap.
  if (stem.size() + tail.size() > kMaxFileNameBytes) {
    // Cut at a character boundary: the stem is UTF-8.
    size_t keep = kMaxFileNameBytes - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) --keep;
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + tail;
}

std::string TemporaryShotName(std::string_view name) {
  return "." + base::Sha1Hex(name).substr(0, 16) + ".usb.tmp";
}

base::Result<SavedShot> SaveShotNoReplace(const std::string& folder, const std::string& name,
                                          std::span<const std::uint8_t> bytes) {
  // No folder is no place: never the working folder by accident.
  if (folder.empty()) return base::Error{std::string(kErrNoShotsFolder)};
  std::string tmp = base::JoinPath(folder, TemporaryShotName(name));
  // A stale temporary file of an earlier run is ours to replace; creating afresh with O_EXCL
  // never writes through a planted link.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return base::Error{ErrnoText(errno)};
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::Error{ErrnoText(err)};
    }
    off += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return base::Error{ErrnoText(err)};
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return base::Error{ErrnoText(err)};
  }
  int err = EEXIST;
  for (int n = 1; n <= kLastCollisionNumber; ++n) {
    std::string candidate = CollisionCandidate(name, n);
    std::string target = base::JoinPath(folder, candidate);
    err = base::RenameNoReplace(tmp, target);
    if (err == 0) {
      SyncFolder(folder);
      return SavedShot{candidate, target};
    }
    // Only a taken name moves on to the next number. Once all 9998 are taken, EEXIST itself is
    // reported.
    if (err != EEXIST) break;
  }
  ::unlink(tmp.c_str());
  return base::Error{ErrnoText(err)};
}

}  // namespace bridge
