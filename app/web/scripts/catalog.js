// The Catalogue view: any folder as a grid of cards, filtered, sorted and marked in the page.
// Cards are kept by relative path and built one page at a time; a scan reply that is not the
// newest scan's is dropped.
const Catalog = {
  folder: '',
  selFolder: '',
  exportDest: { dir: '', forFolder: '' },
  followsSession: false,
  syncedVersion: -1,
  syncedFolder: '',
  items: [],
  filtered: [],
  folded: new WeakMap(),   // item -> folded search text, made once per scan
  collator: null,          // made once per scan
  byName: null,            // the items in name order, made once per scan
  picksOnly: false,
  hideRejected: false,
  sortBy: 'name',
  desc: false,
  layout: 'pro',
  limit: KCatalog.PAGE,
  rendered: 0,
  filterSig: '',
  sel: { focus: -1, anchor: -1, selected: new Set() },
  focusedRel: '',
  scanSeq: 0,
  cards: new Map(),        // rel -> card node, for this scan
};

function catalogFileURL(rel, thumb) {
  const q = { folder: Catalog.folder, rel };
  if (thumb) q.thumb = '1';
  q.v = Page.cacheTag;
  return '/api/viewer/file?' + query(q);
}

function catalogFilters() {
  return {
    words: KCatalog.searchWords($('vSearch').value),
    picksOnly: Catalog.picksOnly,
    hideRejected: Catalog.hideRejected,
    minRating: Number($('vMinRating').value) || 0,
    color: $('vColor').value,
    category: $('vCategory').value,
  };
}

function foldedOf(item) {
  let s = Catalog.folded.get(item);
  if (s === undefined) {
    s = KCatalog.searchText(item);
    Catalog.folded.set(item, s);
  }
  return s;
}

function itemsByName() {
  if (!Catalog.byName) Catalog.byName = KCatalog.nameOrder(Catalog.items, Catalog.collator);
  return Catalog.byName;
}

function focusedCatalogItem() {
  const i = Catalog.sel.focus;
  return i >= 0 && i < Catalog.filtered.length ? Catalog.filtered[i] : null;
}

function catalogTargets() {
  return KCatalog.targets(Catalog.sel, Catalog.filtered, Catalog.focusedRel);
}

function catalogItemByRel(rel) {
  return Catalog.items.find(i => i.rel_path === rel) || null;
}

// Scans --------------------------------------------------------------------------------------

async function openViewerFolder(typed) {
  const r = await pickPath('folder', 'Seleziona cartella evento per il Viewer', Catalog.folder, typed);
  const folder = pickedPath(r, 'vOpenFolder');
  if (folder) await scanCatalogFolder(folder);
}

async function scanCatalogFolder(folder) {
  const seq = ++Catalog.scanSeq;
  const r = await api('/api/viewer/scan', { folder, force: false });
  if (seq !== Catalog.scanSeq) return;
  if (r.ok !== true || !r.result || typeof r.result !== 'object') {
    toast(r.error || t('v_err_scan'));
    return;
  }
  const master = tetherConfig().cartella_remote || '';
  Catalog.followsSession = !!master && r.result.folder === master;
  if (Catalog.followsSession) {
    Catalog.syncedVersion = Page.state ? Page.state.state_version || 0 : 0;
    Catalog.syncedFolder = master;
  }
  applyCatalogResult(r.result, false);
}

async function scanCatalogSession(silent) {
  Catalog.followsSession = true;
  const seq = ++Catalog.scanSeq;
  const r = await api('/api/viewer/scan', { folder: '' });
  if (seq !== Catalog.scanSeq) return;
  if (r.ok === true && r.result && typeof r.result === 'object') {
    Catalog.syncedVersion = Page.state ? Page.state.state_version || 0 : 0;
    Catalog.syncedFolder = tetherConfig().cartella_remote || r.result.folder || '';
    applyCatalogResult(r.result, silent);
  } else if (!silent) {
    toast(r.error || t('v_pick_session'));
  }
}

