const test = require('node:test');
const assert = require('node:assert/strict');
const K = require('../logic/catalog.js');

const item = (rel, extra = {}) => ({
  rel_path: rel, file_name: rel.split('/').pop(), photo_num: (rel.match(/(\d+)\.\w+$/) || ['', ''])[1],
  category: 'Generale', subject: '', mod_unix: 0, favorite: false, rating: 0, color_label: '', rejected: false, ...extra,
});

test('folding drops case, accents, apostrophes and outer blanks', () => {
  const cases = [
    ['Niccolò', 'niccolo'],
    ['  D\'Alessandro ', 'dalessandro'],
    ['D’AMICO', 'damico'],
    ['Pe`rez', 'perez'],
    ['ÉCOLE Ñandú', 'ecole nandu'],
    ['Straße', 'straße'],
    [null, ''],
  ];
  for (const [input, want] of cases) assert.equal(K.fold(input), want, String(input));
  assert.deepEqual(K.searchWords('  rossì   123 '), ['rossi', '123']);
  assert.deepEqual(K.searchWords('   '), []);
});

test('a surname and a number find the item in either order, with or without accents', () => {
  const items = [
    item('Gara/DSC0123.JPG', { subject: 'Niccolò ROSSI', category: 'Gara' }),
    item('Gara/DSC0124.JPG', { subject: 'Rossi Mario', category: 'Gara' }),
    item('Arrivo/IMG_5123.JPG', { subject: 'Bianchi', category: 'Arrivo' }),
  ];
  const folded = new Map(items.map(i => [i, K.searchText(i)]));
  const run = (text, extra = {}) => K.filter(items, { words: K.searchWords(text), ...extra }, i => folded.get(i)).map(i => i.rel_path);
  assert.deepEqual(run('rossi 0123'), ['Gara/DSC0123.JPG']);
  assert.deepEqual(run('0123 ROSSÍ'), ['Gara/DSC0123.JPG']);
  assert.deepEqual(run('niccolo'), ['Gara/DSC0123.JPG']);
  assert.deepEqual(run('123'), ['Gara/DSC0123.JPG', 'Arrivo/IMG_5123.JPG']);
  assert.deepEqual(run('arrivo'), ['Arrivo/IMG_5123.JPG']);
  assert.deepEqual(run('rossi verdi'), []);
  assert.deepEqual(run(''), items.map(i => i.rel_path));
});

