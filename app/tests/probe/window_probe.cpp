// Korvane with a test script in its page and a command line on standard input, for the window
// tests. Commands (tab-separated, one a line):
//   pick <mode> <title> <folder>   runs the pick dialog and prints "picked\t<path>"
//   external                       the state changed outside the page
//   progress <percent> <file>      a camera download progress report
//   shutdown                       the shutdown route's request
//   eval <script>                  runs the script in the page
//   where <label>                  prints "at\t<x>\t<y>" (screen centre) of the shown menu item
//                                  labelled <label>, or "at\t-1\t-1"
// Everything else is the normal program.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <gtk/gtk.h>

#include "app/main_thread.h"
#include "app/pick_dialog.h"
#include "app/quit_signals.h"
#include "app/startup.h"
#include "app/ui_shell.h"
#include "app/window_shell.h"
#include "base/subprocess.h"
#include "base/text.h"

namespace {

// The shown menu item labelled `label` below `w`, or null.
GtkWidget* FindMenuItem(GtkWidget* w, const std::string& label) {
  if (GTK_IS_MENU_ITEM(w) && gtk_widget_get_mapped(w)) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    if (text && label == text) return w;
  }
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) {
    found = FindMenuItem(GTK_WIDGET(c->data), label);
  }
  g_list_free(children);
  return found;
}

// Where the shown menu item `label` is on the screen; menus open in windows of their own.
std::pair<int, int> MenuItemCentre(const std::string& label) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* item = nullptr;
  for (GList* w = windows; w && !item; w = w->next) item = FindMenuItem(GTK_WIDGET(w->data), label);
  g_list_free(windows);
  if (!item) return {-1, -1};
  GtkAllocation a;
  gtk_widget_get_allocation(item, &a);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
  return {x + a.x + a.width / 2, y + a.y + a.height / 2};
}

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
    } else if (f[0] == "where" && f.size() == 2) {
      std::pair<int, int> at{-1, -1};
      app::MainBridge().RunSync([&] { at = MenuItemCentre(f[1]); });
      std::printf("at\t%d\t%d\n", at.first, at.second);
      std::fflush(stdout);
    } else if (f[0] == "eval" && f.size() == 2) {
      app::MainBridge().Post([script = f[1]] { app::EvalInPage(script); });
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  app::CatchQuitSignals();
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
