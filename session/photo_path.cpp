/*
 * Decides which names and folders count as session photos, and which listed photos already have an
 * export copy. The folder test is shared: the check on an output folder applies it to each folder
 * between the Master and the destination, so both follow one rule. Export marks take two steps,
 * first the stems of the JPEG files in a folder, then their match against the output names of the
 * listed shots. No state is kept between calls; answers about folders and files come from the disk
 * each time.
 */
#include "session/photo_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "base/file_id.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/export_sources.h"

namespace session {

bool isValidScanExt(std::string_view ext) {
  if (!engine::IsSupportedPhotoExt(ext)) return false;
  const std::string e = base::AsciiLower(base::TrimView(ext));
  return e != ".tif" && e != ".tiff" && e != ".bmp";
}

bool scanListsFileName(std::string_view name) {
  return !engine::IsIgnoredSystemFile(name) && isValidScanExt(base::AsciiLower(base::Extension(name)));
}

bool isSidecarName(std::string_view name) {
  return base::AsciiLower(base::Extension(name)) == ".xmp";
}

bool scanEntersFolder(std::string_view name, std::string_view abs, std::string_view folder2000,
                      std::string_view folderProofs) {
  if (name.empty() || name.front() == '.') return false;
  if (engine::IsExportSubfolder(name)) return false;
  if (engine::sameNormDir(abs, folder2000) || engine::sameNormDir(abs, folderProofs)) return false;
  // An export folder reached through a link is still the export folder.
  const auto id = base::FileIdOf(std::string(abs));
  for (std::string_view folder : {folder2000, folderProofs}) {
    // A blank setting names no folder, so it must exclude nothing.
    if (!base::IsBlank(folder) && base::SameFile(id, base::FileIdOf(std::string(folder)))) {
      return false;
    }
  }
  return true;
}

namespace {

// The path with links resolved, its part not made yet kept as written.
std::string ResolvedPath(std::string_view path) {
  std::string existing = base::CleanPath(base::AbsPath(std::string(path)));
  std::string rest;
  // Climbs until a folder exists, moving each missing name to the front of `rest`. For /m/new/a
  // where only /m exists, `rest` grows from "a" to "new/a" and is joined to the real path of /m.
  while (!existing.empty()) {
    const std::string real = base::RealPath(existing);
    if (!real.empty()) return rest.empty() ? real : base::JoinPath(real, rest);
    if (existing == "/") break;
    const std::string name = base::BaseName(existing);
    rest = rest.empty() ? name : name + "/" + rest;
    existing = base::DirName(existing);
  }
  return base::CleanPath(base::AbsPath(std::string(path)));
}

}  // namespace

bool FolderListedBySession(std::string_view masterDir, std::string_view folder,
                           std::string_view folder2000, std::string_view folderProofs) {
  if (base::IsBlank(masterDir) || base::IsBlank(folder)) return false;
  const std::string master = ResolvedPath(base::TrimView(masterDir));
  const std::string dest = ResolvedPath(base::TrimView(folder));
  if (dest == master) return true;
  const auto rel = base::RelPath(master, dest);
  // The test is for "../" with its slash, so a folder inside the Master whose name merely begins
  // with two dots is not taken for one outside.
  if (!rel || *rel == ".." || base::StartsWith(*rel, "../")) return false;
  // Inside the Master: listed only when the scan enters every folder on the way.
  std::string at = master;
  std::string_view rest = *rel;
  // Tests each level from the top: for "a/b" first master/a, then master/a/b. One refused level is
  // enough, since the scan never gets below it.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    at = base::JoinPath(at, name);
    if (!scanEntersFolder(name, at, folder2000, folderProofs)) return false;
  }
  return true;
}

std::unordered_set<std::string> scanExportBasenames(
    const std::string& folder, const std::function<bool(const std::string&)>& keep) {
  std::unordered_set<std::string> stems;
  if (base::IsBlank(folder)) return stems;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) return stems;
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name.empty() || name.front() == '.') continue;
    bool isDir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      // Flag 0 follows links, so a link to a folder is left out like a folder. When the stat
      // fails, the entry goes on as a file.
      isDir = fstatat(dirfd(dir.get()), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) continue;
    const std::string ext = base::AsciiLower(base::Extension(name));
    if (ext != ".jpg" && ext != ".jpeg") continue;
    if (keep && !keep(base::JoinPath(folder, name))) continue;
    stems.insert(name.substr(0, name.size() - ext.size()));
  }
  return stems;
}

std::unordered_map<std::string, bool> exportMarks(const std::vector<std::string>& list,
                                                  const std::unordered_set<std::string>& copies) {
  std::unordered_map<std::string, bool> marks;
  if (copies.empty()) return marks;
  // The stem of the output each photo's shot has (both members of a pair share it).
  const ShotIndex shots(list);
  auto stemOf = [&](const std::string& rel) {
    const std::string name = shots.OutputOf(rel);
    return name.substr(0, name.size() - base::Extension(name).size());
  };
  std::unordered_set<std::string> photoStems;
  for (const auto& rel : list) photoStems.insert(stemOf(rel));
  // Ignoring case is only a fallback. With shot stems IMG_1 and img_1, copy IMG_1 marks the first
  // alone; with only img_1 listed, the same copy is a stray and marks it.
  std::unordered_set<std::string> strays;  // lower-cased stems of copies of no listed photo
  for (const auto& copy : copies) {
    if (!photoStems.count(copy)) strays.insert(base::AsciiLower(copy));
  }
  for (const auto& rel : list) {
    const std::string stem = stemOf(rel);
    if (copies.count(stem) || strays.count(base::AsciiLower(stem))) marks[rel] = true;
  }
  return marks;
}

PhotoPath resolvePhotoPath(std::string_view baseDir, std::string_view relPath) {
  auto [abs, ok] = engine::resolveSafePath(baseDir, relPath);
  // Failure leaves `ok` false and both paths empty, so callers must test `ok` first.
  if (!ok || !engine::fileExists(abs)) return {};
  return {std::string(relPath), abs, true};
}

}  // namespace session
