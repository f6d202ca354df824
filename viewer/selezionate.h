#pragma once
// Where the catalogue proposes to put the photos picked from a folder.

#include <string>
#include <string_view>

namespace viewer {

// The proposed "Selezionate" folder for a scanned folder, given the session's Master folder:
// the sibling of a session's Master, Capture or Provini folder; inside a folder that holds one
// of those (or a Selezionate folder); else decided the same way by the Master folder; else
// inside the scanned folder. "" for a blank or root folder. The folder need not exist.
std::string SuggestSelezionateDir(std::string_view scanFolder, std::string_view remoteFolder);

}  // namespace viewer
