const test = require('node:test');
const assert = require('node:assert/strict');
const KKeys = require('../logic/keys.js');

test('key normalisation and key labels', () => {
  const norm = [
    ['A', 'a'], ['h', 'h'], ['Ä', 'ä'], ['?', '?'], [' ', ' '], ['ArrowLeft', 'ArrowLeft'],
    ['Backspace', 'Backspace'], ['F5', 'F5'], ['', ''], [undefined, ''], [null, ''],
  ];
  for (const [key, want] of norm) assert.equal(KKeys.normalizeEventKey(key), want, String(key));
  const labels = [
    ['', '--'], [undefined, '--'], [' ', 'Space'], ['ArrowLeft', '←'], ['ArrowRight', '→'], ['ArrowUp', '↑'],
    ['ArrowDown', '↓'], ['Backspace', '⌫'], ['h', 'H'], ['1', '1'], ['ß', 'SS'], ['Delete', 'Delete'], ['F5', 'F5'],
  ];
  for (const [key, want] of labels) assert.equal(KKeys.formatKeyLabel(key), want, String(key));
});

test('the 22 rebindable ids, their defaults and the dialog rows in matching order', () => {
  assert.deepEqual(KKeys.IDS, ['mode_tether', 'mode_catalog', 'mode_watermark', 'star_1', 'star_2', 'star_3', 'star_4',
    'star_5', 'star_0', 'col_red', 'col_yellow', 'col_green', 'col_blue', 'col_clear', 'pick', 'reject', 'prev_item',
    'next_item', 'loupe', 'peaking', 'blinkies', 'compare']);
  assert.equal(Object.values(KKeys.DEFAULT_SHORTCUTS).join(' '), 't c w 1 2 3 4 5 0 6 7 8 9 q h x ArrowLeft ArrowRight z p b o');
  assert.deepEqual(KKeys.SHORTCUT_ITEMS.map(i => i.id), KKeys.IDS);
  assert.deepEqual(KKeys.SHORTCUT_ITEMS.find(i => i.id === 'star_4'), { id: 'star_4', star: 4 });
  assert.deepEqual(KKeys.SHORTCUT_ITEMS.find(i => i.id === 'star_0'), { id: 'star_0', label: 'sc_star_0' });
});

