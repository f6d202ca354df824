#pragma once
// Opens a folder, file or web address with the desktop's default application (xdg-open).

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

inline constexpr const char* kSystemOpener = "xdg-open";

// `target` must be an absolute path or an http(s) address, so nothing reads as an option. The
// program gets it as its one argument (no shell) and is not waited for. `program` is for tests.
Status OpenWithSystem(std::string_view target, const std::string& program = kSystemOpener);

}  // namespace base
