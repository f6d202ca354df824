#include "app/ui_shell.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "app/quit_signals.h"
#include "app/window_shell.h"
#include "base/system_open.h"

namespace app {
namespace {

constexpr std::string_view kNoWindowLog = "Finestra GTK/WebKitGTK non disponibile: ";
constexpr std::string_view kBrowserOpenedLog = "Pagina aperta nel browser predefinito: ";
constexpr std::string_view kBrowserFailedLog = "Browser non avviato (";
// How long the desktop's opener may take to say whether a browser showed the page.
constexpr std::chrono::seconds kOpenerAnswer{3};

// The one line a terminal start prints: where the page is and what shows it. On standard error,
// which carries no answers: standard output stays for what the program was asked.
void SayWhereThePageIs(const std::string& line) {
  std::fputs(("Korvane: " + line + "\n").c_str(), stderr);
}

// Opens the page in the browser and waits for a termination signal.
void RunBrowserFallback(int port, const session::LogFn& log, const std::string& reason) {
  log(std::string(kNoWindowLog) + reason);
  const std::string address = PageAddress(port);
  // A browser that cannot be opened leaves the server running: the address is given to open
  // by hand.
  const base::Status opened = base::OpenWithSystemChecked(address, kOpenerAnswer);
  if (opened.ok()) {
    log(std::string(kBrowserOpenedLog) + address);
    SayWhereThePageIs("pagina su " + address + ", aperta nel browser (finestra non disponibile: " +
                      reason + ")");
  } else {
    log(std::string(kBrowserFailedLog) + opened.error() + "): aprire a mano " + address);
    SayWhereThePageIs("pagina su " + address + "; il browser non si è aperto (" + opened.error() +
                      "): aprila a mano");
  }

  // A shut-down asked through the page raises the quit signal (its way of quitting from the start).
  WaitForQuitSignal();
}

}  // namespace

std::string PageAddress(int port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

void RunAppUI(session::AppState& state, int port, const session::LogFn& log,
              const WindowHooks& hooks) {
  WindowHooks withLine = hooks;
  withLine.shown = [port, shown = hooks.shown] {
    SayWhereThePageIs("pagina su " + PageAddress(port) + ", mostrata nella finestra");
    if (shown) shown();
  };
  const std::string error = RunWindow(state, port, log, withLine);
  if (error.empty()) return;
  RunBrowserFallback(port, log, error);
}

}  // namespace app
