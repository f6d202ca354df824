#pragma once
// Korvane's command line.

#include <string>
#include <vector>

namespace app {

enum class StartAction { kNormal, kVersion, kSelfTest, kClassic };

// Drops launcher arguments ("-psn_..."); "--version"/"-v" and "--self-test" count only as the
// first remaining argument, exactly; "--classic" counts anywhere, in any case.
StartAction ParseCommandLine(const std::vector<std::string>& args);

// "Korvane by Ostrana v1.0.0\n"
std::string VersionBanner();

}  // namespace app
