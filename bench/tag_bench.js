#!/usr/bin/env node
// Tagging with a long start list in Debian's chromium: a 1,500-row list and 60 shots, each run
// tags the selected shot from the active row (Enter's path: the tag request, then the state
// reload and its render) and times, in the page, from the call until the row's count badge is
// drawn, plus the script time of the sheet render that follows a changed tag count.
// Needs the assembled page and tests/e2e's node modules (`make test` installs them).
//   node bench/tag_bench.js [build-dir] [runs]
const path = require('node:path');
const { root, median, openListPage } = require('./list_page.js');

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 21);
const ROWS = 1500;

(async () => {
  const { page, close } = await openListPage(build, ROWS,
    Array.from({ length: 60 }, (_, i) => `DSC${String(i).padStart(4, '0')}.JPG`));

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
  await close();
})();
