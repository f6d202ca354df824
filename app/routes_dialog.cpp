// The native pick dialog the page opens for folders, photos and list files.

#include <shared_mutex>

#include "app/http.h"
#include "app/members.h"
#include "app/pick_dialog.h"
#include "app/routes.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/photo_path.h"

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

bool FolderListedBySession(RouteContext& ctx, std::string_view folder) {
  std::string master, copies, proofs;
  {
    std::shared_lock lock(ctx.state.mu);
    master = ctx.state.config.cartellaRemote;
    copies = ctx.state.config.cartella2000;
    proofs = ctx.state.config.cartellaProvini;
  }
  return session::FolderListedBySession(master, folder, copies, proofs);
}

bool SentOutputAmongOriginals(httplib::Response& res, RouteContext& ctx, std::string_view folder) {
  if (base::IsBlank(folder) || !FolderListedBySession(ctx, folder)) return false;
  sendJSON(res, 200,
           base::Json{{"ok", false}, {"error", std::string(session::kErrOutputAmongOriginals)}});
  return true;
}

// "initialdir" is the value being chosen, where the dialog opens. "path" is what the operator
// typed where no dialog can open; it is checked, not chosen. With "new_folder" a typed folder may
// be one not made yet: the reply's "new" says so, and the page asks before anything goes there.
// With "output" the folder is one outputs go to: its chooser opens beside the session, never on
// the Master, and a folder where the session lists photos is refused.
void DialogRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  std::string mode = TextMember(body, "mode");
  if (mode.empty()) mode = TextMember(body, "kind");
  if (mode.empty()) mode = "folder";
  const std::string title = TextMember(body, "title");
  const std::string current = TextMember(body, "initialdir");
  const std::string sessionDir = PickSessionFolder(ctx);
  const bool newFolder = BoolMember(body, "new_folder", false);
  const bool output = BoolMember(body, "output", false);
  const bool currentListed = output && FolderListedBySession(ctx, current);
  const PickOutcome picked =
      PickOrTyped({mode, title, current, sessionDir, OptTextMember(body, "path"), newFolder, output,
                   currentListed});
  if (SentPickFailure(res, picked)) return;
  if (output && SentOutputAmongOriginals(res, ctx, picked.path)) return;
  base::Json reply{{"ok", true}, {"path", picked.path}, {"canceled", picked.path.empty()}};
  if (newFolder && !picked.path.empty() && !engine::dirExists(picked.path)) reply["new"] = true;
  sendJSON(res, 200, reply);
}

}  // namespace app
