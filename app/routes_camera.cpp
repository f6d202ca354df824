// The desktop launchers and the camera link settings.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "session/camera_status.h"
#include "session/remote_app.h"

namespace app {
namespace {

constexpr const char* kFolderNotFoundText = "Cartella non trovata sul computer.";
constexpr const char* kClassicText = "Interfaccia classica disponibile solo su Windows.";
constexpr const char* kShortcutText = "Collegamento Desktop automatico disponibile su Windows.";

}  // namespace

void OpenFolderRoute(RouteContext&, const httplib::Request& req, httplib::Response& res) {
  const base::Status opened = session::OpenFolderInOS(TextMember(readJSONBody(req), "path"));
  if (!opened.ok()) {
    sendJSON(res, 200, base::Json{{"ok", false}, {"error", kFolderNotFoundText}});
    return;
  }
  sendJSON(res, 200, base::Json{{"ok", true}});
}

void OpenSonyRemoteRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  base::Json reply = session::OpenSonyRemoteApp(TextMember(readJSONBody(req), "path"));
  ctx.state.UpdateSonyStatusBackground();
  session::SonyStatus status;
  {
    std::shared_lock lock(ctx.state.mu);
    status = ctx.state.sonyStatus;
  }
  reply["sony_status"] = session::ToJson(status);
  sendJSON(res, 200, reply);
}

void OpenClassicRoute(RouteContext&, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, base::Json{{"ok", false}, {"error", kClassicText}});
}

void CreateShortcutRoute(RouteContext&, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, base::Json{{"ok", false}, {"error", kShortcutText}});
}

}  // namespace app
