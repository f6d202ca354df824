// Liveness and the page's closing notice.

#include "app/http.h"
#include "app/routes.h"
#include "session/version.h"

namespace app {

void RegisterSystemRoutes(Router& router, session::AppState&) {
  router.handle("/api/ping", [](const httplib::Request&, httplib::Response& res) {
    base::Json body = base::Json::object();
    body["ok"] = true;
    body["app"] = "korvane";
    body["platform"] = "linux";
    body["version"] = session::AppVersion;
    body["app_version"] = session::AppVersion;
    sendJSON(res, 200, body);
  });
  router.handle("/api/client-closed", [](const httplib::Request&, httplib::Response& res) {
    sendJSON(res, 200, base::Json{{"ok", true}});
  });
}

}  // namespace app