function applyCatalogResult(res, silent) {
  Catalog.folder = typeof res.folder === 'string' ? res.folder : '';
  Catalog.selFolder = res.selezionate_dir || (Catalog.folder + '/Selezionate');
  if (Catalog.exportDest.dir && Catalog.exportDest.forFolder !== Catalog.folder) {
    Catalog.exportDest = { dir: Catalog.selFolder, forFolder: Catalog.folder };
  }
  Catalog.items = Array.isArray(res.items) ? res.items.filter(i => i && typeof i.rel_path === 'string' && i.rel_path) : [];
  Catalog.folded = new WeakMap();
  Catalog.collator = KCatalog.collator(Page.lang);
  Catalog.byName = null;
  Catalog.cards = new Map();
  Catalog.limit = KCatalog.PAGE;
  const cat = $('vCategory');
  const prev = cat.value;
  const cats = Array.isArray(res.categories) ? res.categories.filter(c => typeof c === 'string' && c) : [];
  cat.replaceChildren(cat.options[0], ...cats.map(c => el('option', { value: c }, c)));
  cat.value = cats.includes(prev) ? prev : '';
  renderViewerGrid();
  if (!silent) toast(t('tab_catalog') + ': ' + (Number(res.total) || 0));
}

// Filtering and rendering ----------------------------------------------------------------------

function renderViewerGrid() {
  const grid = $('viewerGrid');
  const f = catalogFilters();
  const favCount = Catalog.items.reduce((n, i) => n + (i.favorite === true ? 1 : 0), 0);
  setText($('vPicksBtn'), t('v_picks_btn') + ' (' + favCount + ')');
  $('vPicksBtn').classList.toggle('active', Catalog.picksOnly);
  $('vHideRej').classList.toggle('active', Catalog.hideRejected);
  // A new filter or order starts again from the first page, so a render never builds more than
  // one page of new cards.
  const sig = JSON.stringify([f, Catalog.sortBy, Catalog.desc]);
  if (sig !== Catalog.filterSig) {
    Catalog.filterSig = sig;
    Catalog.limit = KCatalog.PAGE;
    $('viewerBody').scrollTop = 0;
  }
  // Filtering the name-ordered items leaves the sort only the key itself to compare.
  const list = KCatalog.filter(itemsByName(), f, foldedOf);
  KCatalog.sortNamed(list, Catalog.sortBy, Catalog.desc, Catalog.collator);
  Catalog.filtered = list;
  syncCatalogSortControls();
  show($('viewerEmpty'), !Catalog.folder && !Catalog.items.length);
  const sel = Catalog.sel;
  if (!list.length) {
    sel.focus = -1;
    sel.anchor = -1;
    sel.selected = new Set();
    Catalog.focusedRel = '';
    Catalog.rendered = 0;
    grid.replaceChildren();
    show($('viewerNoResults'), !!Catalog.folder || Catalog.items.length > 0);
    renderCatalogSelectionBar();
    refreshLightbox();
    return;
  }
  show($('viewerNoResults'), false);
  if (sel.selected.size) {
    const passing = new Set(list.map(i => i.rel_path));
    for (const rel of [...sel.selected]) if (!passing.has(rel)) sel.selected.delete(rel);
  }
  const at = Catalog.focusedRel ? list.findIndex(i => i.rel_path === Catalog.focusedRel) : -1;
  if (at >= 0) sel.focus = at;
  else if (sel.focus < 0 || sel.focus >= list.length) sel.focus = 0;
  Catalog.focusedRel = list[sel.focus].rel_path;

  const n = Math.min(list.length, Catalog.limit);
  const nodes = [];
  for (let i = 0; i < n; i++) nodes.push(catalogCard(list[i], i));
  if (n < list.length) nodes.push(moreRow(list.length - n));
  // Nodes already in place stay put: a card moved away between press and release of the
  // mouse button would lose its click.
  const cur = grid.children;
  let same = cur.length === nodes.length;
  for (let i = 0; same && i < nodes.length; i++) same = cur[i] === nodes[i];
  if (!same) grid.replaceChildren(...nodes);
  Catalog.rendered = n;
  renderCatalogMarks();
  refreshLightbox();
}

