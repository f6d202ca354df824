#!/usr/bin/env node
// A start list of the largest size the back end accepts (100,000 rows) in Debian's chromium:
// the script and layout time, in the page, of a state that brings the list (parsed, then
// rendered: what an import or a start with a saved list costs the page), of a state with the
// same list again (what every later state reload costs), of one step of the
// active row, of a tag from the active row (from the call until the row's count badge is drawn:
// request, state reload, render) and of the code match of one typed bib; and how many rows the
// sheet holds.
// Needs the assembled page and tests/e2e's node modules (`make test` installs them).
//   node bench/long_list_bench.js [build-dir] [runs] [load-runs] [rows]
const path = require('node:path');
const { root, median, openListPage } = require('./list_page.js');

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 11);
const loadRuns = Number(process.argv[4] || 3);
const ROWS = Number(process.argv[5] || 100000);

(async () => {
  const t0 = Date.now();
  const { page, close } = await openListPage(build, ROWS,
    Array.from({ length: 60 }, (_, i) => `DSC${String(i).padStart(4, '0')}.JPG`));
  console.log(`rows ${ROWS}, runs ${runs}, load runs ${loadRuns}`);
  console.log(`page open until the list is shown (stub included): ${Date.now() - t0} ms`);

  const results = await page.evaluate(async ({ runs, loadRuns, rows }) => {
    const sheet = document.getElementById('excelSheet');
    const settle = () => new Promise(r => setTimeout(r, 30));
    const out = { parse: [], load: [], same: [], step: [], tag: [], match: [], drawn: 0, bytes: 0 };
    const text = await (await fetch('/api/state')).text();
    out.bytes = text.length;
    for (let i = 0; i < loadRuns; i++) {
      const t1 = performance.now();
      const s = JSON.parse(text);
      const t2 = performance.now();
      // A list the sheet has not drawn yet.
      Competitors.signature = '';
      Competitors.inputs = null;
      renderState(s);
      sheet.offsetHeight;
      out.parse.push(t2 - t1);
      out.load.push(performance.now() - t2);
      await settle();
    }
    out.drawn = sheet.querySelectorAll('tbody tr').length;
    for (let i = 0; i < runs; i++) {
      const s = JSON.parse(text);
      const t1 = performance.now();
      renderState(s);
      sheet.offsetHeight;
      out.same.push(performance.now() - t1);
      await settle();
    }
    for (let i = 0; i < runs; i++) {
      const t1 = performance.now();
      stepExcelRow(1);
      sheet.offsetHeight;
      out.step.push(performance.now() - t1);
      await new Promise(r => setTimeout(r, 400));
    }
    const badge = i => {
      const tr = sheet.querySelector(`tbody tr[data-index="${i}"]`);
      return tr && tr.querySelector('.tag-count');
    };
    for (let i = 0; i < runs; i++) {
      const row = Math.floor(Number(Page.state.config.riga_excel_corrente));
      const t1 = performance.now();
      await applyListTag(true);
      while (!badge(row)) await new Promise(r => requestAnimationFrame(r));
      sheet.offsetHeight;
      out.tag.push(performance.now() - t1);
      await settle();
    }
    const input = document.getElementById('tagInput');
    for (let i = 0; i < runs; i++) {
      input.value = String(rows - i);
      const t1 = performance.now();
      updateCodeMatch();
      out.match.push(performance.now() - t1);
    }
    input.value = '';
    updateCodeMatch();
    return out;
  }, { runs, loadRuns, rows: ROWS });
  const line = (name, xs) => console.log(`${name} median ${median(xs).toFixed(1)} ms, worst ${Math.max(...xs).toFixed(1)} ms`);
  console.log(`state document: ${(results.bytes / 1048576).toFixed(1)} MiB; rows drawn in the sheet: ${results.drawn}`);
  line('state parsed:                          ', results.parse);
  line('state with a new list rendered:        ', results.load);
  line('state with the same list rendered:     ', results.same);
  line('step of the active row:                ', results.step);
  line('tag, from the call to the count shown: ', results.tag);
  line('code match of a typed bib (last rows): ', results.match);
  await close();
})();
