#pragma once
// Which files the session lists, and the gate through which routes reach a session photo.

#include <string>
#include <string_view>
#include <unordered_set>

namespace session {

// A supported photo type other than TIFF and BMP.
bool isValidScanExt(std::string_view ext);

// Lower-cased stems of the .jpg/.jpeg files directly inside `folder` (hidden names and
// sub-folders left out); empty for a blank, missing or unreadable folder.
std::unordered_set<std::string> scanExportBasenames(const std::string& folder);

struct PhotoPath {
  std::string relPath;  // as given, not cleaned
  std::string absPath;
  bool ok = false;
};
// resolveSafePath plus an existence check.
PhotoPath resolvePhotoPath(std::string_view baseDir, std::string_view relPath);

}  // namespace session
