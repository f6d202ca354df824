// Texts of the manual viewer.
const I18N_MANUAL = {
  it: {
    manual_title: 'Manuale Korvane',
    manual_search_ph: 'Cerca nel manuale…',
    manual_prev: '← Precedente',
    manual_next: 'Successivo →',
    manual_close: 'Chiudi',
    manual_open_shortcuts: 'Scorciatoie',
    manual_open_settings: 'Impostazioni',
    manual_tip_lbl: 'Suggerimento',
    manual_loading: 'Caricamento del manuale…',
    manual_load_err: 'Impossibile caricare il manuale.',
    manual_search_hdr: 'Risultati per',
    manual_search_empty: 'Nessun risultato nel manuale.',
    manual_search_clear: 'Cancella ricerca',
  },
  en: {
    manual_title: 'Korvane User Manual',
    manual_search_ph: 'Search the manual…',
    manual_prev: '← Previous',
    manual_next: 'Next →',
    manual_close: 'Close',
    manual_open_shortcuts: 'Shortcuts',
    manual_open_settings: 'Settings',
    manual_tip_lbl: 'Tip',
    manual_loading: 'Loading the manual…',
    manual_load_err: 'Unable to load manual.',
    manual_search_hdr: 'Results for',
    manual_search_empty: 'No results in the manual.',
    manual_search_clear: 'Clear search',
  },
};

if (typeof module !== 'undefined') module.exports = I18N_MANUAL;
