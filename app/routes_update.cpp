// The update check: its status, a check on demand, and opening the update's page.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "base/text.h"
#include "session/remote_app.h"
#include "session/update.h"

namespace app {
namespace {

// The product page opened when the version document names no link. Like the version document,
// it lives on the maker's web service; the reserved ".invalid" name stands for it until one is
// configured.
constexpr const char* kProductPageURL = "https://www.korvane.invalid/korvane/";

session::UpdateStatus CurrentStatus(session::AppState& s) {
  return s.updater ? s.updater->Status() : session::UpdateStatus{};
}

}  // namespace

void UpdateStatusRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, base::Json{{"ok", true}, {"update", session::ToJson(CurrentStatus(ctx.state))}});
}

void UpdateCheckRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  session::UpdateStatus status = ctx.state.updater ? ctx.state.updater->CheckNow()
                                                   : session::UpdateStatus{};
  ctx.state.bumpStateVersion();
  sendJSON(res, 200, base::Json{{"ok", true}, {"update", session::ToJson(status)}});
}

void UpdateOpenRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const std::string target = base::AsciiLower(base::Trim(TextMember(readJSONBody(req), "target")));
  const session::UpdateStatus status = CurrentStatus(ctx.state);
  std::string link;
  if (target == "release") {
    link = status.releasePageURL.empty() ? status.downloadURL : status.releasePageURL;
  } else {
    link = status.downloadURL.empty() ? status.releasePageURL : status.downloadURL;
  }
  if (link.empty()) link = session::safeHTTPSURL(kProductPageURL);
  const base::Status opened = session::OpenExternalURL(link);
  if (!opened.ok()) {
    sendJSON(res, 400, base::Json{{"ok", false}, {"error", opened.error()}});
    return;
  }
  sendJSON(res, 200, base::Json{{"ok", true}, {"url", link}});
}

}  // namespace app
