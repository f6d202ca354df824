const test = require('node:test');
const assert = require('node:assert/strict');
const S = require('../logic/selection.js');

const photos = names => names.map(n => ({ rel_path: n, rating: 0, color_label: '', favorite: false, rejected: false }));
const list = names => S.index(photos(names));
const state = (focus, selected = focus ? [focus] : [], anchor = focus) =>
  Object.assign(S.create(), { focus, selected: new Set(selected), anchor });
const view = sel => ({ focus: sel.focus, selected: [...sel.selected].sort(), anchor: sel.anchor });

test('clicks, shift-clicks and toggle-clicks on the filmstrip', () => {
  const L = list(['a', 'b', 'c', 'd', 'e']);
  const cases = [
    ['click', state('b'), s => S.click(s, 'd'), { focus: 'd', selected: ['d'], anchor: 'd' }],
    ['shift from the anchor', state('b'), s => S.shiftClick(s, L, 'd', false), { focus: 'd', selected: ['b', 'c', 'd'], anchor: 'b' }],
    ['shift backwards', state('d'), s => S.shiftClick(s, L, 'b', false), { focus: 'b', selected: ['b', 'c', 'd'], anchor: 'd' }],
    ['shift empties the set first', state('b', ['a', 'b'], 'b'), s => S.shiftClick(s, L, 'c', false),
      { focus: 'c', selected: ['b', 'c'], anchor: 'b' }],
    ['shift with ctrl adds', state('b', ['e', 'b'], 'b'), s => S.shiftClick(s, L, 'c', true),
      { focus: 'c', selected: ['b', 'c', 'e'], anchor: 'b' }],
    ['shift without anchor starts at the focus', state('c', ['c'], ''), s => S.shiftClick(s, L, 'a', false),
      { focus: 'a', selected: ['a', 'b', 'c'], anchor: 'c' }],
    ['ctrl adds and focuses', state('b'), s => S.toggleClick(s, L, 'd'), { focus: 'd', selected: ['b', 'd'], anchor: 'd' }],
    ['ctrl on the focus removes it, focus to the last remaining', state('c', ['a', 'b', 'c']),
      s => S.toggleClick(s, L, 'c'), { focus: 'b', selected: ['a', 'b'], anchor: 'c' }],
    ['ctrl on the only selected keeps it', state('c'), s => S.toggleClick(s, L, 'c'), { focus: 'c', selected: ['c'], anchor: 'c' }],
    ['select all keeps the focus', state('c'), s => S.selectAll(s, L), { focus: 'c', selected: ['a', 'b', 'c', 'd', 'e'], anchor: 'a' }],
    ['select all without focus takes the first', state(''), s => S.selectAll(s, L), { focus: 'a', selected: ['a', 'b', 'c', 'd', 'e'], anchor: 'a' }],
    ['clear keeps the focus alone', state('c', ['a', 'c'], 'a'), s => S.clear(s), { focus: 'c', selected: ['c'], anchor: 'c' }],
  ];
  for (const [name, sel, act, want] of cases) {
    act(sel);
    assert.deepEqual(view(sel), want, name);
  }
});

test('targets are the selected photos in list order, else the focus', () => {
  const L = list(['a', 'b', 'c', 'd']);
  assert.deepEqual(S.targets(state('c', ['d', 'a', 'gone']), L), ['a', 'd']);
  assert.deepEqual(S.targets(state('c', ['gone']), L), ['c']);
  assert.deepEqual(S.targets(state('gone', []), L), []);
});

test('a new shot takes the focus with auto-follow and at most one photo selected', () => {
  const L = list(['a', 'b', 'c', 'new']);
  const cases = [
    ['one selected follows', state('b'), true, { focus: 'new', selected: ['new'], anchor: 'new' }, true],
    ['three selected stay', state('b', ['a', 'b', 'c'], 'a'), true, { focus: 'b', selected: ['a', 'b', 'c'], anchor: 'a' }, false],
    ['auto-follow off', state('b'), false, { focus: 'b', selected: ['b'], anchor: 'b' }, false],
    ['auto-follow absent counts as on', state('b'), undefined, { focus: 'new', selected: ['new'], anchor: 'new' }, true],
  ];
  for (const [name, sel, follow, want, followed] of cases) {
    sel.lastNewest = 'c';
    assert.equal(S.reconcile(sel, L, 'new', follow), followed, name);
    assert.deepEqual(view(sel), want, name);
    assert.equal(S.reconcile(sel, L, 'new', follow), false, name + ' (second state)');
  }
});

