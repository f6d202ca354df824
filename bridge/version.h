#pragma once

namespace bridge {

inline constexpr const char* kBridgeVersion = "1.0.0";

}  // namespace bridge
