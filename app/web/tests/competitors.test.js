const test = require('node:test');
const assert = require('node:assert/strict');
const K = require('../logic/competitors.js');
const KRowQueue = require('../logic/rowqueue.js');

const rows = (...lists) => lists.map(values => ({ values, label: values.filter(Boolean).join(' ') }));
const TEXTS = { auto: 'Auto', all: 'Tutte', prefix: 'Colonna' };

test('column letters count like a spreadsheet', () => {
  const cases = [[0, 'A'], [1, 'B'], [25, 'Z'], [26, 'AA'], [27, 'AB'], [51, 'AZ'], [52, 'BA'], [701, 'ZZ'],
    [702, 'AAA'], [16383, 'XFD'], [-1, ''], [NaN, '']];
  for (const [n, want] of cases) assert.equal(K.letters(n), want, String(n));
});

test('shown columns: named headers and columns with a value', () => {
  const cases = [
    { name: 'generic headers, third column empty everywhere', cols: ['Col 1', 'Col 2', 'Col 3'],
      rows: rows(['7', 'Rossi', ''], ['8', 'Bianchi', '  ']), want: [0, 1] },
    { name: 'a named header shows an empty column', cols: ['Bib', 'Nome', 'Team'],
      rows: rows(['7', 'Rossi', '']), want: [0, 1, 2] },
    { name: 'rows longer than the header', cols: ['Bib'], rows: rows(['7', '', 'Team A']), want: [0, 2] },
    { name: 'generic header in any case with blanks', cols: [' COL 12 ', 'col 2x'], rows: rows(['', '']), want: [1] },
    { name: 'blank header, no values', cols: ['', 'Nome'], rows: rows([null, 'Rossi']), want: [1] },
    { name: 'nothing at all', cols: null, rows: null, want: [] },
  ];
  for (const c of cases) assert.deepEqual(K.detectColumns(c.cols, c.rows), c.want, c.name);
});

test('picked columns by mode', () => {
  const cases = [
    { shown: [0, 1], mode: 'auto', cols: [], want: [0, 1], name: 'auto takes the shown among the first three' },
    { shown: [0, 2, 3, 5], mode: 'auto', cols: [], want: [0, 2], name: 'auto skips the hidden' },
    { shown: [4, 5], mode: 'auto', cols: [], want: [4, 5], name: 'auto with none of the first three' },
    { shown: [0, 1, 4], mode: 'all', cols: [1], want: [0, 1, 4], name: 'all' },
    { shown: [0, 1, 4], mode: 'cols', cols: [4, 0], want: [4, 0], name: 'cols keeps its order' },
    { shown: [0, 1, 4], mode: 'cols', cols: [], want: [0, 1], name: 'cols without columns falls back to auto' },
    { shown: [0, 1], mode: 'cols', cols: [-1, 1.5, '2'], want: [0, 1], name: 'invalid column numbers are dropped' },
  ];
  for (const c of cases) assert.deepEqual(K.pickedColumns(c.shown, c.mode, c.cols), c.want, c.name);
});

test('the code match: same text ignoring case, else the same whole number', () => {
  const list = rows(['12', 'Verdi'], ['7A', 'Neri'], ['7', 'Rossi'], ['0007', 'Doppio'], ['abc', 'X']);
  const cases = [
    ['007', 2, 'leading zeros do not count'],
    ['7', 2, 'the exact text comes first'],
    ['0007', 3, 'the same text beats the same number'],
    ['7a', 1, 'letters match only ignoring case'],
    ['7b', null, 'no number when not all digits'],
    ['\\12\\ ', 0, 'backslashes and blanks go'],
    ['ABC', 4, 'case ignored'],
    ['', null, 'empty'],
    ['  ', null, 'blank'],
    ['99', null, 'no such row'],
  ];
  for (const [typed, want, name] of cases) {
    const m = K.findCodeMatch(typed, list);
    assert.equal(m ? m.index : null, want, name);
  }
  assert.equal(K.findCodeMatch('7', []), null);
  assert.equal(K.findCodeMatch('0', rows(['000'])).index, 0, 'zero equals zeros');
  assert.equal(K.findCodeMatch('12345678901234567890', rows(['012345678901234567890'])).index, 0, 'beyond safe integers');
});

