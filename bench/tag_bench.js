#!/usr/bin/env node
// Tagging with a long start list in Debian's chromium: a 1,500-row list and 60 shots, each run
// tags the selected shot from the active row (Enter's path: the tag request, then the state
// reload and its render) and times, in the page, from the call until the row's count badge is
// drawn, plus the script time of the sheet render that follows a changed tag count.
// Needs the assembled page and tests/e2e's node modules (`make test` installs them).
//   node bench/tag_bench.js [build-dir] [runs]
const path = require('node:path');
const root = path.join(__dirname, '..');
const { Stub } = require(path.join(root, 'tests', 'e2e', 'stub.js'));
const { launch, openPage, until } = require(path.join(root, 'tests', 'e2e', 'browser.js'));

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 21);
const ROWS = 1500;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const stub = await new Stub(path.join(build, 'web', 'index.html')).start();
  stub.setPhotos(Array.from({ length: 60 }, (_, i) => `DSC${String(i).padStart(4, '0')}.JPG`));
  stub.lists.set('/gara.csv', { filename: 'gara.csv', columns: ['Pettorale', 'Nome', 'Squadra', 'Categoria'],
    rows: Array.from({ length: ROWS }, (_, i) => [String(i + 1), `Atleta ${i + 1}`, `Team ${i % 40}`, `M${i % 9}`]) });
  stub.route('/api/excel/load', new URLSearchParams(), { path: '/gara.csv' });
  const chrome = await launch();
  const { page } = await openPage(chrome.browser, stub.url);
  await until(page, n => document.querySelectorAll('#excelSheet tbody tr').length === n, ROWS, 60000);
  stub.rule('/api/heartbeat', { reply: { ok: false } });

  const results = await page.evaluate(async ({ runs }) => {
    const out = { tag: [], render: [] };
    const badge = i => {
      const tr = document.querySelector(`#excelSheet tbody tr[data-index="${i}"]`);
      return tr && tr.querySelector('.tag-count');
    };
    for (let i = 0; i < runs; i++) {
      const row = Math.floor(Number(Page.state.config.riga_excel_corrente));
      const t0 = performance.now();
      await applyListTag(true);
      while (!badge(row)) await new Promise(r => requestAnimationFrame(r));
      document.getElementById('excelSheet').offsetHeight;
      out.tag.push(performance.now() - t0);
      // The render alone, with tag counts that changed since the last one.
      const label = Page.state.excel.rows[(row + 700) % Page.state.excel.rows.length].label;
      const counts = { ...Page.state.tag_counts, [label]: (Page.state.tag_counts[label] || 0) + 1 };
      Page.state.tag_counts = counts;
      const t1 = performance.now();
      renderExcelSheet();
      document.getElementById('excelSheet').offsetHeight;
      out.render.push(performance.now() - t1);
      await new Promise(r => setTimeout(r, 30));
    }
    return out;
  }, { runs });
  console.log(`rows ${ROWS}, runs ${runs}`);
  console.log(`tag, from the call to the count shown: median ${median(results.tag).toFixed(1)} ms, worst ${Math.max(...results.tag).toFixed(1)} ms`);
  console.log(`sheet render after a count change:     median ${median(results.render).toFixed(1)} ms, worst ${Math.max(...results.render).toFixed(1)} ms`);
  await chrome.close();
  await stub.stop();
})();
