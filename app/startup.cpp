#include "app/startup.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "app/quit_signals.h"
#include "app/server.h"
#include "app/shutdown_deadline.h"
#include "app/ui_shell.h"
#include "base/paths.h"
#include "engine/files.h"
#include "session/export_jobs.h"
#include "session/logger.h"

namespace app {
namespace {

// The background jobs running now, for the log of a forced end ("" when none).
std::string DescribeRunningWork(session::AppState& s) {
  std::vector<std::string> parts;
  auto job = [&parts](const session::ExportJobState& j, std::string_view name) {
    if (j.running) {
      parts.push_back(std::string(name) + " " + std::to_string(j.current) + "/" +
                      std::to_string(j.total));
    }
  };
  {
    std::shared_lock lock(s.mu);
    job(s.job2000, "esportazione JPEG 2000px");
    job(s.jobProvini, "generazione provini");
    job(s.wmBatchJob, "batch watermark");
  }
  if (s.wmApp && s.wmApp->IsRunning()) parts.push_back("batch provini dello studio");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

int RunKorvane(const StartHooks& hooks) {
  std::string refused;
  const std::string userDataDir = base::ResolveUserDataDir(&refused);
  // The camera bridge takes the same folder, also a fresh one made for this run alone.
  ::setenv(base::kRunDataDirVariable, userDataDir.c_str(), 1);
  const session::LogFn log = session::makeLogger(userDataDir);
  if (!refused.empty()) log(refused);
  // Declared before the state so that it also covers the state's end (its jobs are joined).
  std::optional<ShutdownDeadline> deadline;
  auto state = session::NewAppState(userDataDir, engine::resolveResourcesDir());
  // A shut-down the server answers with ok always quits, also one asked while the window or the
  // browser is still coming up; a shell may put its own way of quitting in its place.
  session::AppState::Callbacks quitOnly;
  quitOnly.onShutdownReq = RaiseQuitSignal;
  state->installCallbacks(std::move(quitOnly));

  auto server = StartHTTPServer(*state, hooks.preferredPort);
  if (!server.ok()) {
    log("Errore avvio server locale: " + server.error());
    return 1;
  }

  std::stop_source stop;
  state->UpdateSonyStatusBackground();
  state->ScanAndUpdate(true);
  state->StartBackgroundWatchers(stop.get_token());
  state->StartUpdateCheck();
  if (hooks.started) hooks.started(*state);

  RunAppUI(*state, (*server)->port(), log, hooks.window);

  // Orderly shut-down for a window shell that returns; it never waits past the deadline.
  deadline.emplace(kShutdownGrace, DescribeRunningWork(*state), log,
                   [](int status) { std::_Exit(status); });
  deadline->Step("cicli in background");
  stop.request_stop();
  // Exports and batches stop after the file in hand: asked at once, so they wind down while the
  // rest shuts down, and again once the server is gone, for one a request started meanwhile.
  // They end before the state goes; the deadline is left for a step that never returns.
  const auto stopJobs = [&state] {
    session::RequestExportJobsStop(*state);
    if (state->wmApp) state->wmApp->CancelBatch();
  };
  stopJobs();
  deadline->Step("camera-bridge");
  state->StopCameraBridge();
  deadline->Step("server locale");
  (*server)->Shutdown();
  deadline->Step("esportazioni e batch");
  stopJobs();
  session::WaitForExportJobs(*state);
  if (state->wmApp) state->wmApp->WaitForBatch();
  deadline->Step("lavori in background");
  return 0;
}

}  // namespace app
