#pragma once
// The camera status refresh, live download progress and the two background loops of the
// session core (camera status every 700 ms, Master folder scan every 280 ms).

#include "session/camera_status.h"

namespace session {

class AppState;

// Copies one progress report of camera-bridge into the state's camera status and pushes the
// record to the page through the window shell's progress callback. No state version change.
void ApplyDirectDownloadProgress(AppState& st, const DownloadProgress& progress);

}  // namespace session
