// The filmstrip. Thumbnails are kept by relative path: a new shot adds one node, a mark
// changes one node, focus and selection change classes only. Image URLs never change within
// a page load, so no thumbnail is fetched twice.
const Strip = {
  nodes: new Map(),   // rel -> { node, sig }
  start: 0,
  focused: '',
  selected: new Set(),
  lastScrolled: '',
};

function buildThumb(p) {
  const node = el('div', { className: 'thumb' },
    el('div', { className: 'label-bar' }),
    el('button', { className: 'check', title: t('strip_check_title') }, '○'),
    el('span', { className: 'name', title: p.name || KPaths.baseName(p.rel_path) },
      KStrip.shortName(p.name || KPaths.baseName(p.rel_path))),
    el('img', { src: thumbURL(p.rel_path), alt: '', loading: 'lazy', decoding: 'async', draggable: false }),
    el('div', { className: 'badge' }));
  node.dataset.rel = p.rel_path;
  placeholderOnError(node.children[3], node);
  fillThumb(node, p);
  return node;
}

function fillThumb(node, p) {
  node.children[0].style.background = labelColor(p.color_label);
  const text = KStrip.badge(p);
  const badge = node.children[4];
  setText(badge, text);
  show(badge, text !== '');
  node.classList.toggle('rejected', p.rejected === true);
}

function renderFilmstrip() {
  const strip = $('filmstrip');
  if (!strip) return;
  const photos = Tether.photos;
  const focusIdx = Tether.list.pos.has(Tether.sel.focus) ? Tether.list.pos.get(Tether.sel.focus) : -1;
  Strip.start = KStrip.windowStart(photos.length, focusIdx, Strip.start);
  const end = Math.min(photos.length, Strip.start + KStrip.LIMIT);

  // The held photo's thumbnail stays where the operator sees it while shots land before it.
  const anchor = heldThumbPlace(strip);

  const keep = new Set();
  let cursor = strip.firstChild;
  for (let i = Strip.start; i < end; i++) {
    const p = photos[i];
    const rel = p.rel_path;
    if (keep.has(rel)) continue;
    keep.add(rel);
    const sig = KStrip.signature(p);
    let entry = Strip.nodes.get(rel);
    if (!entry) {
      entry = { node: buildThumb(p), sig };
      Strip.nodes.set(rel, entry);
    } else if (entry.sig !== sig) {
      fillThumb(entry.node, p);
      entry.sig = sig;
    }
    if (entry.node === cursor) {
      cursor = cursor.nextSibling;
    } else {
      strip.insertBefore(entry.node, cursor);
    }
  }
  for (const [rel, entry] of Strip.nodes) {
    if (!keep.has(rel)) {
      entry.node.remove();
      Strip.nodes.delete(rel);
      Strip.selected.delete(rel);
      if (Strip.focused === rel) Strip.focused = '';
    }
  }
  if (anchor && anchor.node.parentNode === strip) strip.scrollLeft += placeInStrip(strip, anchor.node) - anchor.at;
  renderSelectionMarks(true);
}

// The focused thumbnail and its place in the strip's view, when it is in view; else null.
function heldThumbPlace(strip) {
  const entry = Strip.nodes.get(Tether.sel.focus);
  if (!entry || entry.node.parentNode !== strip) return null;
  const at = placeInStrip(strip, entry.node);
  const inView = at + entry.node.offsetWidth > 0 && at < strip.clientWidth;
  return inView ? { node: entry.node, at } : null;
}

// Where a thumbnail starts in the strip's view, in pixels from its left edge.
function placeInStrip(strip, node) {
  return node.getBoundingClientRect().left - strip.getBoundingClientRect().left;
}

// Focus and selection classes, changed only where they differ from the last render.
function renderSelectionMarks(fromRender) {
  const strip = $('filmstrip');
  const sel = Tether.sel;
  const multi = sel.selected.size > 1;
  strip.classList.toggle('multi', multi);
  if (Strip.focused !== sel.focus) {
    const old = Strip.nodes.get(Strip.focused);
    if (old) old.node.classList.remove('focused');
    Strip.focused = sel.focus;
  }
  const now = Strip.nodes.get(sel.focus);
  if (now) now.node.classList.add('focused');
  for (const rel of Strip.selected) {
    if (!sel.selected.has(rel)) {
      const e = Strip.nodes.get(rel);
      if (e) { e.node.classList.remove('selected'); setText(e.node.children[1], '○'); }
    }
  }
  for (const rel of sel.selected) {
    const e = Strip.nodes.get(rel);
    if (e && !Strip.selected.has(rel)) { e.node.classList.add('selected'); setText(e.node.children[1], '✓'); }
  }
  Strip.selected = new Set([...sel.selected].filter(rel => Strip.nodes.has(rel)));
  renderSelectionBar();
  if (now && sel.focus !== Strip.lastScrolled) {
    Strip.lastScrolled = sel.focus;
    // In the next frame, where layout is due anyway, instead of forcing one now.
    requestAnimationFrame(() => {
      const e = Strip.nodes.get(Strip.lastScrolled);
      if (e) e.node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    });
  }
  if (!fromRender) updateStagePhoto();
}

function onStripClick(e) {
  const node = e.target.closest('.thumb');
  if (!node) return;
  const rel = node.dataset.rel;
  const sel = Tether.sel;
  if (e.target.closest('.check')) {
    KSelection.toggleClick(sel, Tether.list, rel);
    renderSelectionMarks();
    return;
  }
  if (e.shiftKey) KSelection.shiftClick(sel, Tether.list, rel, e.metaKey || e.ctrlKey);
  else if (e.metaKey || e.ctrlKey) KSelection.toggleClick(sel, Tether.list, rel);
  else KSelection.click(sel, rel);
  rerenderTether();
}

function wireFilmstrip() {
  const strip = $('filmstrip');
  strip.addEventListener('click', onStripClick);
  // A vertical wheel scrolls the strip sideways.
  strip.addEventListener('wheel', e => {
    if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) {
      strip.scrollLeft += e.deltaY;
      e.preventDefault();
    }
  }, { passive: false });
  languageHooks.push(() => {
    for (const { node } of Strip.nodes.values()) {
      node.children[1].title = t('strip_check_title');
      if (node.dataset.noPreview) node.dataset.noPreview = t('stage_err_title');
    }
  });
}
