const test = require('node:test');
const assert = require('node:assert/strict');
const { KHeartbeat, KStateCycle } = require('../logic/heartbeat.js');

const held = (v, jobs = {}) => ({ ok: true, state_version: v, job_provini: { running: false }, job_2000: { running: false }, ...jobs });

test('what a heartbeat reply means', () => {
  const running = { running: true };
  const stopped = { running: false, message: 'Fatto' };
  const cases = [
    ['no reply', held(3), 1, null, 2, { action: 'ignore' }],
    ['not ok', held(3), 1, { ok: false, state_version: 9 }, 2, { action: 'ignore' }],
    ['nothing held yet', null, 0, { ok: true, state_version: 1 }, 1, { action: 'reload' }],
    ['version moved', held(3), 1, { ok: true, state_version: 4 }, 2, { action: 'reload' }],
    ['back end restarted, counting from 1', held(57), 1, { ok: true, state_version: 1 }, 2, { action: 'reload' }],
    ['sent before the shown state', held(4), 5, { ok: true, state_version: 3 }, 4, { action: 'ignore' }],
    ['same version', held(3), 1, { ok: true, state_version: 3 }, 2, { action: 'merge', reloadAfter: false }],
    ['proofs job ended', held(3, { job_provini: running }), 1,
      { ok: true, state_version: 3, job_provini: stopped }, 2, { action: 'merge', reloadAfter: true }],
    ['2000 job ended', held(3, { job_2000: running }), 1,
      { ok: true, state_version: 3, job_2000: stopped }, 2, { action: 'merge', reloadAfter: true }],
    ['job still running', held(3, { job_provini: running }), 1,
      { ok: true, state_version: 3, job_provini: running }, 2, { action: 'merge', reloadAfter: false }],
    ['job missing from the reply', held(3, { job_provini: running }), 1,
      { ok: true, state_version: 3 }, 2, { action: 'merge', reloadAfter: false }],
  ];
  for (const [name, h, hs, reply, rs, want] of cases) {
    assert.deepEqual(KHeartbeat.decide(h, hs, reply, rs), want, name);
  }
});

test('a merge takes only the fast-changing members', () => {
  const h = { ok: true, state_version: 3, photos: [1], kpi: { totale_foto: 1 }, config: { a: 1 } };
  KHeartbeat.merge(h, { ok: true, state_version: 3, kpi: { totale_foto: 2 }, sony_status: { connected: true }, photos: [], newest_file: 'x' });
  assert.deepEqual(h, { ok: true, state_version: 3, photos: [1], kpi: { totale_foto: 2 }, config: { a: 1 }, sony_status: { connected: true } });
});

test('a merge keeps the members the page holds newer values of', () => {
  const pushed = { downloading: true, download_percent: 60 };
  const h = { ok: true, state_version: 3, sony_status: pushed, kpi: { totale_foto: 1 } };
  KHeartbeat.merge(h, { ok: true, state_version: 3, sony_status: { downloading: false }, kpi: { totale_foto: 2 } }, ['sony_status']);
  assert.equal(h.sony_status, pushed);
  assert.deepEqual(h.kpi, { totale_foto: 2 });
});

// A back end whose replies the test releases one by one.
function manualBackend() {
  const waiting = [];
  return {
    waiting,
    fetch: () => new Promise(resolve => waiting.push(resolve)),
    async answer(reply) {
      const resolve = waiting.shift();
      assert.ok(resolve, 'a request is waiting');
      resolve(reply);
      for (let i = 0; i < 5; i++) await Promise.resolve();
    },
  };
}

test('one full load at a time, and one more for any request made meanwhile', async () => {
  const be = manualBackend();
  const rendered = [];
  const cycle = new KStateCycle(be.fetch, r => rendered.push(r.state_version));
  const done = cycle.request();
  cycle.request();
  cycle.request();
  cycle.request();
  assert.equal(be.waiting.length, 1);
  await be.answer({ ok: true, state_version: 1 });
  assert.equal(be.waiting.length, 1, 'one more load, not three');
  await be.answer({ ok: true, state_version: 2 });
  await done;
  assert.equal(be.waiting.length, 0);
  assert.deepEqual(rendered, [1, 2]);
  assert.equal(cycle.loads, 2);
});

test('a heartbeat during a load asks again only when the load missed its version', async () => {
  const be = manualBackend();
  const rendered = [];
  const cycle = new KStateCycle(be.fetch, r => rendered.push(r.state_version));
  cycle.request(5);
  cycle.request(5);
  await be.answer({ ok: true, state_version: 5 });
  assert.equal(be.waiting.length, 0, 'the load brought version 5');

  cycle.request(6);
  cycle.request(7);
  await be.answer({ ok: true, state_version: 6 });
  assert.equal(be.waiting.length, 1, 'version 7 was seen during the load');
  await be.answer({ ok: true, state_version: 7 });
  assert.deepEqual(rendered, [5, 6, 7]);
});

test('a failed load leaves the shown state and the cycle usable', async () => {
  const be = manualBackend();
  const rendered = [];
  const cycle = new KStateCycle(be.fetch, r => rendered.push(r.state_version));
  cycle.request();
  await be.answer({ ok: false, error: 'down' });
  assert.deepEqual(rendered, []);
  assert.equal(cycle.inFlight, null);
  cycle.request();
  await be.answer({ ok: true, state_version: 1 });
  assert.deepEqual(rendered, [1]);

  const throwing = new KStateCycle(() => Promise.reject(new Error('x')), () => assert.fail('no render'));
  await throwing.request();
  assert.equal(throwing.inFlight, null);
});
