// The native pick dialog the page opens for folders, photos and list files.

#include <shared_mutex>

#include "app/http.h"
#include "app/members.h"
#include "app/pick_dialog.h"
#include "app/routes.h"
#include "engine/files.h"

namespace app {

bool SentPickFailure(httplib::Response& res, const PickOutcome& picked) {
  if (picked.error.empty()) return false;
  base::Json reply{{"ok", false}, {"error", picked.error}};
  if (picked.noPicker) reply["no_picker"] = true;
  sendJSON(res, 200, reply);
  return true;
}

std::string PickSessionFolder(RouteContext& ctx) {
  std::shared_lock lock(ctx.state.mu);
  return ctx.state.config.cartellaRemote;
}

// "initialdir" is the value being chosen, where the dialog opens. "path" is what the operator
// typed where no dialog can open; it is checked, not chosen. With "new_folder" a typed folder may
// be one not made yet: the reply's "new" says so, and the page asks before anything goes there.
void DialogRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  std::string mode = TextMember(body, "mode");
  if (mode.empty()) mode = TextMember(body, "kind");
  if (mode.empty()) mode = "folder";
  const std::string title = TextMember(body, "title");
  const std::string current = TextMember(body, "initialdir");
  const std::string sessionDir = PickSessionFolder(ctx);
  const bool newFolder = BoolMember(body, "new_folder", false);
  const PickOutcome picked =
      PickOrTyped({mode, title, current, sessionDir, OptTextMember(body, "path"), newFolder});
  if (SentPickFailure(res, picked)) return;
  base::Json reply{{"ok", true}, {"path", picked.path}, {"canceled", picked.path.empty()}};
  if (newFolder && !picked.path.empty() && !engine::dirExists(picked.path)) reply["new"] = true;
  sendJSON(res, 200, reply);
}

}  // namespace app
