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

// The folder a pick dialog opens in: the folder of what is being chosen (`current`: itself when
// it is a folder, else its nearest existing parent other than "/"), else the session's folder,
// else home, else "" (GTK's own choice, its "Recent" page).
std::string PickStartFolder(std::string_view current, std::string_view sessionDir,
                            std::string_view home);

// Where the chooser of an output folder (or of a new session's parent) opens when it has nothing
// better: beside the session, in the folder that holds the session's own folder (the Master's
// parent when the Master is called "Master" or "Capture", else the Master itself), never in the
// Master, where outputs would be listed among the shots. "" without a Master.
std::string BesideSession(std::string_view masterDir);

// A path the operator typed where no chooser can open, held to what the chooser would allow:
// "~" stands for `home`; the path must then be absolute and exist, as a folder for a folder mode,
// else as a regular file of one of the mode's types. With `newFolder` a folder mode also takes a
// folder that does not exist yet inside an existing one, as the chooser's "new folder" would.
// The cleaned path, or what is wrong with it.
base::Result<std::string> CheckTypedPath(const PickMode& mode, std::string_view typed,
                                         std::string_view home, bool newFolder = false);

// A glob matching "*.<ext>" in any letter case, e.g. "jpg" -> "*.[jJ][pP][gG]".
std::string CaseInsensitiveGlob(std::string_view ext);

}  // namespace app
