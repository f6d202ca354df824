/*
 * Turns a path into an open descriptor or the bytes of a regular file, or else into an Italian
 * text for the user. Opening goes through OpenRegular, which checks the type on the descriptor it
 * already holds, so a rename after the open cannot swap in another file. OpenForReading adds the
 * size cap. ReadFileCapped then counts the bytes again in ReadUpTo, because a file can grow after
 * its size was taken, while ReadFileHead simply stops at its limit. ReadableFile owns the
 * descriptor and hands it on by move.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace base {
namespace {

// A path ending in a slash is kept whole, since nothing follows its last slash: "/a/b.jpg" gives
// "b.jpg", "/a/b/" stays as it is.
std::string Name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
}

// The link text can come up only through the lstat in OpenRegular; stat and fstat describe what a
// link leads to.
std::string_view KindText(mode_t mode) {
  if (S_ISLNK(mode)) return "è un collegamento";
  if (S_ISDIR(mode)) return "è una cartella";
  if (S_ISFIFO(mode)) return "è una pipe";
  if (S_ISSOCK(mode)) return "è un socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "è un dispositivo";
  return "tipo sconosciuto";
}

Error NotRegular(const std::string& path, mode_t mode) {
  return Error{std::string(kErrNotRegularFile) + ": " + Name(path) + " (" +
               std::string(KindText(mode)) + ")"};
}

Error TooLarge(const std::string& path, std::uint64_t size, std::uint64_t maxBytes) {
  return Error{std::string(kErrFileTooLarge) + ": " + Name(path) + " (" + HumanBytes(size) +
               ", massimo " + HumanBytes(maxBytes) + ")"};
}

Error OpenFailed(const std::string& path, int err) {
  // ENOTDIR means an element before the last is not a folder, so the file cannot exist there
  // either.
  if (err == ENOENT || err == ENOTDIR) return Error{std::string(kErrFileNotFound) + ": " + path};
  return Error{"impossibile aprire " + Name(path) + ": " + std::strerror(err)};
}

Error ReadFailed(const std::string& path, int err) {
  return Error{"impossibile leggere " + Name(path) + ": " + std::strerror(err)};
}

// Opens the file whatever its size; the caller checks the size.
Result<ReadableFile> OpenRegular(const std::string& path, Links links = Links::follow) {
  const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
  // O_NONBLOCK lets the open of a pipe without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming ours. O_NOFOLLOW concerns the last element alone: links among the
  // parent folders are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | noFollow);
  if (fd < 0) {
    // Saved first, because the stat below may overwrite errno.
    const int err = errno;
    // A socket cannot be opened at all: say what it is rather than the system's text.
    struct stat st {};
    // With links refused, lstat is needed to report the link itself rather than its target.
    const int got = links == Links::refuse ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (got == 0 && !S_ISREG(st.st_mode)) return NotRegular(path, st.st_mode);
    return OpenFailed(path, err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return OpenFailed(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegular(path, st.st_mode);
  }
  // Reads of a regular file go on in the ordinary blocking mode.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return ReadableFile(fd, static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0)));
}

// Reads from the current position up to `limit` bytes; `overflow` reports that more followed.
Result<std::string> ReadUpTo(const ReadableFile& f, const std::string& path, std::uint64_t limit,
                             bool* overflow) {
  std::string out;
  // Reserving the smaller of the two keeps a generous cap from allocating memory that a small file
  // does not need.
  out.reserve(static_cast<size_t>(std::min<std::uint64_t>(f.size(), limit)));
  char buf[65536];
  for (;;) {
    // One byte past the limit tells a file that grew from one that ends there.
    const std::uint64_t left = limit - out.size();
    // With a limit of 100000, the first full read takes 65536 bytes and leaves 34464, so the next
    // asks for 34465; getting them all makes 100001 and proves overflow. The sum fits in buf
    // because left is below its size here.
    const size_t want = left >= sizeof buf ? sizeof buf : static_cast<size_t>(left) + 1;
    const ssize_t n = ::read(f.fd(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadFailed(path, errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      out.resize(static_cast<size_t>(limit));
      *overflow = true;
      break;
    }
  }
  return out;
}

}  // namespace

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor does not close the descriptor now owned here.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

std::uint64_t ReadableFile::ReadInto(std::uint64_t offset, void* buf, std::uint64_t len) const {
  if (fd_ < 0) return 0;
  auto* out = static_cast<char*>(buf);
  std::uint64_t got = 0;
  while (got < len) {
    // pread takes its own offset and leaves the descriptor's position alone. It may return less
    // than asked, hence the loop.
    const ssize_t n =
        ::pread(fd_, out + got, static_cast<size_t>(len - got), static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  return got;
}

std::string ReadableFile::ReadAt(std::uint64_t offset, std::uint64_t len) const {
  std::string out;
  if (fd_ < 0 || offset >= size_) return out;
  // The test above keeps the subtraction from wrapping. With size 100, offset 90 and len 50, room
  // is made for 10 bytes.
  out.resize(static_cast<size_t>(std::min(len, size_ - offset)));
  // Trims again to the count really read, which is smaller when the file has shrunk since it was
  // opened.
  out.resize(static_cast<size_t>(ReadInto(offset, out.data(), out.size())));
  return out;
}

Result<ReadableFile> OpenForReading(const std::string& path, std::uint64_t maxBytes, Links links) {
  auto f = OpenRegular(path, links);
  if (f.ok() && f->size() > maxBytes) return TooLarge(path, f->size(), maxBytes);
  return f;
}

Result<std::string> ReadFileCapped(const std::string& path, std::uint64_t maxBytes, Links links) {
  auto f = OpenForReading(path, maxBytes, links);
  if (!f.ok()) return Error{f.error()};
  bool overflow = false;
  auto bytes = ReadUpTo(*f, path, maxBytes, &overflow);
  // The real size is unknown once reading has stopped, so the message gives the least it can be.
  if (bytes.ok() && overflow) return TooLarge(path, maxBytes + 1, maxBytes);
  return bytes;
}

Result<std::string> ReadFileHead(const std::string& path, std::uint64_t maxBytes) {
  auto f = OpenRegular(path);
  if (!f.ok()) return Error{f.error()};
  bool overflow = false;
  // The overflow flag is dropped: stopping at the limit is the expected outcome here.
  return ReadUpTo(*f, path, maxBytes, &overflow);
}

std::string HumanBytes(std::uint64_t bytes) {
  char buf[48];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%llu byte", static_cast<unsigned long long>(bytes));
    return buf;
  }
  const char* units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024.0;
  int u = 0;
  // 13107200 becomes 12800 KB, then 12.5 MB, and prints as "12,5 MB". The bound on u stops at TB,
  // so larger sizes stay in that unit.
  while (v >= 1024.0 && u < 3) {
    v /= 1024.0;
    ++u;
  }
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  std::string out = buf;
  std::replace(out.begin(), out.end(), '.', ',');  // Italian decimal comma
  return out;
}

}  // namespace base