function syncCatalogSortControls() {
  const s = $('vSortBy');
  if (s.value !== Catalog.sortBy) s.value = Catalog.sortBy;
  setText($('vSortDir'), Catalog.desc ? '↓' : '↑');
  $('vSortDir').title = t(Catalog.desc ? 'sort_dir_desc_tip' : 'sort_dir_asc_tip');
}

// A card's parts by position; every card is a clone of one template.
const CARD_PARTS = { bar: 0, img: 1, top: 2, stars: 3, btns: 4, foot: 5 };
let catalogCardTemplate = null;

function newCatalogCard() {
  if (!catalogCardTemplate) {
    catalogCardTemplate = el('div', { className: 'vcard' },
      el('div', { className: 'label-bar' }),
      el('img', { alt: '', loading: 'lazy', decoding: 'async', draggable: false }),
      // The number and the name share one row, so long ones shorten instead of overlapping.
      el('div', { className: 'vc-top' },
        el('span', { className: 'vc-num' }),
        el('span', { className: 'vc-name' })),
      el('span', { className: 'vc-stars' }),
      el('div', { className: 'vc-btns' },
        el('button', { className: 'vc-heart' }),
        el('button', { className: 'vc-check' })),
      el('div', { className: 'vc-foot' },
        el('div', { className: 'vc-subject' }),
        el('div', { className: 'vc-line' },
          el('span', { className: 'vc-cat' }),
          el('span', { className: 'vc-rej' }))));
  }
  return catalogCardTemplate.cloneNode(true);
}

const cardCheck = card => card.children[CARD_PARTS.btns].lastChild;

function catalogCard(item, index) {
  let card = Catalog.cards.get(item.rel_path);
  if (!card) {
    card = newCatalogCard();
    const parts = card.children;
    placeholderOnError(parts[CARD_PARTS.img], card);
    parts[CARD_PARTS.img].src = catalogFileURL(item.rel_path, true);
    parts[CARD_PARTS.top].firstChild.textContent = '#' + (item.photo_num || '');
    parts[CARD_PARTS.top].lastChild.textContent = item.file_name || KPaths.baseName(item.rel_path);
    const foot = parts[CARD_PARTS.foot];
    foot.firstChild.textContent = item.subject || '';
    foot.lastChild.firstChild.textContent = item.category || '';
    card.dataset.rel = item.rel_path;
    Catalog.cards.set(item.rel_path, card);
  }
  card.dataset.idx = String(index);
  fillCatalogCard(card, item);
  return card;
}

function fillCatalogCard(card, item) {
  const parts = card.children;
  parts[CARD_PARTS.bar].style.background = labelColor(item.color_label);
  const rating = Math.max(0, Math.min(5, Number(item.rating) || 0));
  setText(parts[CARD_PARTS.stars], '★'.repeat(rating));
  const fav = item.favorite === true;
  const heart = parts[CARD_PARTS.btns].firstChild;
  setText(heart, fav ? '♥' : '♡');
  heart.classList.toggle('on', fav);
  card.classList.toggle('fav', fav);
  const rejected = item.rejected === true;
  card.classList.toggle('rejected', rejected);
  const rej = parts[CARD_PARTS.foot].lastChild.lastChild;
  show(rej, rejected);
  setText(rej, t('v_rejected_badge'));
  const check = cardCheck(card);
  const title = t('strip_check_title');
  if (check.title !== title) check.title = title;
  if (card.dataset.noPreview) card.dataset.noPreview = t('stage_err_title');
}

// The one "more" row, moved to the end of the grid and relabelled.
let catalogMoreRow = null;

function moreRow(remaining) {
  if (!catalogMoreRow) {
    const b = el('button', { className: 'btn' });
    b.addEventListener('click', showMoreCards);
    catalogMoreRow = el('div', { className: 'vmore' }, b);
  }
  setText(catalogMoreRow.firstChild, t('v_more', { N: remaining }));
  return catalogMoreRow;
}

