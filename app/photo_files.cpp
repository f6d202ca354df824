#include "app/photo_files.h"

#include <sys/stat.h>

#include "app/http.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/photo_path.h"

namespace app {

std::optional<std::string> ResolveServablePhoto(std::string_view folder, std::string_view rel) {
  if (folder.empty() || folder.front() != '/' || rel.empty()) return std::nullopt;
  const session::PhotoPath photo = session::resolvePhotoPath(folder, rel);
  if (!photo.ok) return std::nullopt;
  if (!engine::IsSupportedPhotoExt(base::Extension(rel)) ||
      !engine::IsSupportedPhotoExt(base::Extension(photo.absPath))) {
    return std::nullopt;
  }
  struct stat st {};
  if (stat(photo.absPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return photo.absPath;
}

std::optional<std::string> ResolveFolderPhotoQuery(const httplib::Request& req) {
  const std::string folder = base::Trim(queryParam(req, "folder"));
  const std::string rel = base::Trim(queryParam(req, "rel"));
  if (folder.empty()) return std::nullopt;
  return ResolveServablePhoto(base::CleanPath(folder), rel);
}

std::string PhotoRelParam(const httplib::Request& req) {
  std::string rel = queryParam(req, "rel");
  return rel.empty() ? queryParam(req, "file") : rel;
}

}  // namespace app
