#pragma once
// The one way to open a file that comes from outside (a photo, a sidecar, a list, a manifest):
// regular files only, opened without ever blocking, with a size cap chosen for its kind.
// A named pipe, a device, a socket, a folder or an oversized file is an error with a clear
// message, never a wait: opening a pipe for reading would otherwise block until a writer comes.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace base {

// A descriptor open for reading on a regular file; closed when the object goes.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;

  int fd() const { return fd_; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

  // Up to `len` bytes at `offset` (fewer at the end of the file or on a read error).
  std::string ReadAt(std::uint64_t offset, std::uint64_t len) const;
  // The same into `buf`; returns the count read.
  std::uint64_t ReadInto(std::uint64_t offset, void* buf, std::uint64_t len) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Whether a symbolic link at the path itself is followed. A file that sits beside a photo and is
// written back (a sidecar) is refused as a link: its content may be another folder's file.
enum class Links { follow, refuse };

// Opens `path` for reading when it is a regular file of at most `maxBytes` bytes. The
// descriptor is opened non-blocking, checked, then made blocking again.
Result<ReadableFile> OpenForReading(const std::string& path, std::uint64_t maxBytes,
                                    Links links = Links::follow);

// The whole file, through OpenForReading; a file that grows past `maxBytes` while it is read is
// refused too.
Result<std::string> ReadFileCapped(const std::string& path, std::uint64_t maxBytes,
                                   Links links = Links::follow);

// The first `maxBytes` bytes of a regular file of any size.
Result<std::string> ReadFileHead(const std::string& path, std::uint64_t maxBytes);

// "12,5 MB": a size for the user's messages.
std::string HumanBytes(std::uint64_t bytes);

// The user texts.
inline constexpr std::string_view kErrNotRegularFile = "non è un file normale";
inline constexpr std::string_view kErrFileTooLarge = "file troppo grande";
inline constexpr std::string_view kErrFileNotFound = "file non trovato";

}  // namespace base
