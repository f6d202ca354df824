#pragma once
// File steps of transfers and deletions: reaching a folder's entry without following its link,
// copying into a hidden temporary file, publishing without replacing, and telling whether a
// sidecar still serves another photo. None of them ever writes over an existing file.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace viewer {

// Temporary copies are named ".korvane-copy-<random>.tmp", one of the program's own temporary
// names; scans skip hidden names, so a copy is never listed before it is published under its
// final name, and one a killed run left is removed by a later transfer into that folder.
inline constexpr std::string_view kCopyTempPrefix = ".korvane-copy-";

// One entry of a folder named by an outside relative path.
struct FolderEntry {
  std::string entryPath;   // the entry itself: its folder resolved, the last element as named
  std::string targetPath;  // the file it leads to once links are resolved
  bool isLink = false;     // entryPath is a symbolic link
};

// The entry `rel` of `folder` when both it and the file it leads to stay strictly inside the
// folder once links are resolved, and that file exists; nullopt otherwise.
std::optional<FolderEntry> ResolveFolderEntry(std::string_view folder, std::string_view rel);

// Copies `src` into a new hidden temporary file of `destDir` (mode 0644) and returns its path.
// The copy must have the size the source had when opened; on any failure the temporary file
// is gone.
base::Result<std::string> CopyToTemp(const std::string& src, const std::string& destDir);

// Writes everything of the file system that holds `dir` to disk (files and names); true when
// that succeeded.
bool SyncFileSystemOf(const std::string& dir);

// The stem (path without extension) of a path.
std::string PathStem(std::string_view path);

// True when `sidecar` is named after the photo's stem (a.xmp for a.jpg), so any other photo
// with that stem (a.ARW) reads it too.
bool IsStemSidecar(std::string_view photoPath, std::string_view sidecar);

// Whether a folder still holds a photo other than `photoPath` with the same stem. Each folder is
// listed once; the photos found are looked up again on every question, so files removed
// meanwhile no longer count.
class SiblingPhotos {
 public:
  bool OtherPhotoWithStem(const std::string& photoPath);

 private:
  // folder -> stem -> names of the photos with that stem
  std::map<std::string, std::map<std::string, std::set<std::string>>> folders_;
};

}  // namespace viewer
