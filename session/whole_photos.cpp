/*
 * Turns a read lease's view of a photo into an error text or an empty one; an undecided writer
 * state passes only where looks may decide, and then needs the final whole-version check.
 */
#include "session/whole_photos.h"

#include "base/file_version.h"

namespace session {

std::string PhotoNotWritable(const std::string& absPath) {
  const base::ReadLease lease(absPath);
  if (!lease.Version()) return std::string(kErrPhotoGone);
  switch (lease.WritersThen()) {
    case base::Writers::none:
      return "";
    case base::Writers::writing:
      return std::string(kErrPhotoIncomplete);
    case base::Writers::unknown:
      if (!lease.LooksDecide()) return std::string(base::kErrWholeNotKnown);
      break;
  }
  return base::WholeVersion(absPath) ? "" : std::string(kErrPhotoIncomplete);
}

}  // namespace session
