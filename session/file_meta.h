#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace session {

// What the Master folder scan keeps of one listed photo.
struct FileMetaInfo {
  std::int64_t mtimeNs = 0;   // modification time, nanoseconds since 1970
  std::int64_t size = 0;      // bytes
  std::int64_t xmpMtime = 0;  // the XMP sidecar's modification time in ns, 0 without one
  // For the RAW of a RAW+JPEG pair, the JPEG's modification time in ns (its tag is the RAW's too).
  std::int64_t pairJpegMtime = 0;
  double sizeMB = 0;          // mebibytes rounded to two decimals

  bool operator==(const FileMetaInfo&) const = default;
};

// A file's modification time in nanoseconds since 1970.
inline std::int64_t statMtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace session