test('the column selector', () => {
  const ex = { columns: ['Pettorale', 'Col 2', 'Col 3'],
    rows: rows(['7', 'Alessandro Della Valle Junior', ''], ['8', 'Bo', '']) };
  const choice = K.columnChoices(ex, 'auto', [], TEXTS);
  assert.equal(choice.disabled, false);
  assert.deepEqual(choice.options, [
    { value: 'col:0', label: 'Colonna A — Pettorale' },
    { value: 'col:1', label: 'Colonna B — (Alessandro Della …)' },
    { value: 'auto', label: 'Auto' },
    { value: 'all', label: 'Tutte' },
  ]);
  assert.equal(choice.selected, 'auto');

  const cases = [
    { mode: 'all', cols: [], selected: 'all' },
    { mode: 'cols', cols: [1], selected: 'col:1' },
    { mode: 'cols', cols: [2], selected: 'auto' }, // a column not shown
    { mode: 'cols', cols: [], selected: 'auto' },
  ];
  for (const c of cases) assert.equal(K.columnChoices(ex, c.mode, c.cols, TEXTS).selected, c.selected, JSON.stringify(c));

  const custom = K.columnChoices({ columns: ['Bib', 'Nome', 'Team'], rows: rows(['1', 'a', 'b']) }, 'cols', [0, 2], TEXTS);
  assert.deepEqual(custom.options[0], { value: 'custom', label: 'Colonna A + C' });
  assert.equal(custom.selected, 'custom');

  // A sample of exactly 18 characters is kept whole; no dash without a sample.
  const edge = K.columnChoices({ columns: ['Col 1', ''], rows: rows(['123456789012345678', 'x'], ['', '']) }, 'auto', [], TEXTS);
  assert.equal(edge.options[0].label, 'Colonna A — (123456789012345678)');

  const one = K.columnChoices({ columns: ['Bib'], rows: rows(['1']) }, 'all', [], TEXTS);
  assert.deepEqual(one.options.map(o => o.value), ['col:0', 'auto'], 'no "all" with one column');
  assert.equal(one.selected, 'auto');

  for (const ex2 of [{ columns: ['Bib'], rows: [] }, { columns: ['Col 1'], rows: rows(['']) }, {}]) {
    assert.deepEqual(K.columnChoices(ex2, 'cols', [0], TEXTS),
      { disabled: true, options: [{ value: 'auto', label: 'Auto' }], selected: 'auto' });
  }
});

test('what a column choice posts', () => {
  const cases = [['auto', { mode: 'auto', cols: [] }], ['all', { mode: 'all', cols: [] }],
    ['col:3', { mode: 'cols', cols: [3] }], ['custom', null], ['col:-1', null], ['col:1.5', null], ['col:', null],
    ['col:99999999999999999999', null]];
  for (const [value, want] of cases) assert.deepEqual(K.choiceRequest(value), want, value);
});

test('header clicks: alone, or added and removed with a modifier', () => {
  const cases = [
    [[0, 1], 2, false, [2]],
    [[0, 1], 2, true, [0, 1, 2]],
    [[0, 1], 0, true, [1]],
    [[3], 3, true, [3]], // the only picked column stays
  ];
  for (const [picked, col, mod, want] of cases) assert.deepEqual(K.headerClickColumns(picked, col, mod), want);
});

const tick = () => new Promise(r => setImmediate(r));

