#pragma once
// An application state for korvane-dev commands: a private data folder under TMPDIR (the
// user's settings are never touched) and the given folder as the Master folder.

#include <memory>
#include <string>

#include "session/app_state.h"

namespace devtool {

// `dataDir` receives the private folder, for the caller to remove; null when it cannot be made.
std::unique_ptr<session::AppState> StateOnFolder(const std::string& masterDir,
                                                 std::string& dataDir);

}  // namespace devtool
