#pragma once
// What each pick dialog mode chooses: plain data, kept apart from GTK so it is testable.

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

struct PickMode {
  bool folder = false;                       // chooses one folder (new ones may be created)
  std::string_view defaultTitle;             // used when the caller's title is blank
  std::span<const std::string_view> types;   // allowed file extensions; empty for folders
};

// The mode is compared trimmed and in lower case; an unknown mode picks a competitor list.
PickMode PickModeFor(std::string_view mode);

// The folder a pick dialog opens in: the caller's initial folder when it is an existing folder,
// else the home folder when that is one, else "" (GTK's own choice, its "Recent" page).
std::string PickStartFolder(std::string_view initialDir, std::string_view home);

// A path the operator typed where no chooser can open, held to what the chooser would allow:
// "~" stands for `home`; the path must then be absolute and exist, as a folder for a folder mode,
// else as a regular file of one of the mode's types. The cleaned path, or what is wrong with it.
base::Result<std::string> CheckTypedPath(const PickMode& mode, std::string_view typed,
                                         std::string_view home);

// A glob matching "*.<ext>" in any letter case, e.g. "jpg" -> "*.[jJ][pP][gG]".
std::string CaseInsensitiveGlob(std::string_view ext);

}  // namespace app
