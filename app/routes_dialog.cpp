// The native pick dialog the page opens for folders, photos and list files.

#include "app/http.h"
#include "app/members.h"
#include "app/pick_dialog.h"
#include "app/routes.h"

namespace app {

bool SentPickFailure(httplib::Response& res, const PickOutcome& picked) {
  if (picked.error.empty()) return false;
  base::Json reply{{"ok", false}, {"error", picked.error}};
  if (picked.noPicker) reply["no_picker"] = true;
  sendJSON(res, 200, reply);
  return true;
}

// "path" is what the operator typed where no dialog can open; it is checked, not chosen.
void DialogRoute(RouteContext&, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  std::string mode = TextMember(body, "mode");
  if (mode.empty()) mode = TextMember(body, "kind");
  if (mode.empty()) mode = "folder";
  const PickOutcome picked = PickOrTyped(
      mode, TextMember(body, "title"), TextMember(body, "initialdir"), OptTextMember(body, "path"));
  if (SentPickFailure(res, picked)) return;
  sendJSON(res, 200,
           base::Json{{"ok", true}, {"path", picked.path}, {"canceled", picked.path.empty()}});
}

}  // namespace app
