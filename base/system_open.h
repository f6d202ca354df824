#pragma once
// Opens a folder, file or web address with the desktop's default application (xdg-open).

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

inline constexpr const char* kSystemOpener = "xdg-open";

// `target` must be an absolute path or an http(s) address, so nothing reads as an option. The
// program gets it as its one argument (no shell) and is not waited for. `program` is for tests.
Status OpenWithSystem(std::string_view target, const std::string& program = kSystemOpener);

// The same, waiting up to `wait` for the opener's answer. An opener that ends in failure (no
// browser configured: "no method available") is an error with its first complaint; one still
// running by then is showing the target (some run the browser in the foreground) and counts as
// opened. It is reaped in the background either way.
Status OpenWithSystemChecked(std::string_view target, std::chrono::milliseconds wait,
                             const std::string& program = kSystemOpener);

}  // namespace base
