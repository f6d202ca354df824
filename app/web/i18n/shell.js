// Texts of the top bar, the view frames and the messages every view shares.
const I18N_SHELL = {
  it: {
    tab_tether: 'Tethering',
    tab_catalog: 'Catalogo',
    tab_watermark: 'Watermark',
    cam_wait_usb: 'USB in attesa',
    lang_btn_title: 'Language / Lingua',
    shortcuts_btn_title: 'Scorciatoie da tastiera',
    set_btn_title: 'Impostazioni',
    btn_manual: 'Manuale',
    manual_btn_title: 'Apri il manuale di Korvane',
    upd_badge_title: 'È disponibile un aggiornamento di Korvane',
    err_server: 'Errore di comunicazione con il server locale',
    err_generic: 'Errore',
    v_empty_title: 'Catalogo Korvane',
    v_empty_sub: 'Apri una cartella per sfogliare, valutare e selezionare le foto.',
    wm_empty_queue: 'Nessuna foto in coda.',
  },
  en: {
    tab_tether: 'Tethering',
    tab_catalog: 'Catalog',
    tab_watermark: 'Watermark',
    cam_wait_usb: 'Waiting for Camera',
    lang_btn_title: 'Language / Lingua',
    shortcuts_btn_title: 'Keyboard shortcuts',
    set_btn_title: 'Settings',
    btn_manual: 'Manual',
    manual_btn_title: 'Open the Korvane user manual',
    upd_badge_title: 'A Korvane update is available',
    err_server: 'Local server communication error',
    err_generic: 'Error',
    v_empty_title: 'Korvane Catalog',
    v_empty_sub: 'Open a folder to browse, rate and pick photos.',
    wm_empty_queue: 'No photos in the queue.',
  },
};

if (typeof module !== 'undefined') module.exports = I18N_SHELL;
