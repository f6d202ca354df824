#pragma once
// The window shell: the Korvane window until the program quits. Without a display it opens the
// page in the default browser and keeps serving until SIGINT or SIGTERM (or the shutdown route)
// ends it. Either way it returns, and the program shuts down in order.

#include <string>

#include "app/window_shell.h"
#include "session/app_state.h"
#include "session/logger.h"

namespace app {

void RunAppUI(session::AppState& state, int port, const session::LogFn& log,
              const WindowHooks& hooks = {});

std::string PageAddress(int port);

}  // namespace app
