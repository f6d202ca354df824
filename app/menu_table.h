#pragma once
// The application menu as data: menus left to right, items top to bottom. The GTK menu bar is
// built from this table (app_menu.cpp); Ctrl takes the place of the Command key.

#include <span>
#include <string_view>

namespace app {

enum class MenuItemKind {
  kSeparator,
  kPageAction,  // passes `action` to the page's sfShortcut
  kAbout,
  kQuit,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
};

struct MenuItemSpec {
  MenuItemKind kind = MenuItemKind::kSeparator;
  std::string_view title;
  std::string_view action;  // the page's action id, for kPageAction
  char key = 0;             // Ctrl+key accelerator; 0 for none
};

struct MenuSpec {
  std::string_view title;
  std::span<const MenuItemSpec> items;
};

std::span<const MenuSpec> MainMenuTable();

}  // namespace app
