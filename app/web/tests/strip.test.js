const test = require('node:test');
const assert = require('node:assert/strict');
const KStrip = require('../logic/strip.js');

test('the filmstrip window follows the focus beyond its limit', () => {
  const cases = [
    ['short list', 100, 99, 0, 0],
    ['focus inside the head', 3000, 10, 0, 0],
    ['newest shot at the end of an ascending list', 3000, 2999, 0, 500],
    ['focus inside the current window stays put', 3000, 2600, 500, 500],
    ['focus back at the head', 3000, 3, 500, 0],
    ['focus in the middle of a long list', 20000, 10000, 0, 8750],
    ['list shrank under the old start', 2600, 2599, 5000, 100],
    ['no focus keeps the start', 3000, -1, 300, 300],
  ];
  for (const [name, n, focus, prev, want] of cases) {
    const start = KStrip.windowStart(n, focus, prev);
    assert.equal(start, want, name);
    if (focus >= 0) assert.ok(focus >= start && focus < start + KStrip.LIMIT, name + ': focus shown');
  }
  assert.equal(KStrip.LIMIT, 2500);
});

test('a thumbnail changes with its marks and tag, not with focus or selection', () => {
  const p = { rel_path: 'a.jpg', tag: '', rating: 0, favorite: false, color_label: '', rejected: false };
  const base = KStrip.signature(p);
  for (const change of [{ tag: '12' }, { rating: 2 }, { favorite: true }, { color_label: 'red' }, { rejected: true }]) {
    assert.notEqual(KStrip.signature({ ...p, ...change }), base, JSON.stringify(change));
  }
  assert.equal(KStrip.signature({ ...p, selected: true, focused: true, index: 9 }), base);
});

test('the thumbnail badge', () => {
  assert.equal(KStrip.badge({ favorite: true, rating: 3, tag: '104' }), '♥ ★★★ 104');
  assert.equal(KStrip.badge({ favorite: false, rating: 2, tag: '' }), '★★');
  assert.equal(KStrip.badge({ favorite: true, rating: 0, tag: '' }), '♥');
  assert.equal(KStrip.badge({ favorite: false, rating: 0, tag: '' }), '');
});

test('a thumbnail name keeps the end that tells shots apart', () => {
  const cases = [
    ['Trofeo_Primavera_0131.JPG', '…131.JPG'],
    ['DSC0131.ARW', '…131.ARW'],
    ['DSC1.ARW', 'DSC1.ARW'],
    ['A.JPG', 'A.JPG'],
    ['', ''],
    [null, ''],
    ['Città_d’Autunno_0007.jpg', '…007.jpg'],
    ['😀😀😀😀😀😀😀😀😀😀😀😀.JPG', '…😀😀😀.JPG'],
  ];
  for (const [name, want] of cases) {
    const got = KStrip.shortName(name);
    assert.equal(got, want, String(name));
    assert.ok([...got].length <= 8);
  }
});