test('row selections: one at a time, the newest waiting one wins, tag requests wait', async () => {
  const posted = [];
  const releases = [];
  const done = [];
  const q = new KRowQueue(i => { posted.push(i); return new Promise(r => releases.push(r)); },
    (i, reply) => done.push([i, reply.ok]));
  q.select(1);
  q.select(2);
  q.select(3);
  assert.equal(q.highlight, 3);
  assert.ok(q.pending());
  const order = [];
  const tagged = q.run(async () => { order.push('tag after ' + posted[posted.length - 1]); return 'ok'; });
  q.select(5); // after the tag request: it goes after it
  await tick();
  assert.deepEqual(posted, [1], 'the second waits for the first');
  releases.shift()({ ok: true });
  await tick();
  assert.deepEqual(posted, [1, 3], 'only the newest of the waiting selections is sent');
  assert.deepEqual(order, []);
  releases.shift()({ ok: true });
  assert.equal(await tagged, 'ok');
  assert.deepEqual(order, ['tag after 3']);
  await tick();
  assert.deepEqual(posted, [1, 3, 5]);
  assert.ok(q.pending());
  releases.shift()({ ok: false });
  await tick();
  assert.ok(!q.pending());
  assert.deepEqual(done, [[1, true], [3, true], [5, false]]);
});

test('a failing post or tag request does not stop the line', async () => {
  const q = new KRowQueue(() => Promise.reject(new Error('down')), () => {});
  q.select(0);
  await assert.rejects(q.run(() => { throw new Error('boom'); }), /boom/);
  assert.equal(await q.run(() => 7), 7);
  assert.ok(!q.pending());
});

test('rows are the same only with the same labels and values in the same order', () => {
  const base = () => rows(['7', 'Rossi'], ['8', 'Bianchi']);
  const changed = (fn) => { const r = base(); fn(r); return r; };
  const cases = [
    [base(), true, 'equal copies'],
    [changed(r => { r[1].label = '8 Bianchi Team'; }), false, 'a label'],
    [changed(r => { r[0].values[1] = 'Rosi'; }), false, 'a value'],
    [changed(r => { r[0].values[0] = 7; }), false, 'a number is not its text'],
    [changed(r => { r[1].values.push(''); }), false, 'one more value'],
    [changed(r => r.reverse()), false, 'the order'],
    [changed(r => r.pop()), false, 'one row less'],
    [changed(r => { r[0].values = null; }), false, 'values gone'],
    [null, false, 'no list'],
  ];
  for (const [other, want, name] of cases) assert.equal(K.sameRows(base(), other), want, name);
  const list = base();
  assert.ok(K.sameRows(list, list));
  assert.ok(K.sameRows([], []));
});

test('the sheet draws the rows in sight and some spare ones, never the whole list', () => {
  const N = 100000;
  const cases = [
    { name: 'empty list', args: [0, 25, 0, 250], want: [0, 0] },
    { name: 'no row count', args: [NaN, 25, 0, 250], want: [0, 0] },
    { name: 'height not known yet: the first rows', args: [N, 0, 50000, 250], want: [0, 40] },
    { name: 'height not known, short list', args: [12, NaN, 0, 250], want: [0, 12] },
    { name: 'first rows', args: [N, 25, 0, 250], want: [0, 30] },
    { name: 'a short list is drawn whole', args: [12, 25, 0, 300], want: [0, 12] },
    { name: 'middle', args: [N, 25, 50000, 250], want: [1980, 2030] },
    { name: 'offset within a row', args: [N, 25, 50010, 250], want: [1980, 2031] },
    { name: 'fractional row height', args: [N, 25.09375, 25.09375 * 500, 266], want: [480, 531] },
    { name: 'last rows', args: [N, 25, N * 25 - 250, 250], want: [N - 30, N] },
    { name: 'offset beyond the end shows the last rows', args: [N, 25, 1e9, 250], want: [N - 30, N] },
    { name: 'negative offset', args: [N, 25, -400, 250], want: [0, 30] },
    { name: 'hidden sheet: spare rows around the offset', args: [N, 25, 2500, 0], want: [80, 121] },
    { name: 'taller rows: fewer in the same view', args: [N, 50, 50000, 250], want: [980, 1025] },
    { name: 'gliding down a row', args: [N, 25, 0, 250, 25], want: [0, 31] },
    { name: 'gliding up: the way is drawn', args: [N, 25, 2500, 250, 0], want: [0, 130] },
    { name: 'no spare rows', args: [N, 25, 250, 250, 250, 0], want: [10, 20] },
  ];
  for (const c of cases) {
    const w = K.sheetWindow(...c.args);
    assert.deepEqual([w.start, w.end], c.want, c.name);
  }
  // Wherever the sheet is scrolled, what is drawn stays a view and its spare rows.
  for (let top = 0; top <= N * 25; top += 99991) {
    const w = K.sheetWindow(N, 25, top, 268);
    assert.ok(w.start < w.end && w.end - w.start <= 52, String(top));
  }
});

