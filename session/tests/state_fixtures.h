#pragma once
// An application state made for a test: a private data folder whose settings name the given
// Master folder, and no home folder.

#include <memory>
#include <string>

#include "session/app_state.h"

namespace session::testing {

// `dataDir` and `masterDir` are created; the settings file names masterDir.
std::unique_ptr<AppState> NewStateOnMaster(const std::string& dataDir,
                                           const std::string& masterDir);

// The bytes of a file in an export folder that counts as an output of ours: the start of a
// JPEG with our output mark.
std::string OurOutputBytes();

}  // namespace session::testing
