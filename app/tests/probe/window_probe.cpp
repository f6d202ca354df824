// Korvane with a test script in its page and a command line on standard input, for the window
// tests. Commands (tab-separated, one a line):
//   pick <mode> <title> <folder>   runs the pick dialog and prints "picked\t<path>"
//   external                       the state changed outside the page
//   progress <percent> <file>      a camera download progress report
//   shutdown                       the shutdown route's request
//   eval <script>                  runs the script in the page
// Everything else is the normal program.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/main_thread.h"
#include "app/pick_dialog.h"
#include "app/startup.h"
#include "app/ui_shell.h"
#include "app/window_shell.h"
#include "base/subprocess.h"
#include "base/text.h"

namespace {

void ServeCommands(session::AppState& state) {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto f = base::Split(line, '\t');
    if (f.empty()) continue;
    const auto cb = state.callbacks();
    if (f[0] == "pick" && f.size() == 4) {
      const std::string path = app::NativePickDialog(f[1], f[2], f[3]).value_or("");
      std::printf("picked\t%s\n", path.c_str());
      std::fflush(stdout);
    } else if (f[0] == "external" && cb.onStateExternal) {
      cb.onStateExternal();
    } else if (f[0] == "progress" && f.size() == 3 && cb.onDownloadProgress) {
      session::SonyStatus status;
      status.downloading = true;
      status.downloadPercent = std::stoll(f[1]);
      status.currentFile = f[2];
      cb.onDownloadProgress(status);
    } else if (f[0] == "shutdown" && cb.onShutdownReq) {
      cb.onShutdownReq();
    } else if (f[0] == "eval" && f.size() == 2) {
      app::MainBridge().Post([script = f[1]] { app::EvalInPage(script); });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  app::BlockTerminationSignals();
  base::IgnoreSigpipe();
  app::StartHooks hooks;
  if (argc > 1) {
    std::ifstream in(argv[1]);
    std::stringstream script;
    script << in.rdbuf();
    hooks.window.pageScript = script.str();
  }
  if (const char* port = std::getenv("KORVANE_PROBE_PORT")) hooks.preferredPort = std::atoi(port);
  hooks.started = [](session::AppState& state) {
    std::thread(ServeCommands, std::ref(state)).detach();
  };
  return app::RunKorvane(hooks);
}
