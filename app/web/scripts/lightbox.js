// The Catalogue's full-window lightbox. Its position refers to the Catalogue's filtered list,
// which every mark rebuilds, so the shown item is also held by path and found again after each
// render. An advance after a mark moves on from the item that was marked, once per action.
// The shown item changes only together with its picture: a step readies the next picture
// first, with the current one dimmed, so that the name, the marks and every key always belong
// to the picture on screen.
const ADVANCE_MS = 90;

const Lightbox = {
  index: -1,
  rel: '',
  autoAdvance: true,
  prefetched: new Set(),
  pending: null,   // the item being readied: { index, rel, url }
  drawn: false,    // whether the picture of the shown item is on screen
};

// A screen-sized picture: large photos come as their cached preview, not as the original.
function lightboxURL(rel) {
  return '/api/viewer/file?' + query({ folder: Catalog.folder, rel, preview: '1', v: Page.cacheTag });
}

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
  Lightbox.pending = null;
  // Nothing of a photo shown earlier stands in while the first picture loads.
  const img = $('lbImg');
  const url = lightboxURL(Lightbox.rel);
  if (img.getAttribute('src') !== url) {
    Lightbox.drawn = false;
    img.classList.add('unseen');
    img.src = url;
    if (img.complete && img.naturalWidth > 0) onLightboxImageLoad();
  }
  updateLightboxHeader();
  show($('lightbox'), true);
}

// The picture of the shown item is on screen (or its failure is): keys may act on it.
function onLightboxImageLoad(e) {
  const img = $('lbImg');
  if (img.getAttribute('src') !== lightboxURL(Lightbox.rel)) return;
  if (!(e && e.type === 'error') && !(img.complete && img.naturalWidth > 0)) return;
  img.classList.remove('unseen');
  Lightbox.drawn = true;
}

// Moves to the item at `index` once its picture is ready; until then the current picture
// stays, dimmed, and keeps its name and marks.
function showLightboxAt(index) {
  const item = Catalog.filtered[index];
  if (!item) return;
  const url = lightboxURL(item.rel_path);
  const img = $('lbImg');
  if (img.getAttribute('src') === url) {
    Lightbox.pending = null;
    img.classList.remove('waiting');
    Lightbox.index = index;
    Lightbox.rel = item.rel_path;
    updateLightboxHeader();
    return;
  }
  const pending = { index, rel: item.rel_path, url };
  Lightbox.pending = pending;
  img.classList.add('waiting');
  const pre = new Image();
  const ready = () => {
    if (Lightbox.pending !== pending || !lightboxShown()) return;
    Lightbox.pending = null;
    const at = Catalog.filtered.findIndex(i => i.rel_path === pending.rel);
    if (at < 0) {
      img.classList.remove('waiting');
      return;
    }
    Lightbox.index = at;
    Lightbox.rel = pending.rel;
    Lightbox.drawn = false;
    img.src = url;
    img.classList.remove('waiting');
    // Decoded already, so normally on screen in this frame with the header below; else it
    // stays out of sight until it loads.
    if (!(img.complete && img.naturalWidth > 0)) img.classList.add('unseen');
    onLightboxImageLoad();
    updateLightboxHeader();
  };
  pre.src = url;
  pre.decode().then(ready, ready);
}

function openLightboxAtFocus() {
  if (!Catalog.filtered.length) return;
  openLightbox(Catalog.sel.focus >= 0 ? Catalog.sel.focus : 0);
}

function closeLightbox() {
  Lightbox.index = -1;
  Lightbox.rel = '';
  Lightbox.pending = null;
  $('lbImg').classList.remove('waiting');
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
  if (at >= 0) {
    Lightbox.index = at;
    updateLightboxHeader();
    return;
  }
  // The shown item left the list: the one in its place comes with its picture, and no key
  // acts on it before.
  Lightbox.index = Math.min(Lightbox.index, list.length - 1);
  Lightbox.drawn = false;
  showLightboxAt(Lightbox.index);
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
    const url = lightboxURL(item.rel_path);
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
  // Steps taken while a picture is readied count from the one on its way.
  const from = Lightbox.pending ? Lightbox.pending.index : Lightbox.index;
  showLightboxAt(((from + delta) % n + n) % n);
}

// Marks the shown item; with `advance`, moves on from it 90 ms later unless it is the last
// item or the lightbox has moved on (or closed) meanwhile.
function markLightbox(changes, advance) {
  const item = lightboxItem();
  if (!item || !Lightbox.drawn) return;
  const rel = item.rel_path;
  const last = Lightbox.index >= Catalog.filtered.length - 1;
  markCatalogItem(item, changes);
  if (!advance || !Lightbox.autoAdvance || last) return;
  setTimeout(() => {
    if (!lightboxShown() || Lightbox.rel !== rel) return;
    if (Lightbox.index < Catalog.filtered.length - 1 && !Lightbox.pending) stepLightbox(1);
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
  $('lbImg').addEventListener('load', onLightboxImageLoad);
  $('lbImg').addEventListener('error', onLightboxImageLoad);
  $('lbBody').addEventListener('click', e => { if (!e.target.closest('#lbImg, #lbBadge')) closeLightbox(); });
}

languageHooks.push(() => { if (lightboxShown()) updateLightboxHeader(); });
