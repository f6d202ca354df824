// The page, its documents, and the fallback for every path not in the table.

#include "app/http.h"
#include "app/routes.h"
#include "app/web_assets.h"

namespace app {
namespace {

// Binds page and asset paths to functions that return their bytes, called anew on each request and
// sent with no-store.
void serveFixed(Router& router, const char* path, std::string_view type, std::string_view (*body)()) {
  // The lambda keeps type as a view, so its text must outlive the router; the literals passed
  // below do.
  router.handle(path, [type, body](const httplib::Request&, httplib::Response& res) {
    sendBytes(res, 200, type, "no-store", {}, body());
  });
}

}  // namespace

void RegisterPageRoutes(Router& router, session::AppState&) {
  router.handle("/", [](const httplib::Request& req, httplib::Response& res) {
    const std::string& p = req.path;
    // These four paths get the page; another path that lands here, say /foo, is answered as not
    // found.
    if (p == "/" || p == "/index.html" || p == "/tethering" || p == "/tethering/") {
      sendBytes(res, 200, "text/html; charset=utf-8", "no-store", {}, IndexHtml());
      return;
    }
    sendNotFound(res);
  });
  serveFixed(router, "/manifest.webmanifest", "application/manifest+json; charset=utf-8", WebManifest);
  serveFixed(router, "/logo.png", "image/png", LogoPng);
  // Same bytes as /logo.png: nothing is resized for this name.
  serveFixed(router, "/logo-192.png", "image/png", LogoPng);
  serveFixed(router, "/favicon.ico", "image/x-icon", FaviconIco);
  serveFixed(router, "/api/manual", "application/json; charset=utf-8", ManualJson);
}

}  // namespace app
