#pragma once
// The native pick dialog that routes use to ask the operator for a folder or a file.

#include <string>
#include <string_view>

namespace app {

// Shows the pick dialog for `mode` ("folder", "photo", "png", anything else: a competitor list)
// over the Korvane window and blocks the caller until it closes. Returns the chosen path, or ""
// when cancelled or when no window is running. One dialog at a time: a second caller waits.
std::string NativePickDialog(std::string_view mode, std::string_view title,
                             std::string_view initialDir);

}  // namespace app