test("the sheet's columns fill its width by their longest values, none under the least", () => {
  const list = [...rows(['7', 'Rossi Bartolomeo Castiglioni della Valle', 'Team'],
    ['1234', 'Bo', null], ['5', '', 'Squadra Giovanile Alpina']), { values: 'broken' }, null];
  // Bounded below (a bib of one digit reads like one of three) and above (a long name's words).
  assert.deepEqual(K.columnWeights(list, [0, 1, 2]), [4, 24, 24]);
  assert.deepEqual(K.columnWeights([], [0, 1]), [3, 3]);
  assert.deepEqual(K.columnWeights(list, [2]), [24]);

  const cases = [
    { name: 'room to share', weights: [4, 24, 24], room: 160, least: 36,
      want: [36 + 52 * 4 / 52, 36 + 52 * 24 / 52, 36 + 52 * 24 / 52] },
    { name: 'just enough', weights: [4, 24], room: 72, least: 36, want: [36, 36] },
    { name: 'too little: each its least, the sheet scrolls', weights: [4, 24, 24], room: 90, least: 36, want: [36, 36, 36] },
    { name: 'no room measured yet', weights: [3], room: 0, least: 36, want: [36] },
  ];
  for (const c of cases) {
    const got = K.columnWidths(c.weights, c.room, c.least);
    assert.deepEqual(got.map(w => Math.round(w * 1000) / 1000), c.want.map(w => Math.round(w * 1000) / 1000), c.name);
    if (c.room >= c.least * c.weights.length && c.room > 0) {
      assert.ok(Math.abs(got.reduce((a, w) => a + w, 0) - c.room) < 1e-9, c.name + ': fills the room');
    }
  }
});

