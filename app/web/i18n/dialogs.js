// Texts of the dialogs built so far (delete confirmation).
const I18N_DIALOGS = {
  it: {
    del_title: 'Eliminare dal disco?',
    del_prompt: 'Stai per eliminare:',
    del_hint: 'L\'operazione non si può annullare.',
    btn_cancel_esc: 'Annulla (Esc)',
    btn_confirm_del: 'Elimina (Invio)',
    btn_cancel: 'Annulla',
    toast_deleted: 'Foto eliminata',
  },
  en: {
    del_title: 'Delete from disk?',
    del_prompt: 'You are about to delete:',
    del_hint: 'This cannot be undone.',
    btn_cancel_esc: 'Cancel (Esc)',
    btn_confirm_del: 'Delete (Enter)',
    btn_cancel: 'Cancel',
    toast_deleted: 'Photo deleted',
  },
};

if (typeof module !== 'undefined') module.exports = I18N_DIALOGS;
