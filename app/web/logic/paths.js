// Dropped paths: list files, photos and folders.
const KPaths = (() => {
  const LIST_EXT = new Set(['xlsx', 'csv', 'tsv']);
  const PHOTO_EXT = new Set(['jpg', 'jpeg', 'png', 'webp', 'tif', 'tiff', 'bmp', 'arw', 'srf', 'sr2',
    'cr2', 'cr3', 'nef', 'nrw', 'dng', 'raf', 'orf', 'rw2', 'heic', 'heif']);

  function ext(path) {
    const s = String(path);
    const dot = s.lastIndexOf('.');
    return dot < 0 ? '' : s.slice(dot + 1).toLowerCase();
  }

  function isListFile(path) { return LIST_EXT.has(ext(path)); }
  function isPhoto(path) { return PHOTO_EXT.has(ext(path)); }

  // The Tethering view's walk: list files are loaded in order; the first other non-photo is the
  // new Master folder and ends the walk.
  function tetherDrop(paths) {
    const lists = [];
    let folder = '';
    for (const p of paths) {
      if (typeof p !== 'string' || !p) continue;
      if (isListFile(p)) { lists.push(p); continue; }
      if (isPhoto(p)) continue;
      folder = p;
      break;
    }
    return { lists, folder };
  }

  // The Catalogue view scans the first path that is neither a list file nor a photo.
  function catalogueFolder(paths) {
    return paths.find(p => typeof p === 'string' && p && !isListFile(p) && !isPhoto(p)) || '';
  }

  function baseName(path) {
    const s = String(path);
    return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  }

  // The delete dialog's label for the files about to go.
  function deleteLabel(files) {
    if (files.length === 1) return files[0];
    const names = files.slice(0, 3).map(baseName).join(', ');
    return files.length + ' foto (' + names + (files.length > 3 ? ', ...' : '') + ')';
  }

  return { isListFile, isPhoto, tetherDrop, catalogueFolder, baseName, deleteLabel };
})();

if (typeof module !== 'undefined') module.exports = KPaths;
