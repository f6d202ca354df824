#pragma once
// Which photos of the Master folder are whole: a photo is tagged, exported or listed only when
// no program is still writing it.

#include <optional>
#include <string>
#include <vector>

#include "base/file_version.h"

namespace session {

class AppState;

// For each relative path (with its absolute path), its version when it is whole, else nullopt:
// the rule of base::WholeVersions. Where leases are not available, a photo the scan listed and
// that is still as listed is whole at once.
std::vector<std::optional<base::FileVersion>> WholePhotoVersions(
    AppState& state, const std::vector<std::string>& relPaths,
    const std::vector<std::string>& absPaths);

inline constexpr std::string_view kErrPhotoGone = "la foto non esiste pi\xC3\xB9";
inline constexpr std::string_view kErrPhotoIncomplete =
    "la foto \xC3\xA8 ancora in scrittura da un altro programma, riprova tra poco";

// Why the photo at absPath may not be written now (gone, or open for writing by another
// program), "" when it may; `whole` is what WholePhotoVersions found. Called with the photo's
// write lock held.
std::string PhotoNotWritable(const std::string& absPath,
                             const std::optional<base::FileVersion>& whole);

}  // namespace session