test('stored bindings: only non-empty texts of known ids replace the defaults', () => {
  const d = KKeys.DEFAULT_SHORTCUTS;
  const cases = [
    [null, {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['"x"', {}],
    ['null', {}],
    ['{"pick":"x","reject":"h"}', { pick: 'x', reject: 'h' }],
    ['{"pick":"","reject":5,"loupe":null,"zoom":"y","next_item":"n"}', { next_item: 'n' }],
    ['{"__proto__":{"pick":"k"},"compare":"Enter"}', { compare: 'Enter' }],
  ];
  for (const [stored, changed] of cases) {
    assert.deepEqual(KKeys.loadBindings(stored), { ...d, ...changed }, String(stored));
  }
});

test('matching takes the first id in table order; a rebind swaps so no key is bound twice', () => {
  const d = { ...KKeys.DEFAULT_SHORTCUTS };
  assert.equal(KKeys.matchShortcutAction(d, 'h'), 'pick');
  assert.equal(KKeys.matchShortcutAction(d, 'ArrowRight'), 'next_item');
  assert.equal(KKeys.matchShortcutAction(d, 'k'), '');
  assert.equal(KKeys.matchShortcutAction(d, ''), '');
  // Two ids on one key (only a hand-edited store can do that): the earlier one wins.
  assert.equal(KKeys.matchShortcutAction({ ...d, compare: 't' }, 't'), 'mode_tether');

  const swapped = KKeys.rebind(d, 'pick', 'x');
  assert.equal(swapped.pick, 'x');
  assert.equal(swapped.reject, 'h');
  assert.equal(new Set(Object.values(swapped)).size, 22);
  assert.deepEqual(d, KKeys.DEFAULT_SHORTCUTS, 'the old map is left as it was');
  // Onto a free key: nothing else moves; onto its own key: nothing changes.
  assert.deepEqual(KKeys.rebind(d, 'next_item', 'n'), { ...d, next_item: 'n' });
  assert.deepEqual(KKeys.rebind(d, 'loupe', 'z'), d);
  assert.deepEqual(KKeys.rebind(d, 'nothing', 'k'), d);
});

test('capturing: modifiers alone wait, Escape cancels, any other key is recorded normalised', () => {
  const cases = [
    ['Shift', 'ignore'], ['Control', 'ignore'], ['Alt', 'ignore'], ['Meta', 'ignore'],
    ['Escape', 'cancel'], ['K', 'bind', 'k'], [' ', 'bind', ' '], ['ArrowUp', 'bind', 'ArrowUp'],
  ];
  for (const [key, kind, bound] of cases) {
    const c = KKeys.captureKey({ key });
    assert.equal(c.kind, kind, key);
    if (bound !== undefined) assert.equal(c.key, bound, key);
  }
});

// A context with nothing open, in the given view.
function ctx(over = {}) {
  return {
    dialogs: {}, capturing: '', inTextField: false, view: 'tether', lightboxOpen: false, lightboxItem: null,
    tetherSelCount: 1, listRows: 0, tagText: '', viewerHasItems: true, viewerSelCount: 1,
    viewerFocused: { rating: 0, color_label: '', favorite: false, rejected: false },
    bindings: { ...KKeys.DEFAULT_SHORTCUTS }, ...over,
  };
}
const key = (k, mods = {}) => ({ key: k, shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, ...mods });

test('the key router, step by step', () => {
  const item = { rating: 4, color_label: 'red', favorite: true, rejected: false };
  const lb = { view: 'viewer', lightboxOpen: true, lightboxItem: item };
  const cases = [
    // Open dialogs take the key first, in their order; the delete dialog before all.
    ['delete: Enter confirms', { dialogs: { delete: true, settings: true } }, key('Enter'), [['delete.confirm']], true],
    ['delete: Escape cancels, the lightbox stays', { dialogs: { delete: true }, ...lb }, key('Escape'), [['delete.cancel']], true],
    ['delete: other keys do nothing', { dialogs: { delete: true } }, key('t'), [], false],
    ['settings before update', { dialogs: { settings: true, update: true } }, key('Escape'), [['dialog.close', 'settings']], true],
    ['update', { dialogs: { update: true } }, key('Escape'), [['dialog.close', 'update']], true],
    ['export-selected', { dialogs: { exportSelected: true } }, key('Escape'), [['dialog.close', 'exportSelected']], true],
    ['manual', { dialogs: { manual: true } }, key('Escape'), [['dialog.close', 'manual']], true],
    ['manual swallows other keys', { dialogs: { manual: true } }, key('w'), [], false],
    ['shortcuts: Escape closes', { dialogs: { shortcuts: true } }, key('Escape'), [['dialog.close', 'shortcuts']], true],
    ['shortcuts: t does not switch', { dialogs: { shortcuts: true } }, key('t'), [], false],
    ['capture: Escape ends it', { dialogs: { shortcuts: true }, capturing: 'pick' }, key('Escape'), [['capture.end']], true],
    ['capture: Shift alone waits', { dialogs: { shortcuts: true }, capturing: 'pick' }, key('Shift', { shiftKey: true }), [], false],
    ['capture: ⌘K records k', { dialogs: { shortcuts: true }, capturing: 'pick' }, key('K', { metaKey: true }), [['capture.bind', 'k']], true],
    // Escape closes the new-session dialog and goes on.
    ['new session + Escape', { dialogs: { newSession: true }, tetherSelCount: 3 }, key('Escape'),
      [['dialog.close', 'newSession'], ['tether.clearSelection']], true],
    ['text field keeps its keys', { inTextField: true }, key('t'), [], false],
    ['text field: Escape still closes new session', { inTextField: true, dialogs: { newSession: true } }, key('Escape'),
      [['dialog.close', 'newSession']], false],
    ['Ctrl+A in the Catalogue', { view: 'viewer' }, key('a', { ctrlKey: true }), [['viewer.selectAll']], true],
    ['⌘A in Tethering', {}, key('a', { metaKey: true }), [['tether.selectAll']], true],
    ['Ctrl+A in the lightbox ends', lb, key('A', { ctrlKey: true }), [], false],
    ['Ctrl+A in Watermark ends', { view: 'watermark' }, key('a', { ctrlKey: true }), [], false],
    ['Ctrl+Alt+A is no select-all', {}, key('a', { ctrlKey: true, altKey: true }), [], false],
    ['Ctrl+/ opens the manual', {}, key('/', { ctrlKey: true }), [['dialog.open', 'manual']], true],
    ['Ctrl+t does nothing', {}, key('t', { ctrlKey: true }), [], false],
    ['Alt+1 does nothing', {}, key('1', { altKey: true }), [], false],
    ['? opens the shortcuts', {}, key('?', { shiftKey: true }), [['dialog.open', 'shortcuts']], true],
    // Lightbox.
    ['lightbox Escape', lb, key('Escape'), [['lightbox.close']], true],
    ['lightbox Backspace', lb, key('Backspace'), [['delete.request']], true],
    ['lightbox →', lb, key('ArrowRight'), [['lightbox.step', 1]], true],
    ['lightbox ←', lb, key('ArrowLeft'), [['lightbox.step', -1]], true],
    ['lightbox Space', lb, key(' '), [['lightbox.mark', { favorite: false }, true]], true],
    ['lightbox x', lb, key('x'), [['lightbox.mark', { rejected: true }, true]], true],
    ['lightbox 4 on a 4 keeps 4 and advances', lb, key('4'), [['lightbox.mark', { rating: 4 }, true]], true],
    ['lightbox 0 does not advance', lb, key('0'), [['lightbox.mark', { rating: 0 }, false]], true],
    ['lightbox 6 on red clears it', lb, key('6'), [['lightbox.mark', { color_label: '' }, false]], true],
    ['lightbox 9 sets blue', lb, key('9'), [['lightbox.mark', { color_label: 'blue' }, false]], true],
    ['lightbox q', lb, key('q'), [['lightbox.mark', { color_label: '' }, false]], true],
    ['lightbox t stays in the lightbox', lb, key('t'), [], false],
    // Views.
    ['t shows Tethering', { view: 'viewer' }, key('t'), [['view.show', 'tether']], true],
    ['C shows the Catalogue', {}, key('C', { shiftKey: true }), [['view.show', 'viewer']], true],
    ['w shows Watermark', {}, key('w'), [['view.show', 'watermark']], true],
    // Tethering.
    ['Escape with one selected', {}, key('Escape'), [], false],
    ['Escape with two selected', { tetherSelCount: 2 }, key('Escape'), [['tether.clearSelection']], true],
    ['↑ steps the list', {}, key('ArrowUp'), [['list.step', -1]], true],
    ['↓ steps the list', {}, key('ArrowDown'), [['list.step', 1]], true],
    ['Enter with list rows', { listRows: 3, tagText: '12' }, key('Enter'), [['list.applyRow']], true],
    ['Enter with a typed tag', { tagText: ' 12 ' }, key('Enter'), [['list.applyTyped']], true],
    ['Enter with nothing', { tagText: '  ' }, key('Enter'), [], false],
    ['Delete', {}, key('Delete'), [['delete.request']], true],
    ['Shift+→ extends', {}, key('ArrowRight', { shiftKey: true }), [['tether.step', 1, true]], true],
    ['←', {}, key('ArrowLeft'), [['tether.step', -1, false]], true],
    ['End goes back to the newest shot', {}, key('End'), [['tether.resume']], true],
    ['z loupe', {}, key('z'), [['tether.tool', 'loupe']], true],
    ['p focus mask', {}, key('p'), [['tether.tool', 'peaking']], true],
    ['b warning', {}, key('b'), [['tether.tool', 'blinkies']], true],
    ['o compare', {}, key('o'), [['tether.compare']], true],
    ['Space favourite', {}, key(' '), [['tether.flagToggle', 'favorite']], true],
    ['x reject', {}, key('x'), [['tether.flagToggle', 'rejected']], true],
    ['0 sets 0', {}, key('0'), [['tether.rating', 0]], true],
    ['3 toggles 3', {}, key('3'), [['tether.ratingToggle', 3]], true],
    ['7 toggles yellow', {}, key('7'), [['tether.colorToggle', 'yellow']], true],
    ['q clears the colour', {}, key('q'), [['tether.color', '']], true],
    ['an unbound key', {}, key('k'), [], false],
    // Catalogue.
    ['Escape with two selected', { view: 'viewer', viewerSelCount: 2 }, key('Escape'), [['viewer.clearSelection']], true],
    ['Enter opens the lightbox', { view: 'viewer' }, key('Enter'), [['viewer.openLightbox']], true],
    ['Enter without items keeps its default', { view: 'viewer', viewerHasItems: false }, key('Enter'), [], false],
    ['↓ steps a row', { view: 'viewer' }, key('ArrowDown', { shiftKey: true }), [['viewer.stepRows', 1, true]], true],
    ['↑ steps a row back', { view: 'viewer' }, key('ArrowUp'), [['viewer.stepRows', -1, false]], true],
    ['→ steps one', { view: 'viewer' }, key('ArrowRight'), [['viewer.step', 1, false]], true],
    ['F toggles picks only', { view: 'viewer' }, key('F', { shiftKey: true }), [['viewer.togglePicksOnly']], true],
    ['f even when f is bound', { view: 'viewer', bindings: { ...KKeys.DEFAULT_SHORTCUTS, pick: 'f' } }, key('f'),
      [['viewer.togglePicksOnly']], true],
    ['marks need a focused item', { view: 'viewer', viewerFocused: null }, key('4'), [], false],
    ['4 on a 4 with one selected clears', { view: 'viewer', viewerFocused: item }, key('4'), [['viewer.mark', { rating: 0 }]], true],
    ['4 on a 4 with none selected sets 4', { view: 'viewer', viewerFocused: item, viewerSelCount: 0 }, key('4'),
      [['viewer.mark', { rating: 4 }]], true],
    ['4 on a 4 with two selected sets 4', { view: 'viewer', viewerFocused: item, viewerSelCount: 2 }, key('4'),
      [['viewer.mark', { rating: 4 }]], true],
    ['6 on red with one selected clears', { view: 'viewer', viewerFocused: item }, key('6'),
      [['viewer.mark', { color_label: '' }]], true],
    ['Space sets the opposite favourite', { view: 'viewer', viewerFocused: item }, key(' '), [['viewer.mark', { favorite: false }]], true],
    ['x sets the opposite rejected', { view: 'viewer', viewerFocused: item }, key('x'), [['viewer.mark', { rejected: true }]], true],
    ['0 sets 0', { view: 'viewer' }, key('0'), [['viewer.mark', { rating: 0 }]], true],
    ['Watermark: no further keys', { view: 'watermark' }, key('3'), [], false],
    ['Watermark: mode keys still work', { view: 'watermark' }, key('t'), [['view.show', 'tether']], true],
    // Rebound keys: the arrow keeps working beside the new key.
    ['n after rebinding next_item', { bindings: KKeys.rebind(KKeys.DEFAULT_SHORTCUTS, 'next_item', 'n') }, key('n'),
      [['tether.step', 1, false]], true],
    ['→ after rebinding next_item', { bindings: KKeys.rebind(KKeys.DEFAULT_SHORTCUTS, 'next_item', 'n') }, key('ArrowRight'),
      [['tether.step', 1, false]], true],
    ['x after swapping pick and reject', { bindings: KKeys.rebind(KKeys.DEFAULT_SHORTCUTS, 'pick', 'x') }, key('x'),
      [['tether.flagToggle', 'favorite']], true],
  ];
  for (const [name, over, ev, ops, prevent] of cases) {
    assert.deepEqual(KKeys.route(ctx(over), ev), { ops, prevent }, name);
  }
});

test('menu marks: lightbox buttons, Catalogue targets, Tethering toggles', () => {
  const item = { rating: 4, color_label: 'green', favorite: false, rejected: true };
  const lb = { view: 'viewer', lightboxOpen: true, lightboxItem: item };
  const cases = [
    ['lightbox star 4 on a 4 toggles off, no advance', lb, 'star_4', [['lightbox.mark', { rating: 0 }, false]]],
    ['lightbox star 2 advances', lb, 'star_2', [['lightbox.mark', { rating: 2 }, true]]],
    ['lightbox star 0', lb, 'star_0', [['lightbox.mark', { rating: 0 }, false]]],
    ['lightbox green toggles off', lb, 'col_green', [['lightbox.mark', { color_label: '' }, false]]],
    ['lightbox pick advances', lb, 'pick', [['lightbox.mark', { favorite: true }, true]]],
    ['lightbox with no item', { ...lb, lightboxItem: null }, 'pick', []],
    ['catalogue 4 on a 4, none selected: toggles off', { view: 'viewer', viewerFocused: item, viewerSelCount: 0 }, 'star_4',
      [['viewer.mark', { rating: 0 }]]],
    ['catalogue 4 on a 4, two selected: 4', { view: 'viewer', viewerFocused: item, viewerSelCount: 2 }, 'star_4',
      [['viewer.mark', { rating: 4 }]]],
    ['catalogue blue', { view: 'viewer', viewerFocused: item }, 'col_blue', [['viewer.mark', { color_label: 'blue' }]]],
    ['catalogue reject', { view: 'viewer', viewerFocused: item }, 'reject', [['viewer.mark', { rejected: false }]]],
    ['catalogue pick without focus', { view: 'viewer', viewerFocused: null }, 'pick', []],
    ['catalogue clear', { view: 'viewer' }, 'col_clear', [['viewer.mark', { color_label: '' }]]],
    ['tether star 0', {}, 'star_0', [['tether.rating', 0]]],
    ['tether star 5', {}, 'star_5', [['tether.ratingToggle', 5]]],
    ['watermark view marks go to Tethering', { view: 'watermark' }, 'col_red', [['tether.colorToggle', 'red']]],
    ['tether reject', {}, 'reject', [['tether.flagToggle', 'rejected']]],
  ];
  for (const [name, over, id, ops] of cases) assert.deepEqual(KKeys.menuMarkOps(ctx(over), id), ops, name);
});
