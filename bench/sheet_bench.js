#!/usr/bin/env node
// Competitor list sheet speed in Debian's chromium: a 3,000-row start list, the script time of
// one step of the active row (restyled in place, then scrolled) against a rebuild of the
// whole sheet (what every step would cost if the active row were part of the rebuild).
// Needs the assembled page and tests/e2e's node modules (`make test` installs them).
//   node bench/sheet_bench.js [build-dir] [runs]
const path = require('node:path');
const root = path.join(__dirname, '..');
const { Stub } = require(path.join(root, 'tests', 'e2e', 'stub.js'));
const { launch, openPage, until } = require(path.join(root, 'tests', 'e2e', 'browser.js'));

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 21);
const ROWS = 3000;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const stub = await new Stub(path.join(build, 'web', 'index.html')).start();
  stub.setPhotos(['DSC0001.ARW']);
  stub.lists.set('/gara.csv', { filename: 'gara.csv', columns: ['Pettorale', 'Nome', 'Squadra', 'Categoria'],
    rows: Array.from({ length: ROWS }, (_, i) => [String(i + 1), `Atleta ${i + 1}`, `Team ${i % 40}`, `M${i % 9}`]) });
  stub.route('/api/excel/load', new URLSearchParams(), { path: '/gara.csv' });
  const chrome = await launch();
  const { page } = await openPage(chrome.browser, stub.url);
  await until(page, n => document.querySelectorAll('#excelSheet tbody tr').length === n, ROWS, 60000);
  // The heartbeat would reload on its own; the bench drives every render itself.
  stub.rule('/api/heartbeat', { reply: { ok: false } });

  const results = await page.evaluate(async ({ runs }) => {
    const time = (name, fn) => {
      performance.mark(name + ':a');
      fn();
      document.getElementById('excelSheet').offsetHeight; // layout included
      performance.mark(name + ':b');
      return performance.measure(name, name + ':a', name + ':b').duration;
    };
    const out = { step: [], rebuild: [] };
    for (let i = 0; i < runs; i++) {
      out.step.push(time('step', () => stepExcelRow(1)));
      await new Promise(r => setTimeout(r, 30));
      out.rebuild.push(time('rebuild', () => { Competitors.signature = ''; Competitors.inputs = null; renderExcelSheet(); }));
      await new Promise(r => setTimeout(r, 30));
    }
    return out;
  }, { runs });
  console.log(`rows ${ROWS}, runs ${runs}`);
  console.log(`step of the active row: median ${median(results.step).toFixed(1)} ms`);
  console.log(`rebuild of the sheet:   median ${median(results.rebuild).toFixed(1)} ms`);
  await chrome.close();
  await stub.stop();
})();
