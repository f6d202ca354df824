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

// A full state with `newest` landed; the stage takes what auto-follow asks for (as the page
// does once the picture is ready). Returns what it asked for.
const land = (sel, L, newest, autofollow = true, hold = false, fresh = true) => {
  const want = S.reconcile(sel, L, newest, autofollow, hold, fresh);
  if (want) S.take(sel, want);
  return want;
};

test('a new shot takes the focus with auto-follow and at most one photo selected', () => {
  const L = list(['a', 'b', 'c', 'new']);
  const cases = [
    ['one selected follows', state('c'), true, { focus: 'new', selected: ['new'], anchor: 'new' }, 'new'],
    ['three selected stay', state('c', ['a', 'b', 'c'], 'a'), true, { focus: 'c', selected: ['a', 'b', 'c'], anchor: 'a' }, ''],
    ['auto-follow off', state('c'), false, { focus: 'c', selected: ['c'], anchor: 'c' }, ''],
    ['auto-follow absent counts as on', state('c'), undefined, { focus: 'new', selected: ['new'], anchor: 'new' }, 'new'],
  ];
  for (const [name, sel, follow, want, asked] of cases) {
    sel.lastNewest = 'c';
    assert.equal(land(sel, L, 'new', follow), asked, name);
    assert.deepEqual(view(sel), want, name);
    assert.equal(S.reconcile(sel, L, 'new', follow), '', name + ' (second state)');
  }
});

test('auto-follow pauses when the operator picks another photo and resumes at the newest', () => {
  const L3 = list(['a', 'b', 'c']);
  const L4 = list(['a', 'b', 'c', 'd']);
  const L5 = list(['a', 'b', 'c', 'd', 'e']);
  // Each pick is made on the newest shot 'c'; then 'd' lands.
  const picks = [
    ['click on an older photo', s => S.click(s, 'a'), 'a'],
    ['arrow to an older photo', s => S.step(s, L3, -1, false), 'b'],
    ['ctrl+click adds a photo', s => S.toggleClick(s, L3, 'a'), 'a'],
    ['shift+click a range', s => S.shiftClick(s, L3, 'b', false), 'b'],
    ['select all', s => S.selectAll(s, L3), 'c'],
  ];
  for (const [name, pick, stays] of picks) {
    const sel = state('');
    land(sel, L3, 'c');
    assert.equal(sel.focus, 'c', name);
    assert.equal(S.paused(sel, true), false, name + ': with the newest');
    pick(sel);
    assert.equal(land(sel, L4, 'd'), '', name + ': the shot does not take the stage');
    assert.equal(sel.focus, stays, name);
    assert.ok(S.targets(sel, L4).every(r => r !== 'd'), name + ': keys never reach the new shot');
    assert.equal(land(sel, L5, 'e'), '', name + ': nor the next one');
    assert.equal(S.paused(sel, true), true, name);
    assert.equal(sel.arrived, 2, name + ': two shots counted');
    assert.equal(S.paused(sel, false), false, name + ': nothing is paused with auto-follow off');
  }

  const back = [
    ['End or the control', (s, L) => S.resume(s, L)],
    ['a click on the newest', s => S.click(s, 'e')],
    ['arrows onto the newest', (s, L) => { S.click(s, 'd'); S.step(s, L, 1, false); }],
  ];
  for (const [name, go] of back) {
    const sel = state('');
    land(sel, L3, 'c');
    S.click(sel, 'b');
    land(sel, L5, 'e');
    go(sel, L5);
    assert.equal(sel.focus, 'e', name);
    assert.equal(S.paused(sel, true), false, name);
    assert.equal(sel.arrived, 0, name);
    assert.equal(land(sel, list(['a', 'b', 'c', 'd', 'e', 'f']), 'f'), 'f', name + ': the next shot is followed');
  }

  // Clearing a multi-selection whose focus is the newest goes on following.
  const sel = state('');
  land(sel, L3, 'c');
  S.toggleClick(sel, L3, 'a');
  S.clear(sel);
  assert.equal(land(sel, L4, 'd'), '', 'focus a after a ctrl-click: paused');
  S.click(sel, 'd');
  S.toggleClick(sel, L4, 'a');
  S.toggleClick(sel, L4, 'a');
  assert.equal(sel.focus, 'd');
  S.clear(sel);
  assert.equal(land(sel, L5, 'e'), 'e', 'back on the newest alone: followed');

  // The two files of a RAW+JPEG pair, landing one after the other, are one shot.
  const pair = state('');
  land(pair, L3, 'c');
  S.click(pair, 'a');
  land(pair, list(['a', 'b', 'c', 'DSC9.ARW']), 'DSC9.ARW');
  land(pair, list(['a', 'b', 'c', 'DSC9.ARW', 'DSC9.JPG']), 'DSC9.JPG');
  assert.equal(pair.arrived, 1, 'a pair counts once');
  land(pair, list(['a', 'b', 'c', 'DSC9.ARW', 'DSC9.JPG', 'sub/DSC10.JPG']), 'sub/DSC10.JPG');
  assert.equal(pair.arrived, 2, 'the next shot counts');

  // Shots that land between two states are each counted: five at once are five.
  const burst = state('');
  land(burst, L3, 'c');
  S.click(burst, 'a');
  const five = ['DSC1.ARW', 'DSC2.ARW', 'DSC3.ARW', 'DSC4.ARW', 'DSC5.ARW'];
  land(burst, list(['a', 'b', 'c', ...five]), 'DSC5.ARW', true, false, five);
  assert.equal(burst.arrived, 5, 'five shots in one state');
  // A pair's second file with the next shot's two: one more shot.
  land(burst, list(['a', 'b', 'c', ...five, 'DSC5.JPG', 'DSC6.ARW', 'DSC6.JPG']), 'DSC6.JPG', true, false,
    ['DSC5.JPG', 'DSC6.ARW', 'DSC6.JPG']);
  assert.equal(burst.arrived, 6, 'the pair of the last shot counts once');
  // Files the list lacked that do not include the newest (an older file appeared) are no arrival.
  land(burst, list(['a', 'b', 'c', 'old', ...five, 'DSC5.JPG', 'DSC6.ARW', 'DSC6.JPG']), 'DSC6.JPG', true, false, ['old']);
  assert.equal(burst.arrived, 6);

  // A newest shot that was already listed (the newest was deleted) is no arrival.
  const del = state('');
  land(del, L4, 'd');
  S.click(del, 'a');
  land(del, L3, 'c', true, false, false);
  assert.equal(del.arrived, 0);
  assert.equal(S.resume(state('x'), list([])), false, 'nothing to go back to');
});

