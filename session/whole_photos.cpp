#include "session/whole_photos.h"

#include <shared_mutex>

#include "session/app_state.h"

namespace session {

std::vector<std::optional<base::FileVersion>> WholePhotoVersions(
    AppState& state, const std::vector<std::string>& relPaths,
    const std::vector<std::string>& absPaths) {
  std::vector<std::optional<base::FileVersion>> out;
  for (const auto& abs : absPaths) out.push_back(base::VersionOf(abs));
  std::vector<std::string> toLook;
  std::vector<size_t> at;
  {
    std::shared_lock lock(state.mu);
    for (size_t i = 0; i < out.size(); ++i) {
      if (!out[i]) continue;
      const auto it = state.fileMeta.find(relPaths[i]);
      if (it != state.fileMeta.end() && it->second.size == out[i]->size &&
          it->second.mtimeNs == out[i]->mtimeNs) {
        continue;  // listed as it is now
      }
      toLook.push_back(absPaths[i]);
      at.push_back(i);
    }
  }
  const auto looked = base::WholeVersions(toLook);
  for (size_t k = 0; k < at.size(); ++k) out[at[k]] = looked[k];
  return out;
}

std::string PhotoNotWritable(const std::string& absPath,
                             const std::optional<base::FileVersion>& whole) {
  const auto now = base::VersionOf(absPath);
  if (!now) return std::string(kErrPhotoGone);
  if (whole && base::SameVersion(*now, *whole)) return "";
  // Changed since it was judged (another request's write, or a program still writing it): a
  // second look decides.
  return base::WholeVersion(absPath) ? "" : std::string(kErrPhotoIncomplete);
}

}  // namespace session
