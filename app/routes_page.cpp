// The page itself, and the fallback for every path not in the table.

#include "app/http.h"
#include "app/routes.h"
#include "app/web_assets.h"

namespace app {

void RegisterPageRoutes(Router& router, session::AppState&) {
  router.handle("/", [](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    if (p == "/" || p == "/index.html" || p == "/tethering" || p == "/tethering/") {
      sendBytes(res, 200, "text/html; charset=utf-8", "no-store", {}, IndexHtml());
      return;
    }
    sendNotFound(res);
  });
}

}  // namespace app