// The next page is appended; cards already shown stay as they are.
function showMoreCards() {
  const grid = $('viewerGrid');
  const list = Catalog.filtered;
  if (Catalog.rendered >= list.length) return;
  const from = Catalog.rendered;
  Catalog.limit = from + KCatalog.PAGE;
  const n = Math.min(list.length, Catalog.limit);
  const old = grid.querySelector('.vmore');
  if (old) old.remove();
  const frag = document.createDocumentFragment();
  for (let i = from; i < n; i++) frag.append(catalogCard(list[i], i));
  if (n < list.length) frag.append(moreRow(list.length - n));
  grid.append(frag);
  Catalog.rendered = n;
  renderCatalogMarks();
}

function onCatalogScroll() {
  const body = $('viewerBody');
  if (Catalog.rendered < Catalog.filtered.length && body.scrollTop + body.clientHeight >= body.scrollHeight - 320) {
    showMoreCards();
  }
}

// Selection and focus marks of the shown cards only.
function renderCatalogMarks() {
  const grid = $('viewerGrid');
  const sel = Catalog.sel;
  for (const card of grid.children) {
    if (!card.classList.contains('vcard')) continue;
    const on = sel.selected.has(card.dataset.rel);
    card.classList.toggle('selected', on);
    card.classList.toggle('focused', Number(card.dataset.idx) === sel.focus);
    setText(cardCheck(card), on ? '✓' : '○');
  }
  renderCatalogSelectionBar();
}

function renderCatalogSelectionBar() {
  const n = Catalog.sel.selected.size;
  setText($('vSelPill'), n + ' sel.');
  reserve($('vSelPill'), n > 0);
  reserve($('vSelNone'), n > 0);
}

function scrollCatalogFocus() {
  const card = $('viewerGrid').querySelector('.vcard.focused');
  if (card) card.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// A click, or a step that lands on a position, as a click.
function selectCatalogAt(index, mods) {
  const list = Catalog.filtered;
  if (index < 0 || index >= list.length) return;
  KCatalog.click(Catalog.sel, list, index, mods);
  Catalog.focusedRel = list[index].rel_path;
  if (index >= Catalog.rendered) {
    Catalog.limit = index + 100;
    renderViewerGrid();
  } else {
    renderCatalogMarks();
  }
  scrollCatalogFocus();
}

function selectAllCatalog() {
  KCatalog.selectAll(Catalog.sel, Catalog.filtered);
  const f = focusedCatalogItem();
  Catalog.focusedRel = f ? f.rel_path : '';
  renderCatalogMarks();
}

function clearCatalogSelection() {
  KCatalog.clearSelection(Catalog.sel);
  renderCatalogMarks();
}

function stepCatalog(delta, shift) {
  if (!Catalog.filtered.length) return;
  selectCatalogAt(KCatalog.stepTarget(Catalog.sel, Catalog.filtered, delta), { shift: !!shift });
}

function catalogColumns() {
  const grid = $('viewerGrid');
  const cols = getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean).length;
  return cols > 0 ? cols : 1;
}

function stepCatalogRows(dir, shift) {
  stepCatalog(dir * catalogColumns(), shift);
}

function onCatalogGridClick(e) {
  const card = e.target.closest('.vcard');
  if (!card) return;
  const index = Number(card.dataset.idx);
  const item = Catalog.filtered[index];
  if (!item || item.rel_path !== card.dataset.rel) return;
  if (e.target.closest('.vc-heart')) {
    markCatalogItem(item, { favorite: item.favorite !== true });
    return;
  }
  if (e.target.closest('.vc-check')) {
    KCatalog.toggleCheck(Catalog.sel, Catalog.filtered, index);
    Catalog.focusedRel = item.rel_path;
    renderCatalogMarks();
    return;
  }
  selectCatalogAt(index, { shift: e.shiftKey, mod: e.metaKey || e.ctrlKey });
}

function onCatalogGridDblClick(e) {
  const card = e.target.closest('.vcard');
  if (!card || e.target.closest('.vc-btns')) return;
  openLightbox(Number(card.dataset.idx));
}

// Marks --------------------------------------------------------------------------------------

