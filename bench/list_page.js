// Shared by the page benchmarks of the competitor list: the page in Debian's chromium against
// the stub API, with a start list of `rows` rows loaded, and the median of a run's figures.
const path = require('node:path');
const root = path.join(__dirname, '..');
const { Stub } = require(path.join(root, 'tests', 'e2e', 'stub.js'));
const { launch, openPage, until } = require(path.join(root, 'tests', 'e2e', 'browser.js'));

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Resolves to { page, stub, close } once the sheet shows the list; the heartbeat is turned off
// so the benchmark drives every render itself.
async function openListPage(build, rows, photos) {
  const stub = await new Stub(path.join(build, 'web', 'index.html')).start();
  stub.setPhotos(photos);
  stub.lists.set('/gara.csv', { filename: 'gara.csv', columns: ['Pettorale', 'Nome', 'Squadra', 'Categoria'],
    rows: Array.from({ length: rows }, (_, i) => [String(i + 1), `Atleta ${i + 1}`, `Team ${i % 40}`, `M${i % 9}`]) });
  stub.route('/api/excel/load', new URLSearchParams(), { path: '/gara.csv' });
  const chrome = await launch();
  const { page } = await openPage(chrome.browser, stub.url);
  await until(page, n => document.getElementById('listName').textContent.endsWith(`(${n})`)
    && document.querySelector('#excelSheet tbody tr'), rows, 600000);
  stub.rule('/api/heartbeat', { reply: { ok: false } });
  return { page, stub, async close() { await chrome.close(); await stub.stop(); } };
}

module.exports = { root, median, openListPage };
