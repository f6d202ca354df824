#include "app/ui_shell.h"

#include <signal.h>
#include <unistd.h>

#include "app/window_shell.h"
#include "base/system_open.h"

namespace app {
namespace {

constexpr const char* kFallbackLogPrefix = "Fallback browser avviato dopo errore Cocoa/WebKit: ";

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Opens the page in the browser and waits for a termination signal.
void RunBrowserFallback(session::AppState& state, int port, const session::LogFn& log,
                        const std::string& reason) {
  log(kFallbackLogPrefix + reason);
  const std::string address = PageAddress(port);
  // A missing opener leaves the server running; the address is in the log.
  (void)base::OpenWithSystem(address);

  session::AppState::Callbacks callbacks;
  callbacks.onShutdownReq = [] { kill(getpid(), SIGTERM); };
  state.installCallbacks(std::move(callbacks));

  sigset_t set = TerminationSignals();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace

void BlockTerminationSignals() {
  sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string PageAddress(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void RunAppUI(session::AppState& state, int port, const session::LogFn& log,
              const WindowHooks& hooks) {
  const std::string error = RunWindow(state, port, log, hooks);
  if (error.empty()) return;
  RunBrowserFallback(state, port, log, error);
}

}  // namespace app
