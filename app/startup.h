#pragma once
// Korvane's normal start: data folder and log, the application state, the local server, the
// background loops, the window until it quits, then the orderly shut-down.

#include <functional>

#include "app/server.h"
#include "app/window_shell.h"
#include "session/app_state.h"

namespace app {

struct StartHooks {
  WindowHooks window;
  // Called with the state once the server and background loops run, before the window opens.
  std::function<void(session::AppState&)> started;
  // The port tried first (the window tests give each run its own, so two starts share an origin).
  int preferredPort = kPreferredPort;
};

// The program's exit status.
int RunKorvane(const StartHooks& hooks = {});

}  // namespace app
