#pragma once
// One folder's entries in name order, as the studio's folder walks visit them.

#include <string>
#include <vector>

namespace studio {

struct FolderEntry {
  std::string name;
  bool isDir = false;  // a real folder; a link to one counts as not a folder (never entered)
};

// Empty when the folder cannot be read; entries that vanish while listed are left out.
std::vector<FolderEntry> listFolderSorted(const std::string& dir);

}  // namespace studio
