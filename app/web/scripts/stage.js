// The stage: the focused photo's preview, its heads-up display and the marks controls.
// While the operator steps quickly the stage shows the cached thumbnail and asks for the
// full preview only once the stepping pauses.
const STAGE_PAUSE_MS = 140;
const STAGE_QUICK_MS = 400;
const PREFETCH_LIMIT = 160;

const Stage = {
  wanted: '',        // preview URL the stage should show
  shown: '',         // preview URL set on the image
  timer: null,
  lastChange: 0,
  prefetched: new Set(),
  exifRel: '',
  failed: '',        // the photo whose preview could not be loaded
};

function stagePreset() {
  return Tether.showOriginal || tetherConfig().enhancement_preset === 'off' ? 'off' : 'low';
}

function stageEmpty(titleKey, subKey) {
  const empty = $('stageEmpty');
  $('stageEmptyTitle').dataset.i18n = titleKey;
  $('stageEmptySub').dataset.i18n = subKey;
  setText($('stageEmptyTitle'), t(titleKey));
  setText($('stageEmptySub'), t(subKey));
  show(empty, true);
}

function updateStagePhoto() {
  const img = $('stageImg');
  if (!img) return;
  const photos = Tether.photos;
  if (!Tether.sel.focus || !photos.length) {
    clearTimeout(Stage.timer);
    Stage.wanted = '';
    Stage.shown = '';
    img.removeAttribute('src');
    delete img.dataset.rel;
    show(img, false);
    hideStandIns();
    show($('hud'), false);
    show($('comparePill'), false);
    stageEmpty('stage_ready', 'stage_sub');
    $('fileBadge').dataset.i18n = 'no_photo';
    setText($('fileBadge'), t('no_photo'));
    renderMarks(null);
    stageHooks.forEach(h => h('empty'));
    return;
  }
  let idx = Tether.list.pos.get(Tether.sel.focus);
  if (idx === undefined) {
    idx = 0;
    Tether.sel.focus = Tether.list.order[0];
  }
  const p = photos[idx];
  delete $('fileBadge').dataset.i18n;
  setText($('fileBadge'), p.name || KPaths.baseName(p.rel_path));
  setText($('hudTag'), p.tag ? 'Tag: ' + p.tag : t('hud_no_tag'));
  show($('hud'), true);
  // Compare draws the photo unenhanced: the stage must say so, or it reads as a bad enhancement.
  show($('comparePill'), Tether.showOriginal);
  renderMarks(p);

  // A competitor chosen for the photo before is left with it.
  if (Tether.choosing && Tether.choosing !== p.rel_path) Tether.choosing = '';

  const url = previewURL(p.rel_path, stagePreset());
  if (url === Stage.wanted) return;
  Stage.wanted = url;
  Stage.failed = '';
  const now = performance.now();
  // While the operator steps quickly the preview is asked for only once the stepping pauses.
  const quick = url !== Follow.ready && now - Stage.lastChange < STAGE_QUICK_MS;
  Stage.lastChange = now;
  clearTimeout(Stage.timer);
  // A picked photo shows its thumbnail (in the image cache already) at once, until its preview
  // can be drawn; another photo's picture never stands in for it. A shot auto-follow readied is
  // drawn at once.
  if (img.dataset.rel !== p.rel_path && url !== Follow.ready) {
    img.style.visibility = 'hidden';
    img.dataset.kind = 'thumb';
    img.dataset.rel = p.rel_path;
    img.src = thumbURL(p.rel_path);
    revealIfLoaded(img);
    coverUntilDrawn(img, p);
    Stage.shown = '';
    show(img, true);
    show($('stageEmpty'), false);
  }
  if (quick) Stage.timer = setTimeout(loadStage, STAGE_PAUSE_MS);
  else loadStage();
}

