#pragma once
// Which files of the export folders are outputs of ours. A scan asks about every file there
// every few hundred milliseconds; each file's head is read once per version of the file (path,
// device, inode, size and modification time), not once per scan.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace session {

class OwnOutputCache {
 public:
  // Whether the file at `path` is an output of ours (engine::IsOurOutput).
  bool IsOurs(const std::string& path);
  // Ends a pass over the folders: files not asked about since the last call are forgotten.
  void EndPass();

 private:
  struct Entry {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = 0, mtimeNs = 0;
    bool ours = false;
  };
  std::mutex mu_;  // guards both maps (a leaf)
  std::unordered_map<std::string, Entry> known_, seen_;
};

}  // namespace session
