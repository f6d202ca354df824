// Korvane's entry point: command line, start-up in its fixed order, the window shell on the main
// thread, and an orderly shut-down when the shell returns.

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/memory.h"
#include "app/quit_signals.h"
#include "app/self_test.h"
#include "app/startup.h"
#include "base/subprocess.h"

int main(int argc, char** argv) {
  app::CatchQuitSignals();
  base::IgnoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (app::ParseCommandLine(args)) {
    case app::StartAction::kVersion:
      std::fputs(app::VersionBanner().c_str(), stdout);
      return 0;
    case app::StartAction::kHelp:
      std::fputs(app::UsageText().c_str(), stdout);
      return 0;
    case app::StartAction::kSelfTest:
      return app::runSelfTest();
    case app::StartAction::kClassic:
      return 0;
    case app::StartAction::kNormal:
      break;
  }
  app::BoundAllocatorArenas();
  return app::RunKorvane();
}
