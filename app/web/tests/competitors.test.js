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