async function markCatalogItem(item, changes) {
  const folder = Catalog.folder;
  Object.assign(item, changes);
  const card = Catalog.cards.get(item.rel_path);
  if (card) fillCatalogCard(card, item);
  if (lightboxItem() === item) updateLightboxHeader();
  const r = await api('/api/viewer/mark', { folder, rel_path: item.rel_path, ...changes });
  if (r.ok !== true) toast(apiError(r));
  if (folder !== Catalog.folder) return;
  renderViewerGrid();
}

async function markCatalogTargets(changes) {
  const files = catalogTargets();
  if (!files.length || !Catalog.folder) return;
  if (files.length === 1) {
    const item = catalogItemByRel(files[0]);
    if (item) await markCatalogItem(item, changes);
    return;
  }
  const folder = Catalog.folder;
  const wanted = new Set(files);
  for (const item of Catalog.items) if (wanted.has(item.rel_path)) Object.assign(item, changes);
  const r = await api('/api/viewer/mark', { folder, files, ...changes });
  if (r.ok !== true) toast(apiError(r));
  if (folder === Catalog.folder) renderViewerGrid();
}

// The value a key or menu action writes: the toggle applies only to one item on its own.
// exactlyOne: the keys' rule (one selected); otherwise the menu's (at most one selected).
function catalogToggles(exactlyOne) {
  const n = Catalog.sel.selected.size;
  return exactlyOne ? n === 1 : n <= 1;
}

function catalogRate(n, exactlyOne) {
  const f = focusedCatalogItem();
  const off = n > 0 && catalogToggles(exactlyOne) && f && (Number(f.rating) || 0) === n;
  return markCatalogTargets({ rating: off ? 0 : n });
}

function catalogColor(color, exactlyOne) {
  const f = focusedCatalogItem();
  const off = color && catalogToggles(exactlyOne) && f && f.color_label === color;
  return markCatalogTargets({ color_label: off ? '' : color });
}

function catalogFlip(member) {
  const f = focusedCatalogItem();
  if (!f) return undefined;
  return markCatalogTargets({ [member]: f[member] !== true });
}

function togglePicksOnly() {
  Catalog.picksOnly = !Catalog.picksOnly;
  renderViewerGrid();
}

// Delete -------------------------------------------------------------------------------------

function requestCatalogDelete() {
  // A photo whose picture is not on screen yet is never deleted from the lightbox.
  if (lightboxShown() && !Lightbox.drawn) return;
  const lb = lightboxItem();
  const files = lb ? [lb.rel_path] : catalogTargets();
  if (!files.length || !Catalog.folder) return;
  openDeleteFlow('viewer', Catalog.folder, files);
}

async function confirmCatalogDelete(folder, files) {
  const r = await api('/api/viewer/delete', { folder, files });
  if (r.ok !== true) {
    toast(apiError(r));
    return;
  }
  if (folder === Catalog.folder) dropCatalogItems(files);
  toast(t('toast_deleted'));
  await refreshState();
}

function dropCatalogItems(files) {
  const gone = new Set(files);
  Catalog.items = Catalog.items.filter(i => !gone.has(i.rel_path));
  if (Catalog.byName) Catalog.byName = Catalog.byName.filter(i => !gone.has(i.rel_path));
  for (const rel of gone) {
    Catalog.sel.selected.delete(rel);
    Catalog.cards.delete(rel);
  }
  renderViewerGrid();
}

// Toolbar ------------------------------------------------------------------------------------

function setCatalogThumb(v, store = true) {
  const size = KCatalog.clampThumb(v);
  $('viewerGrid').style.setProperty('--thumb-min', size + 'px');
  $('vThumbSize').value = String(size);
  if (store) Store.set(STORAGE_KEYS.viewerThumbMin, size);
}

function setCatalogLayout(layout) {
  Catalog.layout = layout === 'gallery' ? 'gallery' : 'pro';
  setCatalogThumb(Catalog.layout === 'gallery' ? 300 : 220);
  $('vLayoutGrid').classList.toggle('active', Catalog.layout === 'pro');
  $('vLayoutGallery').classList.toggle('active', Catalog.layout === 'gallery');
}

