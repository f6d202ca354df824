#pragma once
// Race tagging from the competitor list: writes a tag into the selected photos of the Master
// folder and into their already exported copies and advances the active row. Every operation
// returns the reply object its route sends unchanged.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace session {

class AppState;

// A photo's tag: the scan's cached one, else read from the photo (and then cached).
std::string getCurrentTag(AppState& state, std::string_view masterDir, std::string_view relPath);

// Tags (or, with `clear`, untags) the photos given by their paths relative to the Master
// folder. Without a manual text the active row's label is the tag. Paths that lead to no photo
// are skipped; a photo deleted meanwhile, still being written by another program, or saved
// anew while it was tagged is not written and counts as a failure. Files are written with no
// lock of the state held; the tag cache takes the tag only while the Master folder is the one
// the request started in.
base::Json ApplyTag(AppState& state, const std::vector<std::string>& relPaths, bool clear,
                    const std::optional<std::string>& manualText, bool advance);

}  // namespace session
