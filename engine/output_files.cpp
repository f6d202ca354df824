/*
 * Marks the JPEGs we write and decides whether a file already at the target path may be replaced.
 * AddOutputMark stores the mark in a comment segment. WriteOutputFile passes IsOurOutput to the
 * atomic writer as its test for an existing file; that test reads only the file's head and hands
 * it to HasOurMark.
 */
#include "engine/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.h"
#include "engine/files.h"
#include "engine/jpeg_segments.h"
#include "engine/metadata_reader.h"
#include "engine/metadata_writer.h"

namespace engine {
namespace {

// The EXIF segment of our outputs comes first and is small; this much always holds it.
constexpr std::size_t kHeadBytes = 256 * 1024;

// The first bytes of a regular file (a pipe or device is never read).
std::vector<std::uint8_t> ReadHead(const std::string& path) {
  std::vector<std::uint8_t> out;
  // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The type is checked
  // afterwards on the descriptor, so it is that of the very file being read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(kHeadBytes);
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      // A read interrupted by a signal is tried again; end of file or another error keeps the
      // bytes read so far.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

}  // namespace

Bytes OutputMarkPayload() {
  return Bytes(kCreatorSoftware.begin(), kCreatorSoftware.end());
}

Bytes AddOutputMark(std::span<const std::uint8_t> jpeg) {
  return InsertCommentSegment(jpeg, OutputMarkPayload());
}

bool HasOurMark(std::span<const std::uint8_t> jpeg) {
  if (!IsJpeg(jpeg)) return false;
  bool marked = false;
  WalkJpegSegments(ByteView(jpeg), [&](const JpegSegment& seg) {
    // Reassigned for each segment visited, so returning false on a match keeps a later segment
    // from clearing it.
    marked = seg.marker == kMarkerCom && ByteView(seg.payload).startsWith(0, kOurSoftwareMark);
    return !marked;
  });
  if (marked) return true;
  const ExtractedMetadata md = ExtractSourceMetadataFromBytes(jpeg);
  const auto it = md.IFD0Strings.find(tiff_tag::kSoftware);
  return it != md.IFD0Strings.end() && base::StartsWith(it->second, kOurSoftwareMark);
}

bool IsOurOutput(const std::string& path) {
  return HasOurMark(ReadHead(path));
}

base::Status WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  static const std::function<bool(const std::string&)> kOurs = IsOurOutput;
  return atomicWriteNewOrReplace(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0644,
      kOurs);
}

}  // namespace engine
