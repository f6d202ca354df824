// Start-up and settings steps whose subsystems are not built yet. Each definition moves to the
// file of its subsystem when that is built; until then the step does nothing.

#include "session/app_state.h"

namespace session {

bool AppState::ScanAndUpdate(bool) {
  return false;
}
void AppState::UpdateSonyStatusBackground() {}
void AppState::StartBackgroundWatchers(std::stop_token) {}
void AppState::StartUpdateCheck() {}
void AppState::SyncCameraBridgeWithConfig() {}
void AppState::StopCameraBridge() {}

}  // namespace session
