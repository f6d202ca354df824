const test = require('node:test');
const assert = require('node:assert/strict');
const KMarkQueue = require('../logic/marks.js');

function change(files, values, photos) {
  const before = new Map(files.map(f => [f, { ...photos.get(f) }]));
  for (const f of files) Object.assign(photos.get(f), values);
  return { files, values, before };
}

test('marks are posted one at a time in the order made', async () => {
  const posted = [];
  const finished = [];
  const releases = [];
  const q = new KMarkQueue(c => { posted.push(c.values); return new Promise(r => releases.push(r)); },
    (c, reply) => finished.push([c.values, reply.ok]));
  q.push({ files: ['a'], values: { rating: 1 }, before: new Map() });
  q.push({ files: ['a'], values: { rating: 2 }, before: new Map() });
  q.push({ files: ['a'], values: { color_label: 'red' }, before: new Map() });
  await Promise.resolve();
  assert.deepEqual(posted, [{ rating: 1 }], 'the second waits for the first');
  releases.shift()({ ok: true });
  await new Promise(r => setImmediate(r));
  assert.deepEqual(posted, [{ rating: 1 }, { rating: 2 }]);
  releases.shift()({ ok: false, error: 'no' });
  await new Promise(r => setImmediate(r));
  releases.shift()({ ok: true });
  await new Promise(r => setImmediate(r));
  assert.deepEqual(finished, [[{ rating: 1 }, true], [{ rating: 2 }, false], [{ color_label: 'red' }, true]]);
  assert.equal(q.pending.length, 0);
});

test('a post that throws counts as refused and the queue goes on', async () => {
  const finished = [];
  const q = new KMarkQueue(c => (c.values.rating === 1 ? Promise.reject(new Error('x')) : Promise.resolve({ ok: true })),
    (c, reply) => finished.push(reply.ok));
  q.push({ files: ['a'], values: { rating: 1 }, before: new Map() });
  q.push({ files: ['a'], values: { rating: 2 }, before: new Map() });
  await new Promise(r => setImmediate(r));
  assert.deepEqual(finished, [false, true]);
});

test('a refused mark puts back the old values unless something newer replaced them', () => {
  const photos = new Map([['a', { rating: 0, color_label: '' }], ['b', { rating: 4, color_label: 'red' }]]);
  const c1 = change(['a', 'b'], { rating: 3 }, photos);
  change(['b'], { rating: 5 }, photos);
  KMarkQueue.revert(c1, photos);
  assert.deepEqual(photos.get('a'), { rating: 0, color_label: '' });
  assert.deepEqual(photos.get('b'), { rating: 5, color_label: 'red' }, 'the newer mark stays');
});

test('marks not yet confirmed are laid over a fresh state', () => {
  const q = new KMarkQueue(() => new Promise(() => {}), () => {});
  q.push({ files: ['a'], values: { rating: 4 }, before: new Map() });
  q.push({ files: ['a', 'b'], values: { favorite: true }, before: new Map() });
  const fresh = new Map([['a', { rating: 0, favorite: false }], ['c', { rating: 1, favorite: false }]]);
  q.overlay(fresh);
  assert.deepEqual(fresh.get('a'), { rating: 4, favorite: true });
  assert.deepEqual(fresh.get('c'), { rating: 1, favorite: false });
});
