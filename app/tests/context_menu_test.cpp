// The window's right-click menu: only the editing of text survives.

#include <vector>

#include <gtest/gtest.h>

#include "app/window_shell.h"

namespace app {
namespace {

// Reads the menu back as stock actions, in order. A separator comes back as NO_ACTION, so one left
// behind shows up in the comparison. The list belongs to the menu and is not freed here.
std::vector<WebKitContextMenuAction> Actions(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    out.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(l->data)));
  }
  return out;
}

// NO_ACTION in the list stands for a separator. The menu takes over the items appended to it; the
// caller owns the menu and must unref it.
WebKitContextMenu* MenuOf(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto a : actions) {
    webkit_context_menu_append(menu, a == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(a));
  }
  return menu;
}

TEST(ContextMenu, KeepsOnlyTheEditingOfText) {
  struct Case {
    const char* where;
    std::vector<WebKitContextMenuAction> offered, kept;
  };
  // The text field offers nine entries and keeps five: both separators, the input methods and the
  // Unicode entry go. In the selected text, the separator goes along with Reload, so Copy is not
  // left with a line under it.
  const Case kCases[] = {
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
      {"a photo",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
        WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.where);
    WebKitContextMenu* menu = MenuOf(c.offered);
    // Trims the menu in place, so this must come before Actions reads it. The result tells whether
    // anything is left: true for the text field, false for the page, whose four entries all go.
    EXPECT_EQ(TrimContextMenu(menu), !c.kept.empty());
    EXPECT_EQ(Actions(menu), c.kept);
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace app
