#include "app/routes.h"

namespace app {

void RegisterRoutes(Router& router, session::AppState& state) {
  RegisterPageRoutes(router, state);
  RegisterSystemRoutes(router, state);
}

}  // namespace app
