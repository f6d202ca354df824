#pragma once
// Korvane's command line.

#include <string>
#include <vector>

namespace app {

enum class StartAction { kNormal, kVersion, kHelp, kSelfTest, kClassic };

// Drops launcher arguments ("-psn_..."); "--version"/"-v", "--help"/"-h" and "--self-test" count
// only as the first remaining argument, exactly; "--classic" counts anywhere, in any case. Any
// other argument is ignored (launchers add their own).
StartAction ParseCommandLine(const std::vector<std::string>& args);

// What `korvane --help` prints.
std::string UsageText();

// "Korvane by Ostrana v1.0.0\n"
std::string VersionBanner();

}  // namespace app
