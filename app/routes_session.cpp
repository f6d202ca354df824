// Session creation, the capture naming pattern and the forced rescan.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "base/text.h"
#include "session/competitors.h"
#include "session/state_payload.h"

namespace app {

void SessionCreateRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  // A new session made among the current session's shots would be listed as shots of it.
  if (SentOutputAmongOriginals(res, ctx, TextMember(body, "parent_dir"))) return;
  sendJSON(res, 200,
           ctx.state.CreateSession(TextMember(body, "parent_dir"), TextMember(body, "name")));
}

void SessionNamingRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  std::string pattern;
  std::int64_t seq = 0;
  {
    std::unique_lock lock(s.mu);
    // An absent pattern switches renaming off.
    s.config.nextCapturePattern = base::Trim(TextMember(body, "pattern"));
    if (auto v = base::JsonInt(base::JsonMember(body, "seq")); v && *v >= 1) {
      s.config.nextCaptureSeq = *v;
    }
    ++s.stateVersion;
    pattern = s.config.nextCapturePattern;
    seq = s.config.nextCaptureSeq;
  }
  sendJSON(res, 200,
           session::WithSaveFailure(base::Json{{"ok", true}, {"pattern", pattern}, {"seq", seq}},
                                    s.saveConfig()));
}

void RescanRoute(RouteContext& ctx, const httplib::Request&, httplib::Response& res) {
  ctx.state.ScanAndUpdate(true);
  sendJSONWithState(res, base::Json{{"ok", true}}, session::BuildStatePayload(ctx.state));
}

}  // namespace app
