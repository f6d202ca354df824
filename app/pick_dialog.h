#pragma once
// The native pick dialog that routes use to ask the operator for a folder or a file.

#include <optional>
#include <string>
#include <string_view>

namespace app {

// Shows the pick dialog for `mode` ("folder", "photo", "png", anything else: a competitor list)
// over the Korvane window and blocks the caller until it closes. Returns the chosen path, "" when
// cancelled, or nullopt when no dialog can open (no window runs: the page is in a browser, or the
// program is quitting). One dialog at a time: a second caller waits. It opens where
// PickStartFolder says for `current` (the value being chosen) and `sessionDir`.
std::optional<std::string> NativePickDialog(std::string_view mode, std::string_view title,
                                            std::string_view current,
                                            std::string_view sessionDir = {});

// What a pick route got: a path (chosen in the dialog, or typed by the operator and checked as
// the dialog would limit it), nothing (the dialog was dismissed), or a failure to show.
struct PickOutcome {
  std::string path;       // "" when dismissed or failed
  std::string error;      // why nothing was picked; "" unless failed
  bool noPicker = false;  // failed because no dialog can open
};

// A typed path when the request carries one (no dialog opens), else the dialog.
struct PickRequest {
  std::string_view mode;
  std::string_view title;
  std::string_view current;     // the value being chosen, where the dialog opens
  std::string_view sessionDir;  // where it opens when `current` tells nothing
  std::optional<std::string> typed;
  bool newFolder = false;       // a typed folder may be one not made yet (CheckTypedPath)
  // An output folder: the chooser opens beside the session, never on its Master (sessionDir is
  // then the Master), nor on `current` when `currentListed` says the session lists photos there.
  bool output = false;
  bool currentListed = false;
};
PickOutcome PickOrTyped(const PickRequest& request);

}  // namespace app
