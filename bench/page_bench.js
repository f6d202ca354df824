#!/usr/bin/env node
// Page speed in Debian's chromium: a 20,000-photo session re-rendered after a state change,
// and a new shot arriving in it. Script time is taken with performance.measure around the
// page's own renderState (and, for the whole cycle, around refreshState: fetch, JSON parse,
// render). Needs the assembled page and tests/e2e's node modules (`make test` installs them).
//   node bench/page_bench.js [build-dir] [runs]
const path = require('node:path');
const root = path.join(__dirname, '..');
const { Stub } = require(path.join(root, 'tests', 'e2e', 'stub.js'));
const { launch, openPage, until } = require(path.join(root, 'tests', 'e2e', 'browser.js'));

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 15);
const PHOTOS = 20000;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const stub = await new Stub(path.join(build, 'web', 'index.html')).start();
  stub.setPhotos(Array.from({ length: PHOTOS }, (_, i) => `Gara/DSC${String(PHOTOS - i).padStart(5, '0')}.ARW`));
  stub.newest = stub.photos[0].rel_path;
  const chrome = await launch();
  const { page } = await openPage(chrome.browser, stub.url);
  await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 2500, null, 60000);
  // The heartbeat would reload on its own; the bench drives every render itself.
  stub.rule('/api/heartbeat', { reply: { ok: false } });

  const results = await page.evaluate(async ({ runs }) => {
    const clone = s => ({ ...s, photos: s.photos.map(p => ({ ...p })) });
    const time = (name, fn) => {
      performance.mark(name + ':a');
      fn();
      performance.mark(name + ':b');
      return performance.measure(name, name + ':a', name + ':b').duration;
    };
    const out = { change: [], shot: [], cycle: [] };
    for (let i = 0; i < runs; i++) {
      // A state change: one photo's mark and the version moved; the whole state is rendered.
      const changed = clone(Page.state);
      changed.state_version++;
      changed.photos[i * 7].rating = (changed.photos[i * 7].rating + 1) % 6;
      out.change.push(time('change', () => renderState(changed)));
      // A new shot at the head of the list, which auto-follow puts on the stage.
      const shot = clone(Page.state);
      shot.state_version++;
      const rel = `Gara/NEW${String(i).padStart(5, '0')}.ARW`;
      shot.photos.unshift({ ...shot.photos[0], rel_path: rel, name: rel.slice(5), rating: 0, tag: '' });
      shot.newest_file = rel;
      out.shot.push(time('shot', () => renderState(shot)));
      await new Promise(r => setTimeout(r, 30));
    }
    for (let i = 0; i < Math.min(runs, 8); i++) {
      performance.mark('cycle:a');
      await refreshState();
      performance.mark('cycle:b');
      out.cycle.push(performance.measure('cycle', 'cycle:a', 'cycle:b').duration);
    }
    return out;
  }, { runs });

  console.log(`page bench: ${PHOTOS} photos, ${runs} runs, chromium headless`);
  console.log(`state change re-render (renderState):        median ${median(results.change).toFixed(1)} ms, max ${Math.max(...results.change).toFixed(1)} ms (target < 100 ms)`);
  console.log(`new shot arriving (renderState):             median ${median(results.shot).toFixed(1)} ms, max ${Math.max(...results.shot).toFixed(1)} ms (target < 16 ms)`);
  console.log(`whole cycle (fetch + parse + render, stub):  median ${median(results.cycle).toFixed(1)} ms`);
  await chrome.close();
  await stub.stop();
})().catch(e => { console.error(e); process.exit(1); });
