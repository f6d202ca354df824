#pragma once
// Which files the session lists, and the gate through which routes reach a session photo.

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace session {

// A supported photo type other than TIFF and BMP.
bool isValidScanExt(std::string_view ext);

// A file name the Master folder scan lists (given content): a scan type, not a system file.
bool scanListsFileName(std::string_view name);
// A name of the race-tag sidecar kind (".xmp" in any letter case).
bool isSidecarName(std::string_view name);
// Whether the scan enters a sub-folder of the Master folder (`name` inside, `abs` its path): not
// hidden, not an export sub-folder, not the 2000-pixel or the proof folder.
bool scanEntersFolder(std::string_view name, std::string_view abs, std::string_view folder2000,
                      std::string_view folderProofs);

// Why an output folder is refused where the session lists its photos.
inline constexpr std::string_view kErrOutputAmongOriginals =
    "Cartella di destinazione non valida: \xC3\xA8 la Cartella Master della sessione (o una sua "
    "sottocartella di scatti). Scegli una cartella fuori dalla Master, per non mescolare i file "
    "prodotti con gli originali.";

// Whether files written into `folder` would be listed among the session's photos: it is the
// Master folder, or a folder inside it that the scan enters (not hidden, not an export folder,
// not the copies' or the proofs' folder). Links are resolved; a folder not made yet counts by
// where it would be.
bool FolderListedBySession(std::string_view masterDir, std::string_view folder,
                           std::string_view folder2000, std::string_view folderProofs);

// Stems (case kept) of the .jpg/.jpeg files directly inside `folder` (hidden names and
// sub-folders left out) that `keep` (given the file's path) accepts, every one without it;
// empty for a blank, missing or unreadable folder.
std::unordered_set<std::string> scanExportBasenames(
    const std::string& folder, const std::function<bool(const std::string&)>& keep = {});

// The listed photos (relative paths) that an export folder's copies (their stems) stand for. A
// copy marks the photos of the shot whose output has exactly its stem (ShotIndex), so names that
// differ only in case are different photos; a copy whose stem is no listed shot's output marks
// the photos it matches ignoring case (a copy made where names ignore case).
std::unordered_map<std::string, bool> exportMarks(const std::vector<std::string>& list,
                                                  const std::unordered_set<std::string>& copies);

struct PhotoPath {
  std::string relPath;  // as given, not cleaned
  std::string absPath;
  bool ok = false;
};
// resolveSafePath plus an existence check.
PhotoPath resolvePhotoPath(std::string_view baseDir, std::string_view relPath);

}  // namespace session
