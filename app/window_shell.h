#pragma once
// The Korvane window's GTK objects, for the other pieces of the window shell (menu, dialogs,
// drops). Read and used on the main thread only; null while no window exists.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace app {

GtkWindow* ShellWindow();
WebKitWebView* ShellWebView();

// Runs `script` in the page without waiting for its result (main thread).
void EvalInPage(const std::string& script);

}  // namespace app
