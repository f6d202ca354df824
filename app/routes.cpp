/*
 * Binds the API paths to their handler functions and holds the helpers that carry a failed save
 * back to the page. Registration walks a constant table and wraps each entry in a lambda that
 * checks the HTTP method before it calls the handler. The lambdas share one RouteContext, which
 * only refers to the caller's AppState, so the state must outlive the router. The save helpers
 * pass a base::Status along: one writes the preset, one merges two results and one turns a failure
 * into the reply.
 */
#include "app/routes.h"

#include <memory>

#include "app/http.h"
#include "session/logger.h"

namespace app {
namespace {

// Actions change something: they answer only POST, which the page always sends, so an image,
// a link or a plain form of another page can never quit, delete or export.
enum class Methods { kAny, kPostOnly };

// Only pointers and an enum, so the table can be constexpr and an entry is cheap to copy into its
// lambda.
struct RouteEntry {
  const char* path;
  Methods methods;
  RouteFn fn;
};

// The API in the order of the route table.
constexpr RouteEntry kApiRoutes[] = {
    {"/api/ping", Methods::kAny, PingRoute},
    {"/api/state", Methods::kAny, StateRoute},
    {"/api/heartbeat", Methods::kPostOnly, HeartbeatRoute},
    {"/api/client-closed", Methods::kAny, ClientClosedRoute},
    {"/api/shutdown", Methods::kPostOnly, ShutdownRoute},
    {"/api/photo/thumb", Methods::kAny, PhotoThumbRoute},
    {"/api/photo/preview", Methods::kAny, PhotoPreviewRoute},
    {"/api/photo/enhance-preview", Methods::kAny, PhotoEnhancePreviewRoute},
    {"/api/photo/exif", Methods::kAny, PhotoExifRoute},
    {"/api/dialog", Methods::kPostOnly, DialogRoute},
    {"/api/set-folders", Methods::kPostOnly, SetFoldersRoute},
    {"/api/set-sort", Methods::kPostOnly, SetSortRoute},
    {"/api/set-options", Methods::kPostOnly, SetOptionsRoute},
    {"/api/settings/reset", Methods::kPostOnly, SettingsResetRoute},
    {"/api/excel/load", Methods::kPostOnly, ExcelLoadRoute},
    {"/api/excel/clear", Methods::kPostOnly, ExcelClearRoute},
    {"/api/excel/select", Methods::kPostOnly, ExcelSelectRoute},
    {"/api/excel/columns", Methods::kPostOnly, ExcelColumnsRoute},
    {"/api/session/create", Methods::kPostOnly, SessionCreateRoute},
    {"/api/session/naming", Methods::kPostOnly, SessionNamingRoute},
    {"/api/tagmap/apply", Methods::kPostOnly, TagMapApplyRoute},
    {"/api/tag", Methods::kPostOnly, TagRoute},
    {"/api/export/jpeg2000", Methods::kPostOnly, ExportJpeg2000Route},
    {"/api/export/provini", Methods::kPostOnly, ExportProviniRoute},
    {"/api/photos/delete", Methods::kPostOnly, PhotosDeleteRoute},
    {"/api/rescan", Methods::kPostOnly, RescanRoute},
    {"/api/open-folder", Methods::kPostOnly, OpenFolderRoute},
    {"/api/open-sony-remote", Methods::kPostOnly, OpenSonyRemoteRoute},
    {"/api/sony-remote/save-in", Methods::kPostOnly, SonyRemoteSaveInRoute},
    {"/api/sony-direct/config", Methods::kPostOnly, SonyDirectConfigRoute},
    {"/api/open-classic", Methods::kPostOnly, OpenClassicRoute},
    {"/api/create-shortcut", Methods::kPostOnly, CreateShortcutRoute},
    {"/api/update/status", Methods::kAny, UpdateStatusRoute},
    {"/api/update/check", Methods::kPostOnly, UpdateCheckRoute},
    {"/api/update/open", Methods::kPostOnly, UpdateOpenRoute},
    {"/api/viewer/scan", Methods::kPostOnly, ViewerScanRoute},
    {"/api/viewer/favorite", Methods::kPostOnly, ViewerFavoriteRoute},
    {"/api/viewer/mark", Methods::kPostOnly, ViewerMarkRoute},
    {"/api/viewer/delete", Methods::kPostOnly, ViewerDeleteRoute},
    {"/api/viewer/export-favorites", Methods::kPostOnly, ViewerExportFavoritesRoute},
    {"/api/viewer/export-selected", Methods::kPostOnly, ViewerExportSelectedRoute},
    {"/api/viewer/file", Methods::kAny, ViewerFileRoute},
    {"/api/wm/state", Methods::kAny, WmStateRoute},
    {"/api/wm/progress", Methods::kAny, WmProgressRoute},
    {"/api/wm/preset", Methods::kAny, WmPresetRoute},
    {"/api/wm/preview", Methods::kPostOnly, WmPreviewRoute},
    {"/api/wm/add-paths", Methods::kPostOnly, WmAddPathsRoute},
    {"/api/wm/pick-folder", Methods::kPostOnly, WmPickFolderRoute},
    {"/api/wm/pick-files", Methods::kPostOnly, WmPickFilesRoute},
    {"/api/wm/pick-output", Methods::kPostOnly, WmPickOutputRoute},
    {"/api/wm/pick-logo", Methods::kPostOnly, WmPickLogoRoute},
    {"/api/wm/clear", Methods::kPostOnly, WmClearRoute},
    {"/api/wm/rescan", Methods::kPostOnly, WmRescanRoute},
    {"/api/wm/export", Methods::kPostOnly, WmExportRoute},
    {"/api/wm/cancel", Methods::kPostOnly, WmCancelRoute},
    {"/api/wm/open-output", Methods::kPostOnly, WmOpenOutputRoute},
    {"/api/watermark/preview", Methods::kAny, WatermarkPreviewRoute},
    {"/api/watermark/batch", Methods::kPostOnly, WatermarkBatchRoute},
};

}  // namespace

void RegisterRoutes(Router& router, session::AppState& state) {
  // The page routes go in first. As Router::handle overwrites, an API path equal to a page path
  // would take its place.
  RegisterPageRoutes(router, state);
  // Shared by every handler; it goes with the route table, before the state.
  auto ctx = std::make_shared<RouteContext>(state);
  for (const RouteEntry& route : kApiRoutes) {
    // Each lambda copies the shared_ptr and its table entry, because it runs long after this
    // function has returned. The last lambda to go destroys the context.
    router.handle(route.path, [ctx, route](const httplib::Request& req, httplib::Response& res) {
      // A GET on /api/tag, for example, gets 405 and its handler never runs. For a kAny entry the
      // method is not looked at here.
      if (route.methods == Methods::kPostOnly && req.method != "POST") {
        sendJSON(res, 405, base::Json{{"ok", false}});
        return;
      }
      route.fn(*ctx, req, res);
    });
  }
}

// On success res is left untouched, so the calling handler still has to write its own reply.
bool SentSaveFailure(httplib::Response& res, const base::Status& saved) {
  if (saved.ok()) return false;
  // The HTTP status stays 200, so the page has to read "ok" to notice the failure.
  sendJSON(res, 200, base::Json{{"ok", false}, {"error", saved.error()}});
  return true;
}

// Takes no lock itself: ctx.presetMu is meant to be held by the caller, from setting the preset
// until this returns.
base::Status SaveStudioPreset(RouteContext& ctx, const studio::ProviniPresetConfig& preset) {
  base::Status written = studio::SaveSharedProviniPreset(ctx.state.userDataDir, preset);
  if (written.ok()) return written;
  // The fixed text comes first and the writer's reason after it. The same string is logged and
  // returned, so the log and the reply agree.
  base::Status failed = base::Error{std::string(studio::kErrPresetNotSaved) + written.error()};
  session::makeLogger(ctx.state.userDataDir)(failed.error());
  return failed;
}

// With first ok the answer is second, whatever it holds: two successes give ok, and a single
// failure keeps its text unchanged.
base::Status BothSaved(const base::Status& first, const base::Status& second) {
  if (first.ok()) return second;
  if (second.ok()) return first;
  // Both failed. The two escaped bytes are a middle dot in UTF-8, so reasons "A" and "B" become "A
  // · B".
  return base::Error{first.error() + " \xC2\xB7 " + second.error()};
}

}  // namespace app
