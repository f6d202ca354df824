/*
 * Asks the system what a path names and turns failure into an empty result.
 */
#include "base/file_id.h"

#include <sys/stat.h>

#include <cstdlib>

namespace base {

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

bool SameFile(const std::optional<FileId>& a, const std::optional<FileId>& b) {
  return a && b && *a == *b;
}

std::string RealPath(const std::string& path) {
  // Given nullptr, realpath allocates the result itself, so it must be freed after the copy.
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return "";
  std::string out(r);
  std::free(r);
  return out;
}

}  // namespace base
