// Liveness, the state documents, the page's closing notice and quitting.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "session/state_payload.h"
#include "session/version.h"

namespace app {
namespace {

constexpr const char* kBusyText = "Un'esportazione è ancora in corso!";
// Long enough for the reply to reach the page before the window goes.
constexpr std::chrono::milliseconds kQuitDelay{150};

}  // namespace

void PingRoute(RouteContext&, const httplib::Request&, httplib::Response& res) {
  base::Json body = base::Json::object();
  body["ok"] = true;
  body["app"] = "korvane";
  body["platform"] = "linux";
  body["version"] = session::AppVersion;
  body["app_version"] = session::AppVersion;
  sendJSON(res, 200, body);
}

void ClientClosedRoute(RouteContext&, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, base::Json{{"ok", true}});
}

void StateRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // The list version the page holds, when it asks with one.
  std::optional<std::int64_t> held;
  if (auto v = QueryInt(req, "excel_version")) held = *v;
  sendJSONText(res, 200, session::BuildStatePayload(ctx.state, held));
}

void HeartbeatRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  sendJSONText(res, 200, session::BuildHeartbeatPayload(ctx.state));
}

void ShutdownRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const bool force = BoolMember(readJSONBody(req), "force", false);
  session::AppState& s = ctx.state;
  bool busy = false;
  {
    std::shared_lock lock(s.mu);
    busy = s.job2000.running || s.jobProvini.running || s.wmBatchJob.running ||
           (s.wmApp && s.wmApp->IsRunning());
  }
  if (busy && !force) {
    sendJSON(res, 200, base::Json{{"ok", false}, {"busy", true}, {"error", kBusyText}});
    return;
  }
  sendJSON(res, 200, base::Json{{"ok", true}});
  if (auto quit = s.callbacks().onShutdownReq) ctx.quit.Start(std::move(quit), kQuitDelay);
}

}  // namespace app
