/*
 * Holds the main menu table to its design: the menus and their order, the accelerators, the action
 * behind a title, and where separators may stand. The table is plain data, so each test walks it
 * again and shares nothing with the others. Two helpers search it in opposite directions, one from
 * an action to the menus that send it, the other from a title to its item.
 */
#include "app/menu_table.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using app::MenuItemKind;

// Adds one entry per matching item, not per menu, so an action listed twice in the same menu would
// repeat that title and fail an exact comparison.
std::vector<std::string> MenusHolding(std::string_view action) {
  std::vector<std::string> menus;
  for (const auto& menu : app::MainMenuTable()) {
    for (const auto& item : menu.items) {
      if (item.kind == MenuItemKind::kPageAction && item.action == action) {
        menus.emplace_back(menu.title);
      }
    }
  }
  return menus;
}

// Compares item titles, not menu titles: "Catalogo" finds the item even though a menu has the same
// name. The first match in table order wins. The pointer aims into the table, which must outlive
// this call.
const app::MenuItemSpec* ItemTitled(std::string_view title) {
  for (const auto& menu : app::MainMenuTable()) {
    for (const auto& item : menu.items) {
      if (item.title == title) return &item;
    }
  }
  return nullptr;
}

TEST(MenuTable, MenusLeftToRight) {
  std::vector<std::string> titles;
  for (const auto& menu : app::MainMenuTable()) titles.emplace_back(menu.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Korvane", "File", "Edit", "Tethering", "Catalogo",
                                              "Aiuto"}));
}

TEST(MenuTable, AcceleratorsAreTheDesignedOnesAndNeverShared) {
  std::map<char, std::string> byKey;
  for (const auto& menu : app::MainMenuTable()) {
    for (const auto& item : menu.items) {
      // Zero means no accelerator. Without this skip the second item lacking a key would count as
      // a shared one.
      if (item.key == 0) continue;
      // emplace leaves an existing entry alone and reports false, so a key used twice fails here,
      // naming the second item's key.
      EXPECT_TRUE(byKey.emplace(item.key, item.title).second) << "Ctrl+" << item.key;
    }
  }
  const std::map<char, std::string> want = {
      {'q', "Esci da Korvane v1.0.0"},
      {'n', "Nuova Sessione..."},
      {'o', "Apri Cartella Catalogo..."},
      {'l', "Importa Lista (CSV / Excel)..."},
      {'p', "Esporta Provini"},
      {',', "Impostazioni..."},
      {'x', "Taglia"},
      {'c', "Copia"},
      {'v', "Incolla"},
      {'a', "Seleziona tutto"},
      {'t', "Applica Tag"},
      {'1', "Tethering"},
      {'r', "Aggiorna Sessione"},
      {'2', "Catalogo"},
      {'3', "Watermark"},
      {'e', "Esporta Selezionate..."},
      {'/', "Manuale Korvane (Guida Rapida)..."},
  };
  // Comparing whole maps catches a missing or extra key as well as one moved to another title.
  EXPECT_EQ(byKey, want);
}

TEST(MenuTable, ItemsSendTheirActions) {
  struct Case {
    std::string_view title, action;
  };
  constexpr Case kCases[] = {
      {"Stelle: 3 \u2605", "star_3"},     {"Azzera Stelle", "star_0"},
      {"Catalogo", "mode_viewer"},         {"Tethering", "mode_tether"},
      {"Watermark", "mode_watermark"},     {"Preferita \u2665", "pick"},
      {"Colore: Azzera (Nessuno)", "col_clear"}, {"Cancella Lista (CSV / Excel)", "clear_excel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.title);
    const auto* item = ItemTitled(c.title);
    // Stops before the null pointer is used when a title has been reworded.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, MenuItemKind::kPageAction);
    EXPECT_EQ(item->action, c.action);
  }
  EXPECT_EQ(ItemTitled("Copia")->kind, MenuItemKind::kCopy);
  EXPECT_EQ(ItemTitled("Esci da Korvane v1.0.0")->kind, MenuItemKind::kQuit);
}

TEST(MenuTable, ShortcutLegendStandsInThreeMenus) {
  EXPECT_EQ(MenusHolding("show_shortcuts"),
            (std::vector<std::string>{"Edit", "Catalogo", "Aiuto"}));
  EXPECT_EQ(MenusHolding("export_2000"), std::vector<std::string>{});
}

TEST(MenuTable, SeparatorsOnlyBetweenItems) {
  for (const auto& menu : app::MainMenuTable()) {
    SCOPED_TRACE(menu.title);
    // front() and back() are undefined on an empty menu, so this one must stop the test.
    ASSERT_FALSE(menu.items.empty());
    EXPECT_NE(menu.items.front().kind, MenuItemKind::kSeparator);
    EXPECT_NE(menu.items.back().kind, MenuItemKind::kSeparator);
    for (const auto& item : menu.items) {
      if (item.kind == MenuItemKind::kSeparator) continue;
      EXPECT_FALSE(item.title.empty());
      // Checks both directions: a page action needs an action id, and an item of another kind must
      // not carry one.
      EXPECT_EQ(item.kind == MenuItemKind::kPageAction, !item.action.empty()) << item.title;
    }
  }
}

}  // namespace