function restoreCatalogPrefs() {
  const stored = Number(Store.get(STORAGE_KEYS.viewerThumbMin));
  if (Number.isInteger(stored) && stored >= 150 && stored <= 420) setCatalogThumb(stored, false);
  else setCatalogThumb(230, false);
  Catalog.sortBy = KCatalog.sortKey(Store.get(STORAGE_KEYS.viewerSortBy));
  Catalog.desc = Store.get(STORAGE_KEYS.viewerSortDesc) === '1';
  syncCatalogSortControls();
}

function catalogNeedsSessionScan() {
  if (!Catalog.items.length) return true;
  if (!Catalog.followsSession) return false;
  const version = Page.state ? Page.state.state_version || 0 : 0;
  return version !== Catalog.syncedVersion || (tetherConfig().cartella_remote || '') !== Catalog.syncedFolder;
}

function wireCatalog() {
  restoreCatalogPrefs();
  $('vOpenFolder').addEventListener('click', () => openViewerFolder());
  addTypedPath('vOpenFolder', 'typed_ph_folder', openViewerFolder, $('viewerToolbar'));
  $('vSessionFolder').addEventListener('click', () => scanCatalogSession(false));
  // The search field renders on input only: a second render on its change event, which fires
  // as the field loses focus to a click on a card, would swallow that click.
  $('vSearch').addEventListener('input', renderViewerGrid);
  for (const id of ['vCategory', 'vMinRating', 'vColor']) $(id).addEventListener('change', renderViewerGrid);
  $('vPicksBtn').addEventListener('click', togglePicksOnly);
  $('vHideRej').addEventListener('click', () => { Catalog.hideRejected = !Catalog.hideRejected; renderViewerGrid(); });
  $('vSortBy').addEventListener('change', e => {
    Catalog.sortBy = KCatalog.sortKey(e.target.value);
    Store.set(STORAGE_KEYS.viewerSortBy, Catalog.sortBy);
    renderViewerGrid();
  });
  $('vSortDir').addEventListener('click', () => {
    Catalog.desc = !Catalog.desc;
    Store.set(STORAGE_KEYS.viewerSortDesc, Catalog.desc ? '1' : '0');
    renderViewerGrid();
  });
  $('vThumbSize').addEventListener('input', e => setCatalogThumb(e.target.value));
  $('vSelAll').addEventListener('click', selectAllCatalog);
  $('vSelNone').addEventListener('click', clearCatalogSelection);
  $('vLayoutGrid').addEventListener('click', () => setCatalogLayout('pro'));
  $('vLayoutGallery').addEventListener('click', () => setCatalogLayout('gallery'));
  $('vExportSel').addEventListener('click', openExportSelected);
  $('vDelete').addEventListener('click', requestCatalogDelete);
  $('viewerGrid').addEventListener('click', onCatalogGridClick);
  $('viewerGrid').addEventListener('dblclick', onCatalogGridDblClick);
  $('viewerBody').addEventListener('scroll', onCatalogScroll, { passive: true });
  wireExportSelected();
  dropHandlers.viewer = folder => scanCatalogFolder(folder);
  keyTargets.viewer = {
    hasItems: () => Catalog.filtered.length > 0,
    selectedCount: () => Catalog.sel.selected.size,
    focusedItem: () => focusedCatalogItem(),
    selectAll: () => selectAllCatalog(),
    clearSelection: () => clearCatalogSelection(),
    openLightbox: () => openLightboxAtFocus(),
    step: (d, shift) => stepCatalog(d, shift),
    stepRows: (d, shift) => stepCatalogRows(d, shift),
    togglePicksOnly: () => togglePicksOnly(),
    mark: values => markCatalogTargets(values),
    openFolder: () => openViewerFolder(),
  };
  dialogOpeners.exportSelected = openExportSelected;
  dialogControls.exportSelected = { isOpen: () => isModalOpen('expselModal'), close: closeExportSelected };
}

viewHooks.viewer = () => { if (catalogNeedsSessionScan()) scanCatalogSession(true); };
deleteHandlers.viewerRequest = requestCatalogDelete;
deleteHandlers.viewerConfirm = confirmCatalogDelete;
languageHooks.push(() => {
  syncCatalogSortControls();
  if (Catalog.items.length) renderViewerGrid();
});