test('a new shot never takes the photo a tag is being typed for', () => {
  const L = list(['a', 'b', 'c', 'new']);
  const cases = [
    ['one selected, typing', state('b'), { focus: 'b', selected: ['b'], anchor: 'b' }],
    ['nothing selected, typing', state('b', []), { focus: 'b', selected: ['b'], anchor: 'b' }],
  ];
  for (const [name, sel, want] of cases) {
    sel.lastNewest = 'c';
    assert.equal(S.reconcile(sel, L, 'new', true, true), false, name);
    assert.deepEqual(view(sel), want, name);
    assert.deepEqual(S.targets(sel, L), ['b'], name + ': the keys act on the photo on the stage');
    // Seen while typing: done typing, the same newest shot does not jump in later.
    assert.equal(S.reconcile(sel, L, 'new', true, false), false, name + ' (after typing)');
    assert.deepEqual(view(sel), want, name + ' (after typing)');
    // The next new shot is followed again.
    assert.equal(S.reconcile(sel, list(['a', 'b', 'c', 'new', 'next']), 'next', true, false), true, name);
    assert.equal(sel.focus, 'next', name);
  }
  // With an empty list the first shot still becomes the focus: there was nothing to keep.
  const sel = state('');
  sel.lastNewest = '';
  S.reconcile(sel, list(['first']), 'first', true, true);
  assert.deepEqual(view(sel), { focus: 'first', selected: ['first'], anchor: 'first' });
});

test('reconcile drops what left the list and repairs the focus', () => {
  const L = list(['a', 'b', 'c']);
  let sel = state('gone', ['gone', 'b'], 'gone');
  sel.lastNewest = 'c';
  S.reconcile(sel, L, 'c', true);
  assert.deepEqual(view(sel), { focus: 'c', selected: ['b'], anchor: '' });

  sel = state('gone', ['gone'], 'gone');
  sel.lastNewest = 'x';
  S.reconcile(sel, L, 'x', true);
  assert.deepEqual(view(sel), { focus: 'a', selected: ['a'], anchor: 'a' }, 'newest not listed: the first photo');

  sel = state('b');
  S.reconcile(sel, list([]), '', true);
  assert.deepEqual(view(sel), { focus: '', selected: [], anchor: '' });
});

test('stepping wraps without Shift and stops at the ends with it', () => {
  const L = list(['a', 'b', 'c']);
  const cases = [
    ['right wraps to the first', state('c'), +1, false, { focus: 'a', selected: ['a'], anchor: 'a' }],
    ['left wraps to the last', state('a'), -1, false, { focus: 'c', selected: ['c'], anchor: 'c' }],
    ['shift+right on the last stays', state('c'), +1, true, { focus: 'c', selected: ['c'], anchor: 'c' }],
    ['shift+right extends', state('a'), +1, true, { focus: 'b', selected: ['a', 'b'], anchor: 'a' }],
    ['focus not listed takes the first', state('zz'), +1, false, { focus: 'a', selected: ['a'], anchor: 'a' }],
  ];
  for (const [name, sel, d, shift, want] of cases) {
    S.step(sel, L, d, shift);
    assert.deepEqual(view(sel), want, name);
  }
  const empty = state('');
  S.step(empty, list([]), 1, false);
  assert.deepEqual(view(empty), { focus: '', selected: [], anchor: '' });
});

test('the next focus after a delete', () => {
  const L = list(['a', 'b', 'c', 'd']);
  const cases = [
    ['b', ['b'], 'c'], ['d', ['d'], 'c'], ['b', ['b', 'c'], 'd'], ['c', ['c', 'd'], 'b'],
    ['a', ['a', 'b', 'c', 'd'], ''], ['zz', ['a'], 'b'], ['b', ['a'], 'c'],
  ];
  for (const [focus, del, want] of cases) assert.equal(S.nextFocusAfterDelete(L, focus, del), want, `${focus} ${del}`);
});

test('rating and colour toggles turn off only with one photo selected', () => {
  const p = { rating: 3, color_label: 'red', favorite: true, rejected: false };
  assert.equal(S.ratingToggle(state('a'), p, 3), 0);
  assert.equal(S.ratingToggle(state('a'), p, 4), 4);
  assert.equal(S.ratingToggle(state('a', ['a', 'b']), p, 3), 3);
  assert.equal(S.colorToggle(state('a'), p, 'red'), '');
  assert.equal(S.colorToggle(state('a'), p, 'blue'), 'blue');
  assert.equal(S.colorToggle(state('a', ['a', 'b']), p, 'red'), 'red');
  assert.equal(S.flagToggle(p, 'favorite'), false);
  assert.equal(S.flagToggle(p, 'rejected'), true);
});

test('the index of a list grown at the head or the end equals one built afresh', () => {
  let seed = 7;
  const rnd = n => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  let names = ['a', 'b', 'c'];
  let prev = S.index(photos(names));
  let serial = 0;
  for (let round = 0; round < 400; round++) {
    const kind = rnd(6);
    const fresh = Array.from({ length: 1 + rnd(3) }, () => 'n' + serial++);
    if (kind === 0) names = fresh.concat(names);
    else if (kind === 1) names = names.concat(fresh);
    else if (kind === 2 && names.length > 1) names = names.filter((_, i) => i !== rnd(names.length));
    else if (kind === 3) names = [...names].reverse();
    else if (kind === 4) names = [names[0] || 'x'].concat(names);
    const next = S.index(photos(names), prev);
    const want = S.index(photos(names));
    assert.deepEqual(next.order, want.order);
    for (const n of new Set([...names, 'missing', ...prev.order])) {
      assert.equal(next.pos.has(n), want.pos.has(n), `round ${round} has ${n}`);
      assert.equal(next.pos.get(n), want.pos.get(n), `round ${round} get ${n}`);
    }
    prev = next;
  }
});
