#pragma once
// The window shell. Without a window it opens the page in the default browser and keeps
// serving until SIGINT or SIGTERM (or the shutdown route) ends it, then returns.

#include <string>

#include "session/app_state.h"
#include "session/logger.h"

namespace app {

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts afterwards, so
// RunAppUI can wait for them. Call first thing in main.
void BlockTerminationSignals();

void RunAppUI(session::AppState& state, int port, const session::LogFn& log);

std::string PageAddress(int port);

}  // namespace app
