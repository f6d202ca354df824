// The export-selected dialog: copies or moves the catalogue's photos that meet the criteria.
const ExpSel = { busy: false };

function exportSelCriteria() {
  return {
    fav: $('expselFav').checked,
    stars: $('expselStars').checked,
    minStars: Number($('expselMinStars').value) || 1,
    col: $('expselCol').checked,
    color: $('expselColor').value || 'any',
    exclRej: $('expselExclRej').checked,
  };
}

function getExportSelMatchingRels() {
  return KCatalog.matching(Catalog.items, exportSelCriteria());
}

function exportSelDest() {
  return Catalog.exportDest.forFolder === Catalog.folder ? Catalog.exportDest.dir : '';
}

function openExportSelected() {
  if (!Catalog.folder || !Catalog.items.length) {
    toast(t('expsel_no_catalog'));
    return;
  }
  if (!exportSelDest()) Catalog.exportDest = { dir: Catalog.selFolder || Catalog.folder + '/Selezionate', forFolder: Catalog.folder };
  const c = KCatalog.initialCriteria(Catalog.items, catalogFilters());
  $('expselFav').checked = c.fav;
  $('expselStars').checked = c.stars;
  $('expselMinStars').value = String(c.minStars);
  $('expselCol').checked = c.col;
  $('expselColor').value = c.color;
  $('expselExclRej').checked = c.exclRej;
  refreshExportSel();
  openModal('expselModal');
}

function closeExportSelected() {
  closeModal('expselModal');
}

function refreshExportSel() {
  const dest = exportSelDest();
  const destBox = $('expselDest');
  // A typed folder not made yet is shown as such: copying or moving is the operator's yes to it.
  const fresh = dest && Catalog.exportDest.fresh === true;
  setText(destBox, dest ? (fresh ? dest + ' \u2014 ' + t('expsel_dest_new') : dest) : '--');
  destBox.title = dest;
  const n = getExportSelMatchingRels().length;
  const count = $('expselCount');
  setText(count, n ? t('expsel_count_match', { N: n }) : t('expsel_count_zero'));
  count.classList.toggle('muted', !n);
  const off = ExpSel.busy || !n || !dest;
  $('expselMove').disabled = off;
  $('expselCopy').disabled = off;
}

async function browseExportSelDest(typed) {
  const dest = Catalog.exportDest && Catalog.exportDest.dir;
  const r = await pickPath('folder', t('expsel_pick_dest_title'), dest || parentFolder(Catalog.folder), typed,
    { new_folder: true });
  const dir = pickedPath(r, 'expselBrowse');
  if (dir) {
    Catalog.exportDest = { dir, forFolder: Catalog.folder, fresh: r.new === true };
  } else if (typeof typed === 'string' && !(r && r.ok === true)) {
    // A refused typed destination leaves none: the photos never go to a folder not asked for.
    Catalog.exportDest = { dir: '', forFolder: Catalog.folder };
  }
  refreshExportSel();
}

async function runExportSel(mode) {
  const folder = Catalog.folder;
  const files = getExportSelMatchingRels();
  const dest = exportSelDest();
  if (!folder || !files.length || !dest || ExpSel.busy) return;
  ExpSel.busy = true;
  refreshExportSel();
  try {
    const r = await api('/api/viewer/export-selected', { folder, files, dest_dir: dest, mode });
    if (r.ok !== true) {
      toast(r.error || 'Errore');
      return;
    }
    // The new folder is there now.
    if (Catalog.exportDest.dir === dest) Catalog.exportDest.fresh = false;
    closeExportSelected();
    const n = Number(r.transferred) || 0;
    const dir = KCatalog.lastPathElement(r.dest_dir) || KCatalog.lastPathElement(dest);
    if (mode === 'move' && n > 0) {
      const moved = Array.isArray(r.files) && r.files.length ? r.files.filter(f => typeof f === 'string') : files;
      if (folder === Catalog.folder) dropCatalogItems(moved);
      refreshState();
    }
    // Photos that stayed where they were are named with the reason.
    toast(doneWithError(t(mode === 'move' ? 'expsel_toast_moved' : 'expsel_toast_copied', { N: n, DIR: dir }), r));
  } finally {
    ExpSel.busy = false;
    refreshExportSel();
  }
}

function wireExportSelected() {
  for (const id of ['expselFav', 'expselStars', 'expselCol', 'expselExclRej']) $(id).addEventListener('change', refreshExportSel);
  $('expselMinStars').addEventListener('change', () => { $('expselStars').checked = true; refreshExportSel(); });
  $('expselColor').addEventListener('change', () => { $('expselCol').checked = true; refreshExportSel(); });
  $('expselBrowse').addEventListener('click', () => browseExportSelDest());
  addTypedPath('expselBrowse', 'typed_ph_folder', browseExportSelDest);
  $('expselMove').addEventListener('click', () => runExportSel('move'));
  $('expselCopy').addEventListener('click', () => runExportSel('copy'));
  $('expselCancel').addEventListener('click', closeExportSelected);
  $('expselX').addEventListener('click', closeExportSelected);
}

languageHooks.push(() => { if (isModalOpen('expselModal')) refreshExportSel(); });
