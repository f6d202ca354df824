#include "app/command_line.h"

#include "base/text.h"
#include "session/version.h"

namespace app {

StartAction ParseCommandLine(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& a : args) {
    if (!base::StartsWith(a, "-psn_")) kept.push_back(a);
  }
  if (!kept.empty()) {
    if (kept[0] == "--version" || kept[0] == "-v") return StartAction::kVersion;
    if (kept[0] == "--self-test") return StartAction::kSelfTest;
  }
  for (const auto& a : kept) {
    if (base::EqualsIgnoreCase(a, "--classic")) return StartAction::kClassic;
  }
  return StartAction::kNormal;
}

std::string VersionBanner() {
  return std::string("Korvane by Ostrana v") + session::AppVersion + "\n";
}

}  // namespace app