// The preview replaces what stands in for it once it can be drawn: the stage is never blank
// while it is made.
function loadStage() {
  const img = $('stageImg');
  const idx = Tether.list.pos.get(Tether.sel.focus);
  if (idx === undefined || !Stage.wanted) return;
  const p = Tether.photos[idx];
  if (Stage.shown !== Stage.wanted) {
    const url = Stage.wanted;
    Stage.shown = url;
    const put = () => {
      if (Stage.shown !== url || img.dataset.rel !== p.rel_path) return;
      img.dataset.kind = 'preview';
      img.src = url;
      revealIfLoaded(img);
      coverUntilDrawn(img, p);
      show(img, true);
      show($('stageEmpty'), false);
    };
    if (img.dataset.rel === p.rel_path && img.dataset.kind === 'thumb') {
      const pre = new Image();
      pre.src = url;
      pre.decode().then(put, put);
    } else {
      if (img.dataset.rel !== p.rel_path) img.style.visibility = 'hidden';
      img.dataset.rel = p.rel_path;
      put();
    }
  }
  prefetchNeighbours(idx);
  requestExif(p.rel_path);
}

function prefetchNeighbours(idx) {
  const preset = stagePreset();
  for (const d of [1, 2, -1, -2]) {
    const p = Tether.photos[idx + d];
    if (!p) continue;
    const url = previewURL(p.rel_path, preset);
    if (Stage.prefetched.has(url)) continue;
    if (Stage.prefetched.size > PREFETCH_LIMIT) Stage.prefetched.clear();
    Stage.prefetched.add(url);
    const pre = new Image();
    pre.decoding = 'async';
    pre.src = url;
  }
}

async function requestExif(rel) {
  if (rel === Stage.exifRel) return;
  Stage.exifRel = rel;
  const r = await api('/api/photo/exif?' + query({ rel }));
  if (Tether.sel.focus !== rel || r.ok !== true || !r.exif || typeof r.exif !== 'object') return;
  setText($('exifLine'), KExif.line(r.exif));
}

// A picture already in the image cache is there at once: no blank frame while stepping.
function revealIfLoaded(img) {
  if (img.complete && img.naturalWidth > 0) img.style.visibility = '';
}

// Until the stage's own picture can be drawn (an engine may load even a cached picture a few
// frames later) the photo's thumbnail already drawn elsewhere on the page stands in, drawn in
// this frame; without one, the stage says the photo is loading, with its name.
function coverUntilDrawn(img, p) {
  const standIn = $('stageStandIn');
  const loading = $('stageLoading');
  if (img.style.visibility !== 'hidden') {
    hideStandIns();
    return;
  }
  const src = loadedThumbnail(p.rel_path);
  if (src) {
    standIn.width = src.naturalWidth;
    standIn.height = src.naturalHeight;
    standIn.getContext('2d').drawImage(src, 0, 0);
    standIn.dataset.rel = p.rel_path;
    show(standIn, true);
    show(loading, false);
  } else if (standIn.dataset.rel !== p.rel_path || standIn.classList.contains('hidden')) {
    show(standIn, false);
    setText($('stageLoadingName'), p.name || KPaths.baseName(p.rel_path));
    show(loading, true);
  }
}

// A loaded picture of the photo on the page: its thumbnail (the filmstrip's, a card's) or the
// preview auto-follow readied for it; else null.
function loadedThumbnail(rel) {
  const abs = u => new URL(u, location.href).href;
  const drawn = (i, want) => i && i.complete && i.naturalWidth > 0 && i.src === want;
  const thumb = abs(thumbURL(rel));
  for (const i of document.images) if (i.id !== 'stageImg' && drawn(i, thumb)) return i;
  return Stage.wanted && drawn(Follow.picture, abs(Stage.wanted)) ? Follow.picture : null;
}

function hideStandIns() {
  show($('stageStandIn'), false);
  show($('stageLoading'), false);
}

function onStageLoad() {
  $('stageImg').style.visibility = '';
  hideStandIns();
  // The inspection overlays are computed from the loaded preview.
  if ($('stageImg').dataset.kind === 'preview') stageHooks.forEach(h => h('load'));
}