test('a new shot never takes the photo a tag is being typed for; once applied it is followed', () => {
  const L = list(['a', 'b', 'c', 'new']);
  const cases = [
    ['one selected, typing', state('c')],
    ['nothing selected, typing', state('c', [])],
  ];
  for (const [name, sel] of cases) {
    sel.lastNewest = 'c';
    assert.equal(land(sel, L, 'new', true, true), '', name);
    assert.deepEqual(view(sel), { focus: 'c', selected: ['c'], anchor: 'c' }, name);
    assert.deepEqual(S.targets(sel, L), ['c'], name + ': the keys act on the photo on the stage');
    assert.equal(S.paused(sel, true), true, name + ': the held shot is shown as waiting');
    // The tag applied (the field keeps its text, which holds nothing): the shot comes on.
    assert.equal(land(sel, L, 'new', true, false), 'new', name + ' (after typing)');
    assert.equal(S.paused(sel, true), false, name);
    assert.equal(land(sel, list(['a', 'b', 'c', 'new', 'next']), 'next', true, false), 'next', name);
  }
  // Typing on an older photo the operator picked: still paused once the tag is applied.
  const older = state('');
  land(older, L, 'c');
  S.click(older, 'a');
  assert.equal(land(older, L, 'new', true, true), '');
  assert.equal(land(older, L, 'new', true, false), '');
  assert.equal(older.focus, 'a');
  // Shots under the loupe: the inspection ends with auto-follow paused, unless none landed.
  const loupe = state('');
  land(loupe, list(['a', 'b', 'c']), 'c');
  assert.equal(land(loupe, L, 'new', true, true), '');
  S.settle(loupe);
  assert.equal(S.reconcile(loupe, L, 'new', true, false), '');
  assert.equal(S.paused(loupe, true), true);
  const idle = state('');
  land(idle, L, 'new');
  S.settle(idle);
  assert.equal(S.paused(idle, true), false);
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
