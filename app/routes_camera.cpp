// The desktop launchers, the camera's save folder and the camera link settings.

#include "app/http.h"
#include "app/members.h"
#include "app/routes.h"
#include "base/paths.h"
#include "base/text.h"
#include "engine/files.h"
#include "session/camera_status.h"
#include "session/competitors.h"
#include "session/remote_app.h"
#include "session/state_payload.h"

namespace app {
namespace {

constexpr const char* kFolderNotFoundText = "Cartella non trovata sul computer.";
constexpr const char* kClassicText = "Interfaccia classica disponibile solo su Windows.";
constexpr const char* kShortcutText = "Collegamento Desktop automatico disponibile su Windows.";
constexpr const char* kInvalidSaveFolderText = "Seleziona una cartella valida per gli scatti.";
constexpr const char* kSaveFolderSyncedFormat = "Cartella Master sincronizzata su '%s'.";
constexpr const char* kDirectActiveFormat = "\u26A1 Tether Diretto USB ATTIVO (%s)";
constexpr const char* kDirectPausedText = "Tether Diretto USB messo in pausa.";
constexpr const char* kStoreLabelPcOnly = "Solo PC";
constexpr const char* kStoreLabelPcAndCard = "PC + Scheda SD";

// `format` with its one %s replaced by `value`.
std::string Fill(std::string_view format, std::string_view value) {
  // Only the first %s is replaced, and a %s inside value is not expanded in turn. A format without
  // one comes back unchanged.
  std::string out(format);
  if (const auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

void OpenFolderRoute(RouteContext&, const httplib::Request& req, httplib::Response& res) {
  const base::Status opened = session::OpenFolderInOS(TextMember(readJSONBody(req), "path"));
  // Whatever reason opened carries, the page gets this one text.
  if (!opened.ok()) {
    sendJSON(res, 200, base::Json{{"ok", false}, {"error", kFolderNotFoundText}});
    return;
  }
  sendJSON(res, 200, base::Json{{"ok", true}});
}

void OpenSonyRemoteRoute(RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  base::Json reply = session::OpenSonyRemoteApp(TextMember(readJSONBody(req), "path"));
  ctx.state.UpdateSonyStatusBackground();
  // Copied under the shared lock, so the JSON is built and sent without holding state.mu.
  session::SonyStatus status;
  {
    std::shared_lock lock(ctx.state.mu);
    status = ctx.state.sonyStatus;
  }
  reply["sony_status"] = session::ToJson(status);
  sendJSON(res, 200, reply);
}

void SonyRemoteSaveInRoute(RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res) {
  const std::string path = base::Trim(TextMember(readJSONBody(req), "path"));
  // Path is already trimmed, so blanks count as empty. Nothing in the state changes until both
  // checks pass.
  if (path.empty() || !engine::dirExists(path)) {
    sendJSON(res, 200, base::Json{{"ok", false}, {"error", kInvalidSaveFolderText}});
    return;
  }
  // A failure here does not end the request: the status update still runs, and WithSaveFailure
  // gets the result together with the reply. For /foto/gara the message names 'gara', while
  // save_dir carries the whole path.
  const base::Status saved = ctx.state.SetRemoteFolder(path);
  ctx.state.UpdateSonyStatusBackground();
  sendJSONWithState(
      res,
      session::WithSaveFailure(
          base::Json{{"ok", true},
                     {"save_dir", path},
                     {"message", Fill(kSaveFolderSyncedFormat, base::BaseName(path))}},
          saved),
      session::BuildStatePayload(ctx.state));
}

void SonyDirectConfigRoute(RouteContext& ctx, const httplib::Request& req,
                           httplib::Response& res) {
  const base::Json body = readJSONBody(req);
  session::AppState& s = ctx.state;
  bool enabled = false;
  std::string storeMode;
  {
    // The exclusive lock covers both settings, their copies and the version, so a reader holding
    // the lock never sees half of the change. A member that yields no value leaves its setting as
    // it was, so either can be sent alone.
    std::unique_lock lock(s.mu);
    if (auto v = base::JsonBool(base::JsonMember(body, "enabled"))) s.config.directTetherEnabled = *v;
    if (auto v = OptTextMember(body, "store_mode")) {
      // Anything other than kStoreModePcOnly after trimming, even a blank or unknown word, is
      // stored as kStoreModePcAndCard.
      s.config.directStoreMode = base::Trim(*v) == session::kStoreModePcOnly
                                     ? std::string(session::kStoreModePcOnly)
                                     : std::string(session::kStoreModePcAndCard);
    }
    // Copies for the message, which is built after the lock is released.
    enabled = s.config.directTetherEnabled;
    storeMode = s.config.directStoreMode;
    ++s.stateVersion;
  }
  // The config must hold the new values before it is saved and before the bridge is synced with
  // it. The sync runs even when the save failed; saved is only reported in the reply.
  const base::Status saved = s.saveConfig();
  s.SyncCameraBridgeWithConfig();
  s.UpdateSonyStatusBackground();
  const char* label =
      storeMode == session::kStoreModePcOnly ? kStoreLabelPcOnly : kStoreLabelPcAndCard;
  // Enabled with kStoreModePcOnly, the message ends in "ATTIVO (Solo PC)". The paused text has no
  // placeholder, so the label is unused there.
  const std::string message = enabled ? Fill(kDirectActiveFormat, label) : kDirectPausedText;
  sendJSONWithState(res,
                    session::WithSaveFailure(base::Json{{"ok", true}, {"message", message}}, saved),
                    session::BuildStatePayload(s));
}

// A fixed refusal: the request is not read and no state is touched.
void OpenClassicRoute(RouteContext&, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, base::Json{{"ok", false}, {"error", kClassicText}});
}

void CreateShortcutRoute(RouteContext&, const httplib::Request&, httplib::Response& res) {
  sendJSON(res, 200, base::Json{{"ok", false}, {"error", kShortcutText}});
}

}  // namespace app
