#!/usr/bin/env node
// Page speed of the Catalogue view and the stage's analyses in Debian's chromium: a scan of
// 20,000 photos applied (first page of cards), a folded search over them, "show more", and the
// focus mask and histogram on a 1400-pixel stage preview. Time is measured in the page with
// performance.now around the page's own functions; the two analyses read their pixels
// asynchronously and are timed until their result is drawn. Needs the assembled page and
// tests/e2e's node modules (`make test` installs them).
//   node bench/catalog_page_bench.js [build-dir] [runs]
const path = require('node:path');
const root = path.join(__dirname, '..');
const { Stub, pngOf } = require(path.join(root, 'tests', 'e2e', 'stub.js'));
const { launch, openPage, until } = require(path.join(root, 'tests', 'e2e', 'browser.js'));

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 15);
const PHOTOS = 20000;
const SURNAMES = ['Rossi', 'Bianchi', 'Niccolò', 'D\'Amico', 'Müller', 'Ferrari', 'Esposito', 'Colombo'];

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const stub = await new Stub(path.join(build, 'web', 'index.html')).start();
  stub.setPhotos(['STAGE.JPG']);
  stub.newest = 'STAGE.JPG';
  // A 1400 x 933 stage preview with edges, texture and clipped areas.
  stub.images.set('STAGE.JPG', pngOf(1400, 933, (x, y) => {
    const v = ((x >> 5) + (y >> 5)) % 2 ? 200 : 60;
    const n = (x * 7919 + y * 104729) % 23;
    return x < 80 ? [255, 255, 255] : [v + n, v - n, (v + x) & 255];
  }));
  stub.setCatalog(stub.config.cartella_remote, Array.from({ length: PHOTOS }, (_, i) => ({
    rel_path: `Gara${i % 20}/DSC${String(i).padStart(5, '0')}.JPG`,
    subject: `${SURNAMES[i % SURNAMES.length]} ${i % 900}`,
    mod_unix: 1700000000 + i, rating: i % 6, favorite: i % 13 === 0, color_label: i % 7 === 0 ? 'red' : '',
  })));
  const chrome = await launch();
  const { page } = await openPage(chrome.browser, stub.url);
  await until(page, () => {
    const i = document.getElementById('stageImg');
    return i.dataset.kind === 'preview' && i.complete && i.naturalWidth > 0;
  }, null, 60000);
  stub.rule('/api/heartbeat', { reply: { ok: false } });

  const results = await page.evaluate(async ({ runs }) => {
    const time = fn => { const t0 = performance.now(); fn(); return performance.now() - t0; };
    const timeAsync = async fn => { const t0 = performance.now(); await fn(); return performance.now() - t0; };
    const pause = () => new Promise(r => setTimeout(r, 30));
    const out = { hist: [], mask: [], first: [], search: [], more: [], histRead: [], maskRead: [] };
    Tether.tools.peaking = true;
    Tether.tools.blinkies = true;
    getRawStageImage();
    await new Promise(r => setTimeout(r, 1500));
    for (let i = 0; i < runs; i++) {
      out.hist.push(await timeAsync(() => computeHistogramAndBlinkies()));
      out.mask.push(await timeAsync(() => renderFocusPeaking()));
      await pause();
    }
    // The same on an engine without frame copies: a fresh getImageData per run.
    Inspect.frameCopy = Promise.resolve(false);
    for (let i = 0; i < runs; i++) {
      out.histRead.push(await timeAsync(() => computeHistogramAndBlinkies()));
      out.maskRead.push(await timeAsync(() => renderFocusPeaking()));
      await pause();
    }
    Inspect.frameCopy = null;
    switchMode('viewer');
    const reply = await api('/api/viewer/scan', { folder: '' });
    for (let i = 0; i < runs; i++) {
      $('vSearch').value = '';
      const res = { ...reply.result, items: reply.result.items.map(x => ({ ...x })) };
      out.first.push(time(() => applyCatalogResult(res, true)));
      await pause();
      $('vSearch').value = 'rossi 12';
      out.search.push(time(() => renderViewerGrid()));
      $('vSearch').value = '';
      renderViewerGrid();
      await pause();
      out.more.push(time(() => showMoreCards()));
      await pause();
    }
    return out;
  }, { runs });

  const line = (label, xs, target) => console.log(`${label.padEnd(48)} median ${median(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms${target ? ` (target < ${target} ms)` : ''}`);
  console.log(`catalogue page bench: ${PHOTOS} photos, ${runs} runs, chromium headless`);
  line('scan applied, first page of 300 cards', results.first, 100);
  line('"show more" (next 300 cards)', results.more, 100);
  line('folded search of two words over all items', results.search);
  line('focus mask on a 1400 x 933 preview', results.mask, 50);
  line('histogram and warning (640-pixel copy)', results.hist, 10);
  line('focus mask, pixels by getImageData', results.maskRead);
  line('histogram and warning, pixels by getImageData', results.histRead);
  await chrome.close();
  await stub.stop();
})().catch(e => { console.error(e); process.exit(1); });