test('each column keeps room for a whole bib, eight letters of a name and its header in two lines', () => {
  const cases = [
    ['12345', '12345'], ['123456', '123456'], ['1234567', '12345…'], [' 7 ', '7'],
    ['Bartolomeo', 'Bartolom…'], ['Giovanni', 'Giovanni'], ['Giovanna1', 'Giovanna1'], ['Squadra Giovanile', 'Squadra…'],
    ['Zoë Ærøskøbing', 'Zoë Ærøs…'], [null, ''], [42, '42'],
  ];
  for (const [value, want] of cases) assert.equal(K.floorText(value), want, String(value));

  // One pixel a character, so the widths read as the texts' lengths; a header's four more are
  // its padding.
  const measure = text => [...text].length;
  const head = text => 4 + [...text].length;
  const lines = [
    ['Categoria di appartenenza', 12, 2, 'broken at its space'],
    ['Categoria di appartenenza', 11, 4, 'a word wider than the line broken inside'],
    ['Pettorale', 5, 2, 'one word in two'],
    ['Nome', 100, 1, 'room to spare'],
    ['', 5, 0, 'nothing'],
  ];
  for (const [text, width, want, why] of lines) assert.equal(K.textLines(text, width, measure), want, why);
  const heads = [
    ['Pettorale', 2, 4 + 'Petto'.length + 1, 'two lines, a pixel to spare'],
    ['Pettorale', 1, 4 + 'Pettorale'.length, 'one line'],
    ['Categoria di appartenenza', 2, 4 + 'Categori…'.length, 'no more than eight letters and the ellipsis'],
    ['Col 3', 2, 4 + 'A'.length, 'a generic name: its letter'],
    ['', 2, 4 + 'A'.length, 'no name: its letter'],
  ];
  for (const [name, n, want, why] of heads) assert.equal(K.headerFloor([name], 0, head, n), want, why);

  const list = rows(['99999', 'Bartolomeo', 'Al'], ['7', 'Bo', 'Ugo'], ['123456789', '', null]);
  assert.deepEqual(K.columnFloors(['Pettorale', 'Nome', 'Col 3'], list, [0, 1, 2], measure, head, 0),
    [4 + 'Petto'.length + 1, 'Bartolom…'.length, 4 + 'C'.length]);
  assert.deepEqual(K.columnFloors(['Pettorale', 'Nome', 'Col 3'], list, [0], measure, head, 0, 1), [4 + 'Pettorale'.length]);
  assert.deepEqual(K.columnFloors(['', '', ''], list, [0, 1, 2], measure, () => 0, 0), [6, 9, 3]);
  // A column of short values is never narrower than the least.
  assert.deepEqual(K.columnFloors(['', '', ''], list, [2], measure, () => 0, 36), [36]);
  assert.deepEqual(K.columnFloors(null, [null, { values: 'broken' }], [0], measure, () => 0, 5), [5]);

  // Headers on one line where the room allows, those needing the fewest more pixels first; a
  // sheet that scrolls sideways anyway has every header whole.
  const leasts = [
    [[40, 50, 60], [60, 55, 70], 165, [40, 55, 70], 'the two cheapest'],
    [[40, 50, 60], [60, 55, 70], 185, [60, 55, 70], 'room for all'],
    [[40, 50, 60], [60, 55, 70], 152, [40, 50, 60], 'room for none'],
    [[40, 50, 60], [60, 55, 70], 149, [60, 55, 70], 'too narrow for the floors'],
    [[40, 50], [40, 50], 90, [40, 50], 'headers already whole'],
  ];
  for (const [floors, roomy, room, want, why] of leasts) assert.deepEqual(K.columnLeasts(floors, roomy, room), want, why);

  // Floors of their own: each gets its floor, the rest of the room by the weights; too little
  // room leaves each its floor, and the sheet scrolls sideways.
  assert.deepEqual(K.columnWidths([1, 3], 200, [40, 80]), [40 + 80 / 4, 80 + 80 * 3 / 4]);
  assert.deepEqual(K.columnWidths([1, 3], 100, [40, 80]), [40, 80]);
});

test("the sheet's widths count every row of a long list, its longest values wherever they come", () => {
  // A race list: bibs 1-1,000 first, then 20,001-20,500; the longest names and teams last.
  const list = [];
  for (let i = 1; i <= 1000; i++) list.push({ values: [String(i), 'Ugo', 'M'] });
  for (let i = 20001; i <= 20500; i++) list.push({ values: [String(i), 'Ugo', 'M'] });
  for (let i = 0; i < 5000; i++) list.push({ values: ['1', 'Ugo', 'M'] });
  list.push({ values: ['2', 'Massimiliano', 'Squadra Giovanile Alpina'] });
  const measure = text => [...text].length;
  assert.deepEqual(K.columnFloors(['', '', ''], list, [0, 1, 2], measure, () => 0, 0),
    ['20001'.length, 'Massimil…'.length, 'Squadra…'.length]);
  assert.deepEqual(K.columnWeights(list, [0, 1, 2]), [5, 12, 24]);
  // Each different text is measured once, however long the list.
  const measured = [];
  K.columnFloors(['', ''], list, [1, 2], t => { measured.push(t); return 1; }, () => 0, 0);
  assert.deepEqual(measured, ['Ugo', 'Massimil…', 'M', 'Squadra…']);
});

test('the sheet glides to a row near by and jumps to a far one', () => {
  const cases = [
    [0, 25, 268, true, 'the next row'],
    [536, 0, 268, true, 'two views up'],
    [0, 537, 268, false, 'more than two views'],
    [0, 2500000, 268, false, 'the end of a long list'],
    [100, 100, 268, true, 'where it is'],
    [0, 25, 0, false, 'a hidden sheet'],
  ];
  for (const [from, to, view, want, name] of cases) assert.equal(K.glides(from, to, view), want, name);
});
