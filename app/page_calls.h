#pragma once
// The script texts through which the window shell calls the page's functions. Every value is
// written as a JSON literal, which is also a valid script literal, so no text can end the call
// early or run code of its own.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace app {

// A script string literal holding `text` (quotes, backslashes, line ends and the script-closing
// characters escaped).
std::string ScriptString(std::string_view text);

// "window.sfShortcut && window.sfShortcut("<id>");"
std::string ShortcutCall(std::string_view actionId);
// Asks the page to reload its state.
std::string RefreshStateCall();
// Hands dropped paths to the page in one array, in drop order.
std::string DroppedPathsCall(const std::vector<std::string>& paths);
// Shows a camera status record on the page's download bar.
std::string LiveCameraDownloadCall(const base::Json& status);

}  // namespace app
