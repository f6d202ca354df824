// Texts of the typed paths that stand in for the choosers where none can open.
const I18N_PICKERS = {
  it: {
    no_picker_note: 'Qui non si può aprire nessuna finestra di scelta (Korvane è aperto nel browser, senza display): scrivi il percorso nel campo sotto il pulsante.',
    typed_path_go: 'Usa',
    typed_ph_folder: 'Percorso della cartella (es. /home/foto/Gara)',
    typed_ph_list: 'Percorso del file CSV / Excel',
    typed_ph_photo: 'Percorso di una foto',
    typed_ph_logo: 'Percorso del logo PNG',
  },
  en: {
    no_picker_note: 'No chooser can open here (Korvane runs in the browser, without a display): type the path in the field below the button.',
    typed_path_go: 'Use',
    typed_ph_folder: 'Folder path (e.g. /home/photos/Race)',
    typed_ph_list: 'Path of the CSV / Excel file',
    typed_ph_photo: 'Path of a photo',
    typed_ph_logo: 'Path of the PNG logo',
  },
};

if (typeof module !== 'undefined') module.exports = I18N_PICKERS;
