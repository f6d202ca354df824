#include "app/startup.h"

#include <stop_token>
#include <string>

#include "app/server.h"
#include "app/ui_shell.h"
#include "base/paths.h"
#include "engine/files.h"
#include "session/logger.h"

namespace app {

int RunKorvane(const StartHooks& hooks) {
  std::string refused;
  const std::string userDataDir = base::ResolveUserDataDir(&refused);
  const session::LogFn log = session::makeLogger(userDataDir);
  if (!refused.empty()) log(refused);
  auto state = session::NewAppState(userDataDir, engine::resolveResourcesDir());

  auto server = StartHTTPServer(*state, hooks.preferredPort);
  if (!server.ok()) {
    log("Errore avvio server locale: " + server.error());
    return 1;
  }

  std::stop_source stop;
  state->UpdateSonyStatusBackground();
  state->ScanAndUpdate(true);
  state->StartBackgroundWatchers(stop.get_token());
  state->StartUpdateCheck();
  if (hooks.started) hooks.started(*state);

  RunAppUI(*state, (*server)->port(), log, hooks.window);

  // Orderly shut-down for a window shell that returns.
  stop.request_stop();
  state->StopCameraBridge();
  (*server)->Shutdown();
  return 0;
}

}  // namespace app
