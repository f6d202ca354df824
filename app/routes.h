#pragma once
// Registration of every API route, in the order of the route table.

#include "app/router.h"
#include "session/app_state.h"

namespace app {

void RegisterRoutes(Router& router, session::AppState& state);

// One function per group of routes.
void RegisterPageRoutes(Router& router, session::AppState& state);
void RegisterSystemRoutes(Router& router, session::AppState& state);

}  // namespace app
