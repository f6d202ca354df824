#pragma once
// The identity of a file on disk (device and inode), so that one file reached through other
// spellings or links is still recognised as the same file.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace base {

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

struct FileIdHash {
  size_t operator()(const FileId& id) const {
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 1000003u ^
                                      static_cast<std::uint64_t>(id.dev));
  }
};
using FileIdSet = std::unordered_set<FileId, FileIdHash>;

// The identity of what `path` names, links followed; nullopt when it cannot be reached.
std::optional<FileId> FileIdOf(const std::string& path);
// Both reachable and the same file or folder.
bool SameFile(const std::optional<FileId>& a, const std::optional<FileId>& b);
// The absolute path with every link resolved; "" when it cannot be resolved.
std::string RealPath(const std::string& path);

}  // namespace base
