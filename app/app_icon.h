#pragma once
// The program's icon for its windows: the logo drawn at build time and built into the program
// (the same picture as the page's logo and favicon).

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace app {

// The icon at `size` pixels square: the icon's own image of that size, else the logo scaled;
// null when it cannot be decoded. The caller owns the reference.
GdkPixbuf* LogoPixbuf(int size);

// Makes the icon (every size it holds) the default icon of every window of this process (the window manager's
// _NET_WM_ICON, the About and file dialogs). Main thread, after GTK is initialised.
void InstallWindowIcons();

}  // namespace app
