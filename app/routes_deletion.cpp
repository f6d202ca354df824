// Deleting photos: the session's Master folder and any catalogue folder.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"

namespace app {

void PhotosDeleteRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  sendJSON(res, 200, ctx.state.DeletePhotos(FilesMember(body)));
}

void ViewerDeleteRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  sendJSON(res, 200, ctx.state.DeleteViewerPhotos(TextMember(body, "folder"), FilesMember(body)));
}

}  // namespace app
