/*
 * Lists one directory level, sorted by the raw bytes of the names, so "B" comes before "a".
 */
#include "studio/folder_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace studio {

std::vector<FolderEntry> listFolderSorted(const std::string& dir) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    // is_directory follows links, so links are ruled out first; a link to a parent could otherwise
    // send a recursive walk in circles.
    const bool link = it->is_symlink(tec);
    entries.push_back({it->path().filename().string(), !link && it->is_directory(tec)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace studio
