// The session's two exports: 2000-pixel copies and proofs, run as background jobs.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "session/export_jobs.h"

namespace app {

// Starts an export job from the files the body names and its export_all flag, false by default.
// The status is 200 whatever StartExportJob returns, so a caller has to read the outcome from the
// JSON.
void ExportJpeg2000Route(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  sendJSON(res, 200,
           session::StartExportJob(ctx.state, session::kExportKind2000, FilesMember(body),
                                   BoolMember(body, "export_all", false), std::nullopt));
}

void ExportProviniRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  // Only proofs take an enhancement preset; the 2000-pixel route passes nullopt here.
  sendJSON(res, 200,
           session::StartExportJob(ctx.state, session::kExportKindProvini, FilesMember(body),
                                   BoolMember(body, "export_all", false),
                                   OptTextMember(body, "enhancement_preset")));
}

}  // namespace app
