// Key bindings and the routing of a key press, without the DOM: the page gives a snapshot of
// what is open and shown, and gets back the operations to run and whether the key's default
// action is suppressed.
const KKeys = (() => {
  // Default keys, in the order in which a key is matched.
  const DEFAULT_SHORTCUTS = Object.freeze({
    mode_tether: 't', mode_catalog: 'c', mode_watermark: 'w',
    star_1: '1', star_2: '2', star_3: '3', star_4: '4', star_5: '5', star_0: '0',
    col_red: '6', col_yellow: '7', col_green: '8', col_blue: '9', col_clear: 'q',
    pick: 'h', reject: 'x', prev_item: 'ArrowLeft', next_item: 'ArrowRight',
    loupe: 'z', peaking: 'p', blinkies: 'b', compare: 'o',
  });
  const IDS = Object.freeze(Object.keys(DEFAULT_SHORTCUTS));

  // The rows of the shortcuts dialog: a text key, or a rating number whose label is built.
  const SHORTCUT_ITEMS = Object.freeze(IDS.map(id => {
    const m = /^star_([1-5])$/.exec(id);
    return Object.freeze(m ? { id, star: Number(m[1]) } : { id, label: 'sc_' + id });
  }));

  const COLORS = Object.freeze({ col_red: 'red', col_yellow: 'yellow', col_green: 'green', col_blue: 'blue' });
  const MODES = Object.freeze({ mode_tether: 'tether', mode_catalog: 'viewer', mode_watermark: 'watermark' });
  const MODIFIERS = new Set(['Shift', 'Control', 'Alt', 'Meta']);
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

  function normalizeEventKey(key) {
    if (typeof key !== 'string' || !key) return '';
    return Array.from(key).length === 1 && key !== ' ' ? key.toLowerCase() : key;
  }

  const NAMED_LABELS = { ' ': 'Space', ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓', Backspace: '⌫' };

  function formatKeyLabel(key) {
    if (typeof key !== 'string' || !key) return '--';
    if (has(NAMED_LABELS, key)) return NAMED_LABELS[key];
    return Array.from(key).length === 1 ? key.toUpperCase() : key;
  }

  function bindingOf(bindings, id) {
    const k = bindings && has(bindings, id) ? bindings[id] : '';
    return typeof k === 'string' && k ? k : DEFAULT_SHORTCUTS[id];
  }

  function matchShortcutAction(bindings, key) {
    if (!key) return '';
    for (const id of IDS) if (bindingOf(bindings, id) === key) return id;
    return '';
  }

  // The defaults, with every non-empty text of a stored object laid over its id.
  function loadBindings(storedText) {
    const out = { ...DEFAULT_SHORTCUTS };
    let stored = null;
    try { stored = JSON.parse(storedText); } catch (e) { stored = null; }
    if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
    for (const id of IDS) {
      if (has(stored, id) && typeof stored[id] === 'string' && stored[id]) out[id] = stored[id];
    }
    return out;
  }

  // The id takes the key; any other id holding that key takes the id's old one, so no key is
  // bound twice.
  function rebind(bindings, id, key) {
    const out = { ...bindings };
    if (!has(DEFAULT_SHORTCUTS, id) || !key) return out;
    const prev = bindingOf(bindings, id);
    if (prev) {
      for (const other of IDS) if (other !== id && bindingOf(out, other) === key) out[other] = prev;
    }
    out[id] = key;
    return out;
  }

  // What a key press does while an id is being captured.
  function captureKey(ev) {
    if (MODIFIERS.has(ev.key)) return { kind: 'ignore' };
    if (ev.key === 'Escape') return { kind: 'cancel' };
    const key = normalizeEventKey(ev.key);
    return key ? { kind: 'bind', key } : { kind: 'ignore' };
  }

  const starOf = id => { const m = /^star_([0-5])$/.exec(id); return m ? Number(m[1]) : -1; };

  // Marks: the values a change writes, for the lightbox ('lightbox'), the Catalogue's targets
  // ('viewer') and the Tethering view ('tether', whose own toggles work from its selection).
  // source is 'key' or 'menu': they differ for the lightbox's ratings and the Catalogue's
  // toggles with one or no item selected.
  function markOps(where, id, ctx, source) {
    const n = starOf(id);
    const color = has(COLORS, id) ? COLORS[id] : null;
    if (where === 'tether') {
      if (n === 0) return [['tether.rating', 0]];
      if (n > 0) return [['tether.ratingToggle', n]];
      if (color) return [['tether.colorToggle', color]];
      if (id === 'col_clear') return [['tether.color', '']];
      if (id === 'pick') return [['tether.flagToggle', 'favorite']];
      if (id === 'reject') return [['tether.flagToggle', 'rejected']];
      return null;
    }
    if (where === 'lightbox') {
      const item = ctx.lightboxItem;
      if (!item) return [];
      if (n === 0) return [['lightbox.mark', { rating: 0 }, false]];
      if (n > 0) {
        // The rating keys set; the menu item is the rating button, a toggle.
        const rating = source === 'menu' && Number(item.rating) === n ? 0 : n;
        return [['lightbox.mark', { rating }, rating > 0]];
      }
      if (color) return [['lightbox.mark', { color_label: item.color_label === color ? '' : color }, false]];
      if (id === 'col_clear') return [['lightbox.mark', { color_label: '' }, false]];
      if (id === 'pick') return [['lightbox.mark', { favorite: item.favorite !== true }, true]];
      if (id === 'reject') return [['lightbox.mark', { rejected: item.rejected !== true }, true]];
      return null;
    }
    // Catalogue: a toggle falls back to clearing with exactly one item selected for a key, at
    // most one for the menu.
    const focused = ctx.viewerFocused || null;
    const single = source === 'menu' ? ctx.viewerSelCount <= 1 : ctx.viewerSelCount === 1;
    if (n === 0) return [['viewer.mark', { rating: 0 }]];
    if (n > 0) return [['viewer.mark', { rating: single && focused && Number(focused.rating) === n ? 0 : n }]];
    if (color) return [['viewer.mark', { color_label: single && focused && focused.color_label === color ? '' : color }]];
    if (id === 'col_clear') return [['viewer.mark', { color_label: '' }]];
    if (id === 'pick') return focused ? [['viewer.mark', { favorite: focused.favorite !== true }]] : [];
    if (id === 'reject') return focused ? [['viewer.mark', { rejected: focused.rejected !== true }]] : [];
    return null;
  }

  // The place a mark from the menu goes to.
  function menuMarkOps(ctx, id) {
    const where = ctx.lightboxOpen ? 'lightbox' : ctx.view === 'viewer' ? 'viewer' : 'tether';
    return markOps(where, id, ctx, 'menu') || [];
  }

  const isMark = id => starOf(id) >= 0 || has(COLORS, id) || id === 'col_clear' || id === 'pick' || id === 'reject';

  const DIALOG_ORDER = ['settings', 'update', 'exportSelected', 'manual'];

  // The routing of one key press. ctx: { dialogs: {delete, settings, update, exportSelected,
  // manual, shortcuts, newSession}, capturing, inTextField, view, lightboxOpen, lightboxItem,
  // tetherSelCount, listRows, tagText, viewerHasItems, viewerSelCount, viewerFocused, bindings }.
  // ev: { key, shiftKey, ctrlKey, metaKey, altKey }. Returns { ops: [[name, ...args]], prevent }.
  function route(ctx, ev) {
    const key = typeof ev.key === 'string' ? ev.key : '';
    const dialogs = ctx.dialogs || {};
    const done = (ops, prevent) => ({ ops, prevent: !!prevent });
    if (dialogs.delete) {
      if (key === 'Enter') return done([['delete.confirm']], true);
      if (key === 'Escape') return done([['delete.cancel']], true);
      return done([], false);
    }
    for (const name of DIALOG_ORDER) {
      if (dialogs[name]) return key === 'Escape' ? done([['dialog.close', name]], true) : done([], false);
    }
    if (dialogs.shortcuts) {
      if (ctx.capturing) {
        const c = captureKey(ev);
        if (c.kind === 'ignore') return done([], false);
        if (c.kind === 'cancel') return done([['capture.end']], true);
        return done([['capture.bind', c.key]], true);
      }
      return key === 'Escape' ? done([['dialog.close', 'shortcuts']], true) : done([], false);
    }
    const ops = [];
    if (key === 'Escape') {
      if (dialogs.newSession) ops.push(['dialog.close', 'newSession']);
      if (dialogs.exportSelected) ops.push(['dialog.close', 'exportSelected']);
    }
    if (ctx.inTextField) return done(ops, false);
    const cmd = ev.metaKey || ev.ctrlKey;
    if (cmd && !ev.altKey && key.toLowerCase() === 'a') {
      if (!ctx.lightboxOpen && ctx.view === 'viewer') return done([...ops, ['viewer.selectAll']], true);
      if (!ctx.lightboxOpen && ctx.view === 'tether') return done([...ops, ['tether.selectAll']], true);
      return done(ops, false);
    }
    if (cmd && !ev.altKey && key === '/') return done([...ops, ['dialog.open', 'manual']], true);
    if (cmd || ev.altKey) return done(ops, false);
    if (key === '?') return done([...ops, ['dialog.open', 'shortcuts']], true);

    const id = matchShortcutAction(ctx.bindings, normalizeEventKey(key));
    const act = more => done([...ops, ...more], true);
    const shift = !!ev.shiftKey;

    if (ctx.lightboxOpen) {
      if (key === 'Escape') return act([['lightbox.close']]);
      if (key === 'Backspace' || key === 'Delete') return act([['delete.request']]);
      if (id === 'next_item' || key === 'ArrowRight') return act([['lightbox.step', 1]]);
      if (id === 'prev_item' || key === 'ArrowLeft') return act([['lightbox.step', -1]]);
      const markId = key === ' ' ? 'pick' : id;
      if (isMark(markId)) return act(markOps('lightbox', markId, ctx, 'key'));
      return done(ops, false);
    }
    if (has(MODES, id)) return act([['view.show', MODES[id]]]);

    if (ctx.view === 'tether') {
      if (key === 'Escape') return ctx.tetherSelCount > 1 ? act([['tether.clearSelection']]) : done(ops, false);
      if (key === 'ArrowUp') return act([['list.step', -1]]);
      if (key === 'ArrowDown') return act([['list.step', 1]]);
      if (key === 'Enter') {
        if (ctx.listRows > 0) return act([['list.applyRow']]);
        if (String(ctx.tagText || '').trim()) return act([['list.applyTyped']]);
        return done(ops, false);
      }
      if (key === 'Backspace' || key === 'Delete') return act([['delete.request']]);
      if (key === 'End') return act([['tether.resume']]);
      if (id === 'next_item' || key === 'ArrowRight') return act([['tether.step', 1, shift]]);
      if (id === 'prev_item' || key === 'ArrowLeft') return act([['tether.step', -1, shift]]);
      if (id === 'loupe' || id === 'peaking' || id === 'blinkies') return act([['tether.tool', id]]);
      if (id === 'compare') return act([['tether.compare']]);
      const markId = key === ' ' ? 'pick' : id;
      if (isMark(markId)) return act(markOps('tether', markId, ctx, 'key'));
      return done(ops, false);
    }

    if (ctx.view === 'viewer') {
      if (key === 'Escape') return ctx.viewerSelCount > 1 ? act([['viewer.clearSelection']]) : done(ops, false);
      if (key === 'Enter') return ctx.viewerHasItems ? act([['viewer.openLightbox']]) : done(ops, false);
      if (key === 'Backspace' || key === 'Delete') return act([['delete.request']]);
      if (id === 'next_item' || key === 'ArrowRight') return act([['viewer.step', 1, shift]]);
      if (id === 'prev_item' || key === 'ArrowLeft') return act([['viewer.step', -1, shift]]);
      if (key === 'ArrowDown') return act([['viewer.stepRows', 1, shift]]);
      if (key === 'ArrowUp') return act([['viewer.stepRows', -1, shift]]);
      if (key === 'f' || key === 'F') return act([['viewer.togglePicksOnly']]);
      const markId = key === ' ' ? 'pick' : id;
      if (ctx.viewerFocused && isMark(markId)) return act(markOps('viewer', markId, ctx, 'key'));
      return done(ops, false);
    }
    return done(ops, false);
  }

  return { DEFAULT_SHORTCUTS, SHORTCUT_ITEMS, IDS, normalizeEventKey, formatKeyLabel, bindingOf,
    matchShortcutAction, loadBindings, rebind, captureKey, menuMarkOps, route };
})();

if (typeof module !== 'undefined') module.exports = KKeys;
