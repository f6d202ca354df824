#pragma once
// Finds a running process by its exact command name, as `pgrep -x` would, by reading
// <procRoot>/*/comm.

#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::string_view kRemoteProcessName = "Remote";

bool IsProcessNameRunning(std::string_view name, const std::string& procRoot = "/proc");

}  // namespace bridge
