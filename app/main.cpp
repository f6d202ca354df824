// Korvane's entry point: command line, start-up in its fixed order, the window shell on the main
// thread, and an orderly shut-down when the shell returns.

#include <cstdio>
#include <stop_token>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/server.h"
#include "app/ui_shell.h"
#include "base/paths.h"
#include "base/subprocess.h"
#include "engine/files.h"
#include "session/app_state.h"
#include "session/logger.h"

namespace {

int RunSelfTest() {
  std::fprintf(stderr, "Self-test non disponibile in questa versione.\n");
  return 1;
}

int RunKorvane() {
  const std::string userDataDir = base::ResolveUserDataDir();
  const session::LogFn log = session::makeLogger(userDataDir);
  auto state = session::NewAppState(userDataDir, engine::resolveResourcesDir());

  auto server = app::StartHTTPServer(*state, app::kPreferredPort);
  if (!server.ok()) {
    log("Errore avvio server locale: " + server.error());
    return 1;
  }

  std::stop_source stop;
  state->UpdateSonyStatusBackground();
  state->ScanAndUpdate(true);
  state->StartBackgroundWatchers(stop.get_token());
  state->StartUpdateCheck();

  app::RunAppUI(*state, (*server)->port(), log);

  // Orderly shut-down for a window shell that returns.
  stop.request_stop();
  state->StopCameraBridge();
  (*server)->Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  app::BlockTerminationSignals();
  base::IgnoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  switch (app::ParseCommandLine(args)) {
    case app::StartAction::kVersion:
      std::fputs(app::VersionBanner().c_str(), stdout);
      return 0;
    case app::StartAction::kSelfTest:
      return RunSelfTest();
    case app::StartAction::kClassic:
      return 0;
    case app::StartAction::kNormal:
      break;
  }
  return RunKorvane();
}
