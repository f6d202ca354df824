#include "session/whole_photos.h"

#include <shared_mutex>

#include "session/app_state.h"

namespace session {

std::vector<std::optional<base::FileVersion>> WholePhotoVersions(
    AppState& state, const std::vector<std::string>& relPaths,
    const std::vector<std::string>& absPaths) {
  std::vector<std::optional<base::FileVersion>> out(absPaths.size());
  std::vector<std::string> toLook;
  std::vector<std::optional<base::FileVersion>> seen;
  std::vector<size_t> at;
  for (size_t i = 0; i < absPaths.size(); ++i) {
    const base::ReadLease lease(absPaths[i]);
    if (!lease.Version() || lease.WritersThen() == base::Writers::writing) continue;
    if (lease.WritersThen() == base::Writers::none) {
      out[i] = lease.Version();
      continue;
    }
    toLook.push_back(absPaths[i]);
    seen.push_back(lease.Version());
    at.push_back(i);
  }
  if (at.empty()) return out;
  // Without leases, a photo the scan listed and that is still as listed needs no second look.
  {
    std::shared_lock lock(state.mu);
    for (size_t k = 0; k < at.size(); ++k) {
      const auto it = state.fileMeta.find(relPaths[at[k]]);
      if (it != state.fileMeta.end() && it->second.size == seen[k]->size &&
          it->second.mtimeNs == seen[k]->mtimeNs) {
        out[at[k]] = seen[k];
        seen[k].reset();  // not looked at again
      }
    }
  }
  const auto looked = base::SettledByLooks(toLook, seen);
  for (size_t k = 0; k < at.size(); ++k) {
    if (looked[k]) out[at[k]] = looked[k];
  }
  return out;
}

std::string PhotoNotWritable(const std::string& absPath,
                             const std::optional<base::FileVersion>& whole) {
  const base::ReadLease lease(absPath);
  const auto& now = lease.Version();
  if (!now) return std::string(kErrPhotoGone);
  switch (lease.WritersThen()) {
    case base::Writers::none:
      return "";
    case base::Writers::writing:
      return std::string(kErrPhotoIncomplete);
    case base::Writers::unknown:
      break;
  }
  if (whole && base::SameVersion(*now, *whole)) return "";
  // Changed since it was judged (another request's write, or a program still writing it): a
  // second look decides.
  return base::WholeVersion(absPath) ? "" : std::string(kErrPhotoIncomplete);
}

}  // namespace session
