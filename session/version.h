#pragma once

namespace session {

// The version of the banner, the ping reply, the state documents and the update check.
inline constexpr const char* AppVersion = "1.0.0";

}  // namespace session
