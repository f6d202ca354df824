#pragma once
// The Korvane window: a GTK window with the menu bar and a WebKitGTK web view showing the page.
// The GTK objects below are used on the main thread only and are null while no window exists.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "session/app_state.h"
#include "session/logger.h"

namespace app {

struct WindowHooks {
  // Added before the page's own scripts on every load; lets tests watch the page.
  std::string pageScript;
  // Called once the window is on screen, before its loop runs.
  std::function<void()> shown;
};

// Opens the window on the calling (main) thread and runs its loop until the program quits.
// Returns "" once the loop has ended and the window is gone, or why no window could be opened
// (nothing was started then).
std::string RunWindow(session::AppState& state, int port, const session::LogFn& log,
                      const WindowHooks& hooks = {});

GtkWindow* ShellWindow();
WebKitWebView* ShellWebView();

// Runs `script` in the page without waiting for its result (main thread; nothing without a page).
void EvalInPage(const std::string& script);
// Ends the window's loop (main thread); the program then shuts down in order.
void RequestQuit();
// Hands dropped paths to the page in one call, in drop order (main thread).
void HandleDroppedPaths(const std::vector<std::string>& paths);
// Makes the window accept dropped files (text/uri-list) in place of the web view.
void AcceptDroppedFiles(GtkWidget* target, GtkWidget* webView);
// The window is an application, not a browser: a right-click keeps only the editing of text
// (cut, copy, paste, delete, select all), never navigation or saving and opening images and
// links. Returns whether any item is left to show.
bool TrimContextMenu(WebKitContextMenu* menu);

}  // namespace app
