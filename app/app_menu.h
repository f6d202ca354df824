#pragma once
// The application menu bar, built from the menu table with Ctrl accelerators.

#include <gtk/gtk.h>

namespace app {

// A menu bar whose accelerators are registered in `accelGroup` (the window's).
GtkWidget* BuildMenuBar(GtkAccelGroup* accelGroup);

}  // namespace app
