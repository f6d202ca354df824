/*
 * Holds the whole menu bar as compile-time constants. Each item array becomes the item list of one
 * entry in kMenus, and MainMenuTable hands out a view of that array, so nothing is built or copied
 * at run time. Items that edit text, quit or show the about box carry a kind of their own; the
 * rest are page actions told apart by their action id alone. The same id may stand in several
 * menus, as show_shortcuts does.
 */
#include "app/menu_table.h"

namespace app {
namespace {

using K = MenuItemKind;
// The defaults of MenuItemSpec make the separator: kind kSeparator, no title, no action, key 0.
constexpr MenuItemSpec kSeparator{};

// Leaving out `key` gives 0, an item without accelerator: Page("Pulisci Tag", "clear_tag") has
// none, while 't' on "Applica Tag" means Ctrl+T.
constexpr MenuItemSpec Page(std::string_view title, std::string_view action, char key = 0) {
  return {K::kPageAction, title, action, key};
}

constexpr MenuItemSpec kAppItems[] = {
    {K::kAbout, "Informazioni su Korvane v1.0.0", {}, 0},
    kSeparator,
    {K::kQuit, "Esci da Korvane v1.0.0", {}, 'q'},
};

// A key is used once across all the menus, so a new accelerator must be checked against every
// table here, not just its own.
constexpr MenuItemSpec kFileItems[] = {
    Page("Nuova Sessione...", "new_session", 'n'),
    Page("Apri Cartella Catalogo...", "open_viewer_folder", 'o'),
    Page("Importa Lista (CSV / Excel)...", "load_excel", 'l'),
    Page("Cancella Lista (CSV / Excel)", "clear_excel"),
    kSeparator,
    Page("Esporta Provini", "export_provini", 'p'),
    kSeparator,
    Page("Impostazioni...", "open_settings", ','),
};

constexpr MenuItemSpec kEditItems[] = {
    {K::kCut, "Taglia", {}, 'x'},
    {K::kCopy, "Copia", {}, 'c'},
    {K::kPaste, "Incolla", {}, 'v'},
    {K::kSelectAll, "Seleziona tutto", {}, 'a'},
    kSeparator,
    Page("Applica Tag", "apply_tag", 't'),
    Page("Pulisci Tag", "clear_tag"),
    Page("Elimina Foto Corrente...", "delete_photo"),
    kSeparator,
    Page("Stelle: 1 \u2605", "star_1"),
    Page("Stelle: 2 \u2605", "star_2"),
    Page("Stelle: 3 \u2605", "star_3"),
    Page("Stelle: 4 \u2605", "star_4"),
    Page("Stelle: 5 \u2605", "star_5"),
    Page("Azzera Stelle", "star_0"),
    kSeparator,
    Page("Colore: Rosso", "col_red"),
    Page("Colore: Giallo", "col_yellow"),
    Page("Colore: Verde", "col_green"),
    Page("Colore: Blu", "col_blue"),
    Page("Colore: Azzera (Nessuno)", "col_clear"),
    Page("Preferita \u2665", "pick"),
    Page("Scarta Foto", "reject"),
    kSeparator,
    Page("Legenda & Personalizza Scorciatoie...", "show_shortcuts"),
};

// A letter in brackets, as in "(Z)", is plain title text: those items keep key 0 and get no Ctrl
// accelerator from this table.
constexpr MenuItemSpec kTetheringItems[] = {
    Page("Tethering", "mode_tether", '1'),
    Page("Attiva / Pausa Connessione USB", "toggle_usb"),
    kSeparator,
    Page("Lente / Loupe 100% (Z)", "toggle_loupe"),
    Page("Focus Mask (P)", "toggle_peaking"),
    Page("Avviso Esposizione (B)", "toggle_blinkies"),
    Page("Originale / Confronto (O)", "toggle_compare"),
    kSeparator,
    Page("Aggiorna Sessione", "rescan", 'r'),
};

constexpr MenuItemSpec kCatalogueItems[] = {
    Page("Catalogo", "mode_viewer", '2'),
    Page("Watermark", "mode_watermark", '3'),
    kSeparator,
    Page("Filtra Preferiti / Picks (F)", "viewer_fav_only"),
    Page("Esporta Selezionate...", "open_export_selected", 'e'),
    kSeparator,
    Page("Scorciatoie Tastiera (?)", "show_shortcuts"),
};

constexpr MenuItemSpec kHelpItems[] = {
    Page("Manuale Korvane (Guida Rapida)...", "open_manual", '/'),
    Page("Scorciatoie Tastiera (?)", "show_shortcuts"),
};

constexpr MenuSpec kMenus[] = {
    {"Korvane", kAppItems},          {"File", kFileItems},         {"Edit", kEditItems},
    {"Tethering", kTetheringItems}, {"Catalogo", kCatalogueItems}, {"Aiuto", kHelpItems},
};

}  // namespace

// The view stays valid for the life of the program, since the arrays and the literals they point
// to are static.
std::span<const MenuSpec> MainMenuTable() { return kMenus; }

}  // namespace app
