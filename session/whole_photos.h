#pragma once
// Whether a photo of the Master folder may be written: a photo is tagged, exported or listed
// only when no program is still writing it (base::WholeVersions).

#include <string>
#include <string_view>

namespace session {

inline constexpr std::string_view kErrPhotoGone = "la foto non esiste pi\xC3\xB9";
inline constexpr std::string_view kErrPhotoIncomplete =
    "la foto \xC3\xA8 ancora in scrittura da un altro programma, riprova tra poco";

// Why the photo at absPath may not be written now (gone, or being written by another program),
// "" when it may: the rule of base::ReadLease, asked at the moment of the write. Where only
// looks can tell (network folders), the photo is looked at again before every write, listed or
// not. Called with the photo's write lock held.
std::string PhotoNotWritable(const std::string& absPath);

}  // namespace session
