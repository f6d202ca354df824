#!/usr/bin/env node
// Competitor list sheet speed in Debian's chromium: a 3,000-row start list, the script time of
// one step of the active row (restyled in place, then scrolled) against a rebuild of the
// whole sheet (what every step would cost if the active row were part of the rebuild).
// Needs the assembled page and tests/e2e's node modules (`make test` installs them).
//   node bench/sheet_bench.js [build-dir] [runs]
const path = require('node:path');
const { root, median, openListPage } = require('./list_page.js');

const build = process.argv[2] || path.join(root, 'build');
const runs = Number(process.argv[3] || 21);
const ROWS = 3000;

(async () => {
  const { page, close } = await openListPage(build, ROWS, ['DSC0001.ARW']);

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
  await close();
})();
