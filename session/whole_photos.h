#pragma once
// Whether a photo of the Master folder may be written: a photo is tagged, exported or listed
// only when no program is still writing it (base::WholeVersions).

#include <string>
#include <string_view>

#include "base/file_version.h"

namespace session {

inline constexpr std::string_view kErrPhotoGone = "la foto non esiste pi\xC3\xB9";
inline constexpr std::string_view kErrPhotoIncomplete = base::kErrStillWriting;

// Why the photo at absPath may not be written now (gone, being written by another program, or
// another account's photo not known to be whole),
// "" when it may: the rule of base::ReadLease, asked at the moment of the write. Where only
// looks can tell (network folders), the photo is looked at again before every write, listed or
// not. Called with the photo's write lock held.
std::string PhotoNotWritable(const std::string& absPath);

}  // namespace session