test('filters combine: picks, rejected, rating, colour, category', () => {
  const items = [
    item('a.jpg', { favorite: true, rating: 5, color_label: 'red', category: 'A' }),
    item('b.jpg', { favorite: true, rejected: true, rating: 2, category: 'B' }),
    item('c.jpg', { rating: 3, color_label: 'blue', category: 'A' }),
    item('d.jpg', { rejected: true, category: 'A' }),
  ];
  const cases = [
    ['nothing', {}, ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg']],
    ['picks only', { picksOnly: true }, ['a.jpg', 'b.jpg']],
    ['hide rejected', { hideRejected: true }, ['a.jpg', 'c.jpg']],
    ['picks without rejected', { picksOnly: true, hideRejected: true }, ['a.jpg']],
    ['at least 3 stars', { minRating: 3 }, ['a.jpg', 'c.jpg']],
    ['exactly 5', { minRating: 5 }, ['a.jpg']],
    ['blue', { color: 'blue' }, ['c.jpg']],
    ['category A', { category: 'A' }, ['a.jpg', 'c.jpg', 'd.jpg']],
    ['category A, 3 stars, red', { category: 'A', minRating: 3, color: 'red' }, ['a.jpg']],
  ];
  for (const [name, f, want] of cases) {
    assert.deepEqual(K.filter(items, { words: [], ...f }, () => '').map(i => i.rel_path), want, name);
  }
});

test('sorting: marked items first in both directions, ties by natural name in the same direction', () => {
  const coll = K.collator();
  const items = [
    item('IMG_10.jpg', { rating: 1, mod_unix: 30, subject: 'zeta', color_label: 'blue' }),
    item('IMG_2.jpg', { rating: 0, mod_unix: 10, subject: '', color_label: '' }),
    item('img_1.jpg', { rating: 5, mod_unix: 20, subject: 'Alfa', color_label: 'RED' }),
    item('IMG_9.jpg', { rating: 0, mod_unix: 20, subject: '  ', color_label: 'purple' }),
    item('IMG_3.jpg', { rating: 5, subject: 'alfa', color_label: 'yellow' }),
  ];
  const order = (key, desc) => K.sort(items.slice(), key, desc, coll).map(i => i.rel_path);
  const cases = [
    ['name', false, ['img_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_9.jpg', 'IMG_10.jpg']],
    ['name', true, ['IMG_10.jpg', 'IMG_9.jpg', 'IMG_3.jpg', 'IMG_2.jpg', 'img_1.jpg']],
    ['date', false, ['IMG_3.jpg', 'IMG_2.jpg', 'img_1.jpg', 'IMG_9.jpg', 'IMG_10.jpg']],
    ['date', true, ['IMG_10.jpg', 'IMG_9.jpg', 'img_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg']],
    // 5 stars first, then 1 star, then the unrated by name descending.
    ['rating', true, ['IMG_3.jpg', 'img_1.jpg', 'IMG_10.jpg', 'IMG_9.jpg', 'IMG_2.jpg']],
    ['rating', false, ['IMG_10.jpg', 'img_1.jpg', 'IMG_3.jpg', 'IMG_2.jpg', 'IMG_9.jpg']],
    ['tag', false, ['img_1.jpg', 'IMG_3.jpg', 'IMG_10.jpg', 'IMG_2.jpg', 'IMG_9.jpg']],
    ['tag', true, ['IMG_10.jpg', 'IMG_3.jpg', 'img_1.jpg', 'IMG_9.jpg', 'IMG_2.jpg']],
    ['color', false, ['img_1.jpg', 'IMG_3.jpg', 'IMG_10.jpg', 'IMG_2.jpg', 'IMG_9.jpg']],
    ['color', true, ['IMG_10.jpg', 'IMG_3.jpg', 'img_1.jpg', 'IMG_9.jpg', 'IMG_2.jpg']],
  ];
  const ranks = new Map(K.sort(items.slice(), 'name', false, coll).map((it, i) => [it, i]));
  for (const [key, desc, want] of cases) {
    assert.deepEqual(order(key, desc), want, key + (desc ? ' desc' : ''));
    assert.deepEqual(K.sort(items.slice(), key, desc, coll, i => ranks.get(i)).map(i => i.rel_path), want, key + ' by name ranks');
  }
  assert.equal(K.colorRank('Green'), 3);
  assert.equal(K.colorRank('orange'), 99);
  assert.equal(K.sortKey('size'), 'name');
  assert.equal(K.sortKey('rating'), 'rating');
});

// A deterministic shuffle, so a failure repeats.
function shuffled(list, seed) {
  const out = list.slice();
  let h = seed;
  for (let i = out.length - 1; i > 0; i--) {
    h = (h * 1103515245 + 12345) >>> 0;
    const j = h % (i + 1);
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

test('name order: the collator\'s order whatever the presort guessed, equal names in scan order', () => {
  const coll = K.collator();
  const names = [
    'img_1.jpg', 'IMG_1.JPG', 'IMG_10.jpg', 'IMG_9.jpg', 'img_010.jpg', 'IMG_0009.jpg', 'a_b.jpg', 'a.b.jpg',
    'a-b.jpg', 'ab.jpg', 'a b.jpg', 'Città/x.jpg', 'citta/x.jpg', 'Citta/y.jpg', 'Niccolò 2.jpg', 'Nicco 10.jpg',
    'Straße.jpg', 'strasse.jpg', 'x/99999999999999999999999.jpg', 'x/100000000000000000000000.jpg', 'x/1.jpg',
    'Gara2/DSC00001.JPG', 'Gara10/DSC00001.JPG', 'Gara1/DSC00002.JPG', 'gara1/dsc2.jpg', 'Z.jpg', '_z.jpg', '0.jpg',
  ];
  const base = names.map(n => item(n));
  base.push({ rel_path: '', file_name: 'b.jpg' }, { rel_path: '', file_name: 'B.JPG' });
  // A stable sort with the collator alone is the order wanted.
  const reference = list => list.slice().sort((a, b) => coll.compare(a.rel_path || a.file_name, b.rel_path || b.file_name));
  for (const seed of [1, 7, 42, 2024]) {
    const items = shuffled(base, seed);
    assert.deepEqual(K.nameOrder(items, coll), reference(items), 'seed ' + seed);
  }
  assert.deepEqual(K.nameOrder([], coll), []);
});

test('sorting a name-ordered list by a key gives the full sort, ties included', () => {
  const coll = K.collator();
  const items = [];
  for (let i = 0; i < 60; i++) {
    items.push(item(`F${i % 4}/IMG_${(i * 37) % 50}${i % 9 === 0 ? 'b' : ''}.jpg`, {
      rating: i % 7 === 0 ? 0 : i % 4, mod_unix: 100 + (i % 5), subject: ['', 'rossi', 'Rossi', 'Bianchi', ' '][i % 5],
      color_label: ['', 'red', 'BLUE', 'green', 'pink'][i % 5],
    }));
  }
  const named = K.nameOrder(shuffled(items, 5), coll);
  const ranks = new Map(named.map((it, i) => [it, i]));
  for (const key of ['name', 'date', 'tag', 'rating', 'color']) {
    for (const desc of [false, true]) {
      const want = K.sort(items.slice(), key, desc, coll, it => ranks.get(it)).map(i => i.rel_path);
      assert.deepEqual(K.sortNamed(named.slice(), key, desc, coll).map(i => i.rel_path), want, key + (desc ? ' desc' : ''));
    }
  }
});

test('thumbnail size is clamped to 150..420, 230 when not a number', () => {
  const cases = [[100, 150], [999, 420], ['300', 300], ['abc', 230], [undefined, 230], ['', 230], [255, 255], [150.4, 150]];
  for (const [v, want] of cases) assert.equal(K.clampThumb(v), want, String(v));
});

test('selection over the filtered list: click, Ctrl, Shift ranges, select all, targets', () => {
  const list = ['a', 'b', 'c', 'd', 'e'].map(r => item(r));
  const sel = { focus: -1, anchor: -1, selected: new Set() };
  K.click(sel, list, 1);
  assert.deepEqual([...sel.selected], ['b']);
  assert.equal(sel.anchor, 1);
  K.click(sel, list, 3, { shift: true });
  assert.deepEqual([...sel.selected].sort(), ['b', 'c', 'd']);
  assert.equal(sel.focus, 3);
  K.click(sel, list, 0, { mod: true });
  assert.deepEqual([...sel.selected].sort(), ['a', 'b', 'c', 'd']);
  K.click(sel, list, 2, { mod: true });
  assert.deepEqual(K.targets(sel, list, 'c'), ['a', 'b', 'd']);
  // Shift without a valid anchor starts at the focus; with Ctrl it adds to the set.
  Object.assign(sel, { anchor: -1, focus: 4, selected: new Set(['a']) });
  K.click(sel, list, 3, { shift: true, mod: true });
  assert.deepEqual([...sel.selected].sort(), ['a', 'd', 'e']);
  assert.equal(sel.anchor, 4);
  K.clearSelection(sel);
  assert.equal(sel.anchor, -1);
  assert.deepEqual(K.targets(sel, list, 'd'), ['d'], 'the focused item alone');
  assert.deepEqual(K.targets(sel, list, 'zz'), [], 'nothing when the focus left the list');
  K.selectAll(sel, list);
  assert.equal(sel.selected.size, 5);
  assert.equal(sel.anchor, 0);
  assert.equal(sel.focus, 3, 'a valid focus stays');
  K.toggleCheck(sel, list, 2);
  assert.ok(!sel.selected.has('c'));
  assert.equal(sel.focus, 2);
  assert.equal(K.stepTarget({ focus: 4 }, list, 5), 4);
  assert.equal(K.stepTarget({ focus: -1 }, list, -1), 0);
  assert.equal(K.stepTarget({ focus: 1 }, list, 3), 4);
});

test('export-selected criteria: initial ticks and matches', () => {
  const many = Array.from({ length: 100 }, (_, n) => item('p' + n + '.jpg'));
  many[10].favorite = true;
  many[70].favorite = true;
  many[20].rating = 4;
  const picksOnly = { picksOnly: true, minRating: 0, color: '' };
  let c = K.initialCriteria(many, picksOnly);
  assert.deepEqual(c, { fav: true, stars: false, minStars: 1, col: false, color: 'any', exclRej: true });
  assert.deepEqual(K.matching(many, c), ['p10.jpg', 'p70.jpg']);
  many[70].rejected = true;
  assert.deepEqual(K.matching(many, c), ['p10.jpg']);
  assert.deepEqual(K.matching(many, { ...c, exclRej: false }), ['p10.jpg', 'p70.jpg']);

  const grid = (f, items) => K.initialCriteria(items, { picksOnly: false, minRating: 0, color: '', ...f });
  const rated = [item('a', { rating: 2 }), item('b', { color_label: 'red' }), item('c', { favorite: true, rejected: true })];
  const cases = [
    ['filter 3 stars and blue', grid({ minRating: 3, color: 'blue' }, rated), { fav: false, stars: true, minStars: 3, col: true, color: 'blue' }],
    ['rated, rejected favourite ignored', grid({}, rated), { fav: false, stars: true, minStars: 1, col: false, color: 'any' }],
    ['only labels', grid({}, [item('b', { color_label: 'red' })]), { fav: false, stars: false, minStars: 1, col: true, color: 'any' }],
    ['nothing marked', grid({}, [item('x')]), { fav: true, stars: false, minStars: 1, col: false, color: 'any' }],
    ['a favourite wins', grid({}, [item('x', { favorite: true }), item('y', { rating: 5 })]), { fav: true, stars: false, minStars: 1, col: false, color: 'any' }],
  ];
  for (const [name, got, want] of cases) assert.deepEqual(got, { ...want, exclRej: true }, name);

  const items = [item('a', { rating: 2 }), item('b', { rating: 4, color_label: 'red' }), item('c', { color_label: 'blue' }), item('d', { favorite: true })];
  const match = crit => K.matching(items, { fav: false, stars: false, minStars: 1, col: false, color: 'any', exclRej: true, ...crit });
  assert.deepEqual(match({}), [], 'no criterion, no match');
  assert.deepEqual(match({ stars: true, minStars: 3 }), ['b']);
  assert.deepEqual(match({ stars: true, minStars: 0 }), ['a', 'b'], 'an unset minimum is 1');
  assert.deepEqual(match({ col: true }), ['b', 'c']);
  assert.deepEqual(match({ col: true, color: 'blue' }), ['c']);
  assert.deepEqual(match({ fav: true, col: true, color: 'blue' }), ['c', 'd'], 'any ticked criterion, in scan order');
  assert.equal(K.lastPathElement('/srv/gara/Selezionate/'), 'Selezionate');
  assert.equal(K.lastPathElement(''), '');
});

test('name order follows the page\'s language, ignoring case, whatever the process locale', () => {
  for (const lang of ['it', 'en', undefined]) {
    const coll = K.collator(lang);
    assert.equal(coll.resolvedOptions().locale, lang === 'en' ? 'en' : 'it', String(lang));
    const names = ['b.jpg', 'Zeta.jpg', 'a10.jpg', 'A2.jpg', 'élan.jpg'];
    assert.deepEqual(names.slice().sort((x, y) => coll.compare(x, y)), ['A2.jpg', 'a10.jpg', 'b.jpg', 'élan.jpg', 'Zeta.jpg']);
  }
});
