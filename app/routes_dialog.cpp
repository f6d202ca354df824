// The native pick dialog the page opens for folders, photos and list files.

#include "app/http.h"
#include "app/members.h"
#include "app/pick_dialog.h"
#include "app/routes.h"

namespace app {

void DialogRoute(RouteContext&, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  std::string mode = TextMember(body, "mode");
  if (mode.empty()) mode = TextMember(body, "kind");
  if (mode.empty()) mode = "folder";
  const std::string path =
      NativePickDialog(mode, TextMember(body, "title"), TextMember(body, "initialdir"));
  sendJSON(res, 200, base::Json{{"ok", true}, {"path", path}, {"canceled", path.empty()}});
}

}  // namespace app
