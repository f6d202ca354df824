#include "base/file_version.h"

#include <sys/stat.h>

#include <thread>

namespace base {
namespace {

std::int64_t Ns(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool Unchanged(const FileVersion& a, const FileVersion& b) {
  return SameVersion(a, b) && a.ctimeNs == b.ctimeNs;
}

}  // namespace

FileVersion VersionOfStat(const struct stat& st) {
  return FileVersion{{st.st_dev, st.st_ino}, st.st_size, Ns(st.st_mtim), Ns(st.st_ctim)};
}

std::optional<FileVersion> VersionOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return VersionOfStat(st);
}

bool SameVersion(const FileVersion& a, const FileVersion& b) {
  return a.id == b.id && a.size == b.size && a.mtimeNs == b.mtimeNs;
}

bool ChangedRecently(const FileVersion& v) {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::int64_t window = std::chrono::nanoseconds(kFreshWindow).count();
  // The change time, which no program can set: a copy that keeps the original's modification
  // time still moves it.
  return v.ctimeNs > now - window;
}

std::vector<std::optional<FileVersion>> WholeVersions(std::span<const std::string> paths) {
  std::vector<std::optional<FileVersion>> out;
  out.reserve(paths.size());
  bool anyRecent = false;
  for (const auto& p : paths) {
    out.push_back(VersionOf(p));
    anyRecent = anyRecent || (out.back() && ChangedRecently(*out.back()));
  }
  if (!anyRecent) return out;
  std::this_thread::sleep_for(kSettleLook);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!out[i] || !ChangedRecently(*out[i])) continue;
    const auto again = VersionOf(paths[i]);
    if (!again || !Unchanged(*again, *out[i])) out[i].reset();
  }
  return out;
}

std::optional<FileVersion> WholeVersion(const std::string& path) {
  return WholeVersions(std::span<const std::string>(&path, 1)).front();
}

}  // namespace base
