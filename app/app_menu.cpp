#include "app/app_menu.h"

#include <string>

#include "app/app_icon.h"
#include "app/menu_table.h"
#include "app/page_calls.h"
#include "app/window_shell.h"
#include "session/version.h"

namespace app {
namespace {

constexpr int kAboutLogoSize = 128;
// The page action the Edit menu's "Seleziona tutto" sends.
constexpr std::string_view kSelectAllAction = "select_all";

void ShowAbout() {
  GdkPixbuf* logo = LogoPixbuf(kAboutLogoSize);
  gtk_show_about_dialog(ShellWindow(), "program-name", "Korvane", "version", session::AppVersion,
                        "comments", "Korvane by Ostrana", "logo", logo, nullptr);
  if (logo != nullptr) g_object_unref(logo);
}

void EditInPage(const char* command) {
  if (WebKitWebView* view = ShellWebView()) webkit_web_view_execute_editing_command(view, command);
}

// Menu items run on the main thread already: page calls go straight to the web view, never
// behind a task waiting in the main-thread bridge.
void OnActivate(GtkMenuItem*, gpointer data) {
  const auto& item = *static_cast<const MenuItemSpec*>(data);
  switch (item.kind) {
    case MenuItemKind::kPageAction:
      if (!item.action.empty()) EvalInPage(ShortcutCall(item.action));
      break;
    case MenuItemKind::kAbout:
      ShowAbout();
      break;
    case MenuItemKind::kQuit:
      RequestQuit();
      break;
    // A key reaches the menu only when the page left it; a click on the item edits the page.
    case MenuItemKind::kCut:
      EditInPage(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case MenuItemKind::kCopy:
      EditInPage(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case MenuItemKind::kPaste:
      EditInPage(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    // The page decides, as for Ctrl+A: the photos of the view, or a text field's text.
    case MenuItemKind::kSelectAll:
      EvalInPage(ShortcutCall(kSelectAllAction));
      break;
    case MenuItemKind::kSeparator:
      break;
  }
}

}  // namespace

GtkWidget* BuildMenuBar(GtkAccelGroup* accelGroup) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const MenuSpec& menu : MainMenuTable()) {
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accelGroup);
    for (const MenuItemSpec& item : menu.items) {
      if (item.kind == MenuItemKind::kSeparator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
        continue;
      }
      const std::string title(item.title);
      GtkWidget* entry = gtk_menu_item_new_with_label(title.c_str());
      g_signal_connect(entry, "activate", G_CALLBACK(OnActivate),
                       const_cast<MenuItemSpec*>(&item));
      if (item.key != 0) {
        gtk_widget_add_accelerator(entry, "activate", accelGroup,
                                   gdk_unicode_to_keyval(static_cast<guint32>(item.key)),
                                   GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
    }
    const std::string title(menu.title);
    GtkWidget* top = gtk_menu_item_new_with_label(title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace app
