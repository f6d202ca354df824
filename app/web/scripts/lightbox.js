// The Catalogue's full-window lightbox. Its position refers to the Catalogue's filtered list,
// which every mark rebuilds, so the shown item is also held by path and found again after each
// render. An advance after a mark moves on from the item that was marked, once per action.
const ADVANCE_MS = 90;

const Lightbox = {
  index: -1,
  rel: '',
  autoAdvance: true,
  prefetched: new Set(),
};

// The layer lies inside the Catalogue view: in another view it is neither seen nor reached.
function lightboxShown() {
  return Lightbox.index >= 0 && Page.view === 'viewer';
}

function lightboxItem() {
  return lightboxShown() ? Catalog.filtered[Lightbox.index] || null : null;
}

function openLightbox(index) {
  if (!(index >= 0 && index < Catalog.filtered.length)) return;
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  Lightbox.index = index;
  Lightbox.rel = Catalog.filtered[index].rel_path;
  updateLightboxHeader();
  show($('lightbox'), true);
}

function openLightboxAtFocus() {
  if (!Catalog.filtered.length) return;
  openLightbox(Catalog.sel.focus >= 0 ? Catalog.sel.focus : 0);
}

function closeLightbox() {
  Lightbox.index = -1;
  Lightbox.rel = '';
  show($('lightbox'), false);
}

// After the grid was rendered again: the shown item keeps its place when it still passes the
// filters; otherwise the item that took its position is shown (the last one at the end).
function refreshLightbox() {
  if (!lightboxShown()) return;
  const list = Catalog.filtered;
  if (!list.length) {
    closeLightbox();
    return;
  }
  const at = list.findIndex(i => i.rel_path === Lightbox.rel);
  Lightbox.index = at >= 0 ? at : Math.min(Lightbox.index, list.length - 1);
  Lightbox.rel = list[Lightbox.index].rel_path;
  updateLightboxHeader();
}

function updateLightboxHeader() {
  const item = lightboxItem();
  if (!item) return;
  const num = '#' + (item.photo_num || '');
  const cat = ' (' + (item.category || '') + ')';
  setText($('lbTitle'), item.subject ? num + ' · ' + item.subject + cat : num + cat);
  setText($('lbBadge'), item.file_name || '--');
  const rating = Number(item.rating) || 0;
  for (const b of document.querySelectorAll('#lbMarks [data-lb^="star-"]')) {
    const n = Number(b.dataset.lb.slice(5));
    b.classList.toggle('lit', n === 0 ? rating === 0 : n <= rating);
  }
  for (const b of document.querySelectorAll('#lbMarks .cdot')) {
    b.classList.toggle('lit', item.color_label === b.dataset.lb.slice(4));
  }
  setText($('lbCounter'), (Lightbox.index + 1) + ' / ' + Catalog.filtered.length);
  const url = catalogFileURL(item.rel_path, false);
  const img = $('lbImg');
  if (img.getAttribute('src') !== url) img.src = url;
  const fav = item.favorite === true;
  const pick = $('lbPick');
  setText(pick, t(fav ? 'lb_picked' : 'lb_pick'));
  pick.classList.toggle('primary', fav);
  $('lbReject').classList.toggle('active', item.rejected === true);
  $('lbAuto').classList.toggle('active', Lightbox.autoAdvance);
  prefetchLightbox();
}

function prefetchLightbox() {
  for (const d of [1, 2, -1]) {
    const item = Catalog.filtered[Lightbox.index + d];
    if (!item) continue;
    const url = catalogFileURL(item.rel_path, false);
    if (Lightbox.prefetched.has(url)) continue;
    if (Lightbox.prefetched.size > 200) Lightbox.prefetched.clear();
    Lightbox.prefetched.add(url);
    const pre = new Image();
    pre.decoding = 'async';
    pre.src = url;
  }
}

function stepLightbox(delta) {
  const n = Catalog.filtered.length;
  if (!lightboxShown() || !n) return;
  Lightbox.index = ((Lightbox.index + delta) % n + n) % n;
  Lightbox.rel = Catalog.filtered[Lightbox.index].rel_path;
  updateLightboxHeader();
}

// Marks the shown item; with `advance`, moves on from it 90 ms later unless it is the last
// item or the lightbox has moved on (or closed) meanwhile.
function markLightbox(changes, advance) {
  const item = lightboxItem();
  if (!item) return;
  const rel = item.rel_path;
  const last = Lightbox.index >= Catalog.filtered.length - 1;
  markCatalogItem(item, changes);
  if (!advance || !Lightbox.autoAdvance || last) return;
  setTimeout(() => {
    if (!lightboxShown() || Lightbox.rel !== rel) return;
    if (Lightbox.index < Catalog.filtered.length - 1) stepLightbox(1);
  }, ADVANCE_MS);
}

// The rating buttons toggle; the keys set (toggle false).
function rateLightbox(n, toggle = true) {
  const item = lightboxItem();
  if (!item) return;
  const rating = toggle && n > 0 && (Number(item.rating) || 0) === n ? 0 : n;
  markLightbox({ rating }, rating > 0);
}

function colorLightbox(color) {
  const item = lightboxItem();
  if (!item) return;
  markLightbox({ color_label: color && item.color_label !== color ? color : '' }, false);
}

function flipLightbox(member) {
  const item = lightboxItem();
  if (item) markLightbox({ [member]: item[member] !== true }, true);
}

// Stored and announced like the settings dialog's choice; the event sets it here.
function toggleLightboxAutoAdvance() {
  setLightboxAutoAdvance(!Lightbox.autoAdvance);
}

function onAutoAdvanceChange(e) {
  Lightbox.autoAdvance = !!(e.detail && e.detail.on);
  $('lbAuto').classList.toggle('active', Lightbox.autoAdvance);
}

function onLightboxClick(e) {
  const b = e.target.closest('[data-lb]');
  if (!b) return;
  const a = b.dataset.lb;
  if (a.startsWith('star-')) rateLightbox(Number(a.slice(5)));
  else if (a === 'col-clear') colorLightbox('');
  else if (a.startsWith('col-')) colorLightbox(a.slice(4));
  else if (a === 'auto') toggleLightboxAutoAdvance();
  else if (a === 'prev') stepLightbox(-1);
  else if (a === 'next') stepLightbox(1);
  else if (a === 'pick') flipLightbox('favorite');
  else if (a === 'reject') flipLightbox('rejected');
  else if (a === 'delete') requestCatalogDelete();
  else if (a === 'keys') openDialog('shortcuts');
  else if (a === 'close') closeLightbox();
}

function wireLightbox() {
  Lightbox.autoAdvance = lightboxAutoAdvance();
  document.addEventListener('korvane-autoadvance', onAutoAdvanceChange);
  keyTargets.lightbox = {
    isOpen: () => lightboxShown(),
    item: () => lightboxItem(),
    close: () => closeLightbox(),
    step: d => stepLightbox(d),
    mark: (values, advance) => markLightbox(values, advance),
  };
  for (const d of document.querySelectorAll('#lbMarks .cdot')) d.style.background = labelColor(d.dataset.lb.slice(4));
  $('lightbox').addEventListener('click', onLightboxClick);
  $('lbBody').addEventListener('click', e => { if (!e.target.closest('#lbImg, #lbBadge')) closeLightbox(); });
}

languageHooks.push(() => { if (lightboxShown()) updateLightboxHeader(); });
