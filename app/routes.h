#pragma once
// Registration of every API route, in the order of the route table, and the handlers by group.

#include <httplib.h>

#include "app/route_context.h"
#include "app/router.h"
#include "session/app_state.h"
#include "studio/wm_preset.h"

namespace app {

void RegisterRoutes(Router& router, session::AppState& state);

// A change whose file could not be written is answered {"ok": false, "error": reason}; true when
// that reply was sent (the route stops there).
bool SentSaveFailure(httplib::Response& res, const base::Status& saved);

// Writes the studio's preset file, logging a failure with the reason the reply gives.
base::Status SaveStudioPreset(RouteContext& ctx, const studio::ProviniPresetConfig& preset);
// Two saves of one change: ok when both are, else every failure's reason.
base::Status BothSaved(const base::Status& first, const base::Status& second);

// A pick that failed (no dialog can open, or the typed path is not usable) is answered
// {"ok": false, "error": why, "no_picker": true when no dialog can open}; true when sent.
struct PickOutcome;
bool SentPickFailure(httplib::Response& res, const PickOutcome& picked);
// Where a pick dialog opens when the value being chosen tells nothing: the session's folder.
std::string PickSessionFolder(RouteContext& ctx);
// Whether the session lists photos in `folder` (its Master, or a folder of shots inside it): no
// output goes there.
bool FolderListedBySession(RouteContext& ctx, std::string_view folder);
// Answers the refusal of an output folder where the session lists photos; false when `folder`
// is not one (or is blank).
bool SentOutputAmongOriginals(httplib::Response& res, RouteContext& ctx, std::string_view folder);

// The page and its documents.
void RegisterPageRoutes(Router& router, session::AppState& state);

using RouteFn = void (*)(RouteContext& ctx, const httplib::Request& req, httplib::Response& res);

// Liveness, state documents, quitting (routes_system.cpp).
void PingRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void StateRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void HeartbeatRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ClientClosedRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ShutdownRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Photos of the session: images and information (routes_photos.cpp).
void PhotoThumbRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void PhotoPreviewRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void PhotoEnhancePreviewRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void PhotoExifRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// The native pick dialog (routes_dialog.cpp).
void DialogRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Settings the page edits directly (routes_settings.cpp).
void SetFoldersRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void SetSortRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void SetOptionsRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void SettingsResetRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Competitor lists and race tags (routes_tags.cpp).
void ExcelLoadRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ExcelClearRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ExcelSelectRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ExcelColumnsRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void TagMapApplyRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void TagRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Deleting photos (routes_deletion.cpp).
void PhotosDeleteRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ViewerDeleteRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Sessions (routes_session.cpp).
void SessionCreateRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void SessionNamingRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void RescanRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Exports (routes_export.cpp).
void ExportJpeg2000Route(RouteContext&, const httplib::Request&, httplib::Response&);
void ExportProviniRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Desktop and camera link (routes_camera.cpp).
void OpenFolderRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void OpenSonyRemoteRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void SonyRemoteSaveInRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void SonyDirectConfigRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void OpenClassicRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void CreateShortcutRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// Update check (routes_update.cpp).
void UpdateStatusRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void UpdateCheckRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void UpdateOpenRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// The catalogue (routes_viewer.cpp).
void ViewerScanRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ViewerFavoriteRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ViewerMarkRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ViewerExportFavoritesRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ViewerExportSelectedRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void ViewerFileRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// The watermark studio (routes_studio.cpp).
void WmStateRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmProgressRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmPresetRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmPreviewRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmAddPathsRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmPickFolderRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmPickFilesRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmPickOutputRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmPickLogoRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmClearRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmRescanRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmExportRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmCancelRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WmOpenOutputRoute(RouteContext&, const httplib::Request&, httplib::Response&);

// The session's one-off watermark tools (routes_watermark.cpp).
void WatermarkPreviewRoute(RouteContext&, const httplib::Request&, httplib::Response&);
void WatermarkBatchRoute(RouteContext&, const httplib::Request&, httplib::Response&);

}  // namespace app
