#pragma once
// What a file was when it was looked at (identity, size, times), and whether it is still being
// written. A photo that another program is copying or saving is neither offered nor replaced:
// a writer checks, just before it replaces a file, that the file is still the one it read.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_id.h"

namespace base {

struct FileVersion {
  FileId id;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;  // moves with every write, rename or change of times
};

// The version of what `path` names, links followed; nullopt when it cannot be reached or is
// not a regular file.
std::optional<FileVersion> VersionOf(const std::string& path);
// The version a stat result describes.
FileVersion VersionOfStat(const struct stat& st);
// Same file with the same size and modification time: what a writer read is still there.
bool SameVersion(const FileVersion& a, const FileVersion& b);

// The rule for "still being written": a file whose status changed less than kFreshWindow ago
// is looked at again after kSettleLook; any change between the two looks (size, times,
// identity) means a program is still writing it. Copies and saves write far more often than
// that. A file left alone for the window is whole at once; so is one its caller knows was
// renamed into place whole.
inline constexpr std::chrono::seconds kFreshWindow{2};
inline constexpr std::chrono::milliseconds kSettleLook{600};
bool ChangedRecently(const FileVersion& v);

// For each path, its version when it looks whole, else nullopt (still being written, gone, not
// a regular file). At most one pause of kSettleLook for all of them.
std::vector<std::optional<FileVersion>> WholeVersions(std::span<const std::string> paths);
std::optional<FileVersion> WholeVersion(const std::string& path);

}  // namespace base