function onStageError() {
  const img = $('stageImg');
  if (img.dataset.kind !== 'preview' || !img.getAttribute('src')) return;
  Stage.failed = img.dataset.rel || '';
  show(img, false);
  hideStandIns();
  stageHooks.forEach(h => h('error'));
  stageEmpty('stage_err_title', 'stage_err_sub');
}

const stageHooks = [];

// Marks controls of the heads-up display and of the right rail.
const COLOR_ORDER = [['red', 'c_red_short', '6'], ['yellow', 'c_yel_short', '7'],
  ['green', 'c_grn_short', '8'], ['blue', 'c_blu_short', '9']];

function buildMarkControls() {
  const hudStars = $('hudStars');
  for (let n = 1; n <= 5; n++) {
    hudStars.append(el('button', { className: 'star', title: '1-5★' }, '★'));
    hudStars.lastChild.dataset.mark = 'star-' + n;
  }
  const hudColors = $('hudColors');
  for (const [c, , key] of COLOR_ORDER) {
    const b = el('button', { className: 'cdot', title: key });
    b.style.background = labelColor(c);
    b.dataset.mark = 'col-' + c;
    hudColors.append(b);
  }
  const railStars = $('railStars');
  for (let n = 0; n <= 5; n++) {
    const b = el('button', { className: 'btn small' }, n === 0 ? '0' : n + '★');
    b.dataset.mark = 'star-' + n;
    railStars.append(b);
  }
  const railColors = $('railColors');
  for (const [c, key] of COLOR_ORDER) {
    const dot = el('span', { className: 'cdot' });
    dot.style.background = labelColor(c);
    const name = el('span', {}, t(key));
    name.dataset.i18n = key;
    const b = el('button', { className: 'btn small' }, dot, name);
    b.dataset.mark = 'col-' + c;
    railColors.append(b);
  }
  for (const root of [$('hudMarks'), $('cardMarks')]) root.addEventListener('click', onMarkClick);
}

function onMarkClick(e) {
  const b = e.target.closest('[data-mark]');
  if (!b) return;
  const m = b.dataset.mark;
  if (m.startsWith('star-')) {
    const n = Number(m.slice(5));
    if (n === 0) setTetherRating(0); else toggleTetherRating(n);
  } else if (m === 'col-clear') {
    setTetherColor('');
  } else if (m.startsWith('col-')) {
    toggleTetherColor(m.slice(4));
  } else if (m === 'fav') {
    toggleTetherFlag('favorite');
  } else if (m === 'rej') {
    toggleTetherFlag('rejected');
  }
}

function renderMarks(p) {
  const rating = p ? Number(p.rating) || 0 : 0;
  for (const b of document.querySelectorAll('#hudStars .star')) {
    b.classList.toggle('lit', !!p && Number(b.dataset.mark.slice(5)) <= rating);
  }
  for (const b of document.querySelectorAll('#railStars .btn')) {
    const n = Number(b.dataset.mark.slice(5));
    b.classList.toggle('lit', !!p && (n === 0 ? rating === 0 : n <= rating));
  }
  for (const b of document.querySelectorAll('#hudColors .cdot, #railColors .btn')) {
    b.classList.toggle('lit', !!p && p.color_label === b.dataset.mark.slice(4));
  }
  for (const b of document.querySelectorAll('[data-mark="fav"]')) {
    const on = !!p && p.favorite === true;
    b.classList.toggle('lit', on);
    setText(b, on ? '♥' : '♡');
  }
  for (const b of document.querySelectorAll('[data-mark="rej"]')) {
    b.classList.toggle('lit', !!p && p.rejected === true);
  }
}

function wireStage() {
  const img = $('stageImg');
  img.addEventListener('load', onStageLoad);
  img.addEventListener('error', onStageError);
  buildMarkControls();
}
