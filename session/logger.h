#pragma once
// The main program's diagnostic log, "tethering_mac.log" in the per-user data folder.

#include <functional>
#include <string>
#include <string_view>

namespace session {

inline constexpr const char* kLogFileName = "tethering_mac.log";

using LogFn = std::function<void(std::string_view message)>;

// Each call appends "[YYYY-MM-DD HH:MM:SS] message\n" with one write and closes the file again;
// failures are ignored. Safe from any thread.
LogFn makeLogger(const std::string& userDataDir);

}  // namespace session
