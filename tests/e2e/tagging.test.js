// Journeys of tagging: the competitor list sheet, its columns and rows, the tag field.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launch, until, screenshot } = require('./browser.js');
const { openSession, text, toastText, toastIs, stubUntil } = require('./session.js');

let chrome;
before(async () => { chrome = await launch(); });
after(async () => { await chrome.close(); });

const LIST = '/srv/gara/iscritti.xlsx';
const NAMES = ['Rossi', 'Bianchi', 'Verdi', 'Neri', 'Gallo', 'Costa', 'Fontana', 'Conti', 'Ricci', 'Marino', 'Greco', 'Bruno'];

// The list of the race: bib, name, an unnamed team column, an empty fourth column.
function raceList(stub) {
  stub.lists.set(LIST, {
    filename: 'iscritti.xlsx',
    columns: ['Pettorale', 'Nome', 'Col 3', 'Col 4'],
    rows: NAMES.map((name, i) => [String(i + 1), name, i % 2 ? 'Team Nord' : 'Team Sud', '']),
  });
}

// A session whose list is already loaded.
async function withList(photos) {
  const s = await openSession(chrome.browser, photos, stub => {
    raceList(stub);
    stub.route('/api/excel/load', new URLSearchParams(), { path: LIST });
  });
  await until(s.page, () => document.querySelectorAll('#excelSheet tbody tr').length === 12);
  return s;
}

const activeRowText = page => page.$eval('#excelSheet tbody tr.active', tr => tr.firstChild.textContent);

// A full state that the back end sends meanwhile leaves the active row `row` on screen.
async function assertRowKeptThroughAState({ page, stub }, row) {
  const loads = stub.count('/api/state');
  stub.bump();
  await stubUntil(page, () => stub.count('/api/state') > loads);
  await page.waitForTimeout(150);
  assert.equal(await activeRowText(page), row);
}

describe('tagging', { timeout: 600000 }, () => {
  test('a list is imported, shown as a sheet, and its tag columns are chosen', async () => {
    const s = await openSession(chrome.browser, undefined, raceList);
    const { page, stub } = s;
    assert.equal(await text(page, '#listName'), 'Nessuna lista caricata');
    assert.ok(await page.$eval('#excelColSelect', n => n.disabled));
    assert.ok(await page.$eval('#clearListBtn', n => n.disabled));
    assert.ok(await page.$eval('#excelSheet', n => n.classList.contains('hidden')));

    stub.dialogReply = { ok: true, path: LIST, canceled: false };
    await page.click('#importListBtn');
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length === 12);
    assert.deepEqual(stub.posts('/api/dialog'), [{ kind: 'file', title: 'CSV / Excel' }]);
    // The next import opens where the list is (and is dismissed here).
    stub.dialogReply = { ok: true, path: '', canceled: true };
    await page.click('#importListBtn');
    await stubUntil(page, () => stub.posts('/api/dialog').length === 2);
    assert.deepEqual(stub.posts('/api/dialog')[1], { kind: 'file', title: 'CSV / Excel', initialdir: '/srv/gara' });
    assert.deepEqual(stub.posts('/api/excel/load'), [{ path: LIST }]);
    assert.equal(await text(page, '#listName'), 'iscritti.xlsx (12)');
    assert.equal(await text(page, '#sheetRowOf'), 'Riga 1 di 12');
    assert.equal(await activeRowText(page), '1');
    // The empty fourth column is not shown; auto picks the first three.
    // A header says its name, or its letter; the tooltip has both.
    assert.deepEqual(await page.$$eval('#excelSheet thead th', l => l.map(n => [n.textContent, n.classList.contains('picked'), n.title.split(' — ')[0]])),
      [['#', false, ''], ['Pettorale', true, 'A · Pettorale'], ['Nome', true, 'B · Nome'], ['C', true, 'C']]);
    assert.deepEqual(await page.$$eval('#excelColSelect option', l => l.map(n => [n.value, n.textContent])), [
      ['col:0', 'Colonna A — Pettorale'], ['col:1', 'Colonna B — Nome'], ['col:2', 'Colonna C — (Team Sud)'],
      ['auto', 'Automatico (prime colonne)'], ['all', 'Tutte le colonne']]);
    assert.equal(await page.$eval('#excelColSelect', n => n.value), 'auto');

    await page.selectOption('#excelColSelect', 'col:1');
    assert.equal(await toastText(page), 'Colonna Tag aggiornata');
    assert.deepEqual(stub.posts('/api/excel/columns'), [{ mode: 'cols', cols: [1] }]);
    await until(page, () => document.querySelector('#excelSheet tbody tr td[title]')?.title === 'Rossi');
    assert.deepEqual(await page.$$eval('#excelSheet thead th.picked', l => l.map(n => n.textContent)), ['Nome']);

    // Ctrl+click adds a column; the selector then shows the pair.
    await page.click('#excelSheet thead th[data-col="2"]', { modifiers: ['Control'] });
    await until(page, () => document.getElementById('excelColSelect').value === 'custom');
    assert.deepEqual(stub.posts('/api/excel/columns')[1], { mode: 'cols', cols: [1, 2] });
    assert.equal(await page.$eval('#excelColSelect option:checked', n => n.textContent), 'Colonna B + C');
    // Ctrl+click on a picked column takes it away, a plain click takes that one alone.
    await page.click('#excelSheet thead th[data-col="1"]', { modifiers: ['Control'] });
    await until(page, () => document.getElementById('excelColSelect').value === 'col:2');
    await page.click('#excelSheet thead th[data-col="0"]');
    await until(page, () => document.getElementById('excelColSelect').value === 'col:0');
    assert.deepEqual(stub.posts('/api/excel/columns').slice(2), [{ mode: 'cols', cols: [2] }, { mode: 'cols', cols: [0] }]);
    await page.selectOption('#excelColSelect', 'all');
    // The select shows the choice at once; the cells' titles follow the program's reply.
    await until(page, () => document.querySelector('#excelSheet tbody tr td[title]')?.title === '1 Rossi Team Sud');
    await screenshot(page, 'sheet');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('arrow, arrow, Enter with a slow row selection tags the highlighted competitor', async () => {
    const s = await withList();
    const { page, stub } = s;
    // The back end takes each selection only when it answers, 700 ms later.
    stub.rule('/api/excel/select', { delay: 700, late: true });
    await page.click('#stage');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeRowText(page), '3', 'the highlight moves at once');
    // A full state that still carries the old row does not move the highlight back.
    await assertRowKeptThroughAState(s, '3');
    await page.keyboard.press('Enter');
    assert.equal(await toastText(page), 'Tag applicato');
    assert.equal(stub.find('DSC0003.ARW').tag, '3 Verdi Team Sud');
    assert.deepEqual(stub.posts('/api/excel/select'), [{ index: 1 }, { index: 2 }]);
    assert.equal(stub.maxInFlight.get('/api/excel/select'), 1);
    assert.deepEqual(stub.posts('/api/tag'), [{ files: ['DSC0003.ARW'], tag_text: '', advance_excel: true }]);
    // The back end moved on to the next competitor, whose row the sheet now shows with a count.
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '3');
    assert.equal(await page.$eval('#excelSheet tbody tr[data-index="2"] .tag-count', n => n.textContent), '✓1');
    assert.equal(await text(page, '#sheetRowOf'), 'Riga 4 di 12');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('Enter, then an arrow before the tag is answered, moves on from the row the list moved to', async () => {
    const s = await withList();
    const { page, stub } = s;
    // The back end answers the tag, and moves its row on, only when the test lets it.
    stub.rule('/api/tag', { hold: true, late: true });
    await page.click('#stage');
    assert.equal(await activeRowText(page), '1');
    await page.keyboard.press('Enter');
    await stubUntil(page, () => stub.count('/api/tag') === 1);
    assert.equal(await activeRowText(page), '2', 'the next competitor at once');
    // A full state that still carries the old row does not move it back.
    await assertRowKeptThroughAState(s, '2');
    await page.keyboard.press('ArrowDown');
    assert.equal(await activeRowText(page), '3');
    stub.releaseHeld();
    assert.equal(await toastText(page), 'Tag applicato');
    assert.equal(stub.find('DSC0003.ARW').tag, '1 Rossi Team Sud');
    await stubUntil(page, () => stub.posts('/api/excel/select').length === 1);
    assert.deepEqual(stub.posts('/api/excel/select'), [{ index: 2 }]);
    await stubUntil(page, () => stub.config.riga_excel_corrente === 2);
    await page.waitForTimeout(150);
    assert.equal(await activeRowText(page), '3');

    // A tag refused leaves the list where the back end has it.
    stub.rule('/api/tag', { reply: { ok: false, error: 'Tag non scritto' }, hold: true });
    await page.keyboard.press('Enter');
    await stubUntil(page, () => stub.count('/api/tag') === 2);
    assert.equal(await activeRowText(page), '4');
    stub.releaseHeld();
    await toastIs(page, 'Tag non scritto');
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.firstChild.textContent === '3');
    assert.equal(stub.config.riga_excel_corrente, 2);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a tag redraws only the counts of the rows it changed; the sheet is not rebuilt', async () => {
    const s = await withList();
    const { page, stub } = s;
    // Every row node gets a mark that a rebuild would lose.
    await page.$$eval('#excelSheet tbody tr', l => l.forEach(tr => { tr.kept = true; }));
    const counts = () => page.$$eval('#excelSheet tbody tr', l => l.map(tr => tr.querySelector('.tag-count')?.textContent || ''));
    const kept = () => page.$$eval('#excelSheet tbody tr', l => l.every(tr => tr.kept === true));
    await page.dblclick('#excelSheet tbody tr[data-index="4"]');
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="4"] .tag-count')?.textContent === '✓1');
    // Two more shots take row 6 (the list moved on to it).
    await page.click('#filmstrip .thumb[data-rel="DSC0002.ARW"]');
    await page.click('#filmstrip .thumb[data-rel="DSC0001.ARW"]', { modifiers: ['Shift'] });
    await page.click('#excelApplyBtn');
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="5"] .tag-count')?.textContent === '✓2');
    assert.deepEqual(await counts(), ['', '', '', '', '✓1', '✓2', '', '', '', '', '', '']);
    // A row with a count is as tall as one without: the sheet places its rows by one height.
    const heights = await page.$$eval('#excelSheet tbody tr', l => l.map(tr => tr.getBoundingClientRect().height));
    assert.ok(heights.every(h => Math.abs(h - heights[0]) < 0.01), 'row heights ' + heights.join(' '));
    // Retagged by hand, row 5 loses its count and row 6 keeps one.
    await page.click('#filmstrip .thumb[data-rel="DSC0003.ARW"]');
    await page.fill('#tagInput', 'Altro');
    await page.click('#applyTagBtn');
    await until(page, () => !document.querySelector('#excelSheet tbody tr[data-index="4"] .tag-count'));
    assert.deepEqual(await counts(), ['', '', '', '', '', '✓2', '', '', '', '', '', '']);
    assert.equal(stub.find('DSC0003.ARW').tag, 'Altro');
    assert.ok(await kept(), 'the rows are the same nodes');
    // A change of the rows' content still rebuilds them, counts included.
    await page.selectOption('#excelColSelect', 'col:1');
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr[data-index="5"] td.picked').length === 1);
    assert.ok(!(await kept()));
    assert.deepEqual(await counts(), ['', '', '', '', '', '', '', '', '', '', '', '']);
    // So does one changed cell of a list loaded again under the same name and columns.
    await page.$$eval('#excelSheet tbody tr', l => l.forEach(tr => { tr.kept = true; }));
    stub.lists.get(LIST).rows[8][2] = 'Team Est';
    stub.route('/api/excel/load', new URLSearchParams(), { path: LIST });
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="8"] td:nth-child(4)')?.textContent === 'Team Est');
    assert.ok(!(await kept()));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('on a short window the row that Up/Down moves to is brought into sight', async () => {
    const s = await openSession(chrome.browser, undefined, stub => {
      raceList(stub);
      stub.route('/api/excel/load', new URLSearchParams(), { path: LIST });
    }, { width: 1024, height: 680 });
    const { page } = s;
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length === 12);
    const inSight = () => page.$eval('#excelSheet tbody tr.active', tr => {
      const r = tr.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    });
    await page.click('#stage');
    for (const [key, row] of [['ArrowDown', '1'], ['ArrowDown', '2'], ['ArrowUp', '1']]) {
      await page.keyboard.press(key);
      await until(page, r => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === r, row);
      await page.waitForTimeout(400); // the sheet's own smooth scroll
      assert.ok(await inSight(), key + ' to row ' + row);
    }
    await screenshot(page, 'list-1024');
    await s.close();
  });

  test('a list of 100,000 rows draws only the rows in sight; scrolling, clicks, Up/Down, tags and the code match still work', async () => {
    const N = 100000;
    const values = i => [String(i + 1), `Atleta ${i + 1}`, `Team ${i % 40}`];
    const label = i => values(i).join(' ');
    const s = await openSession(chrome.browser);
    const { page, stub } = s;
    stub.lists.set('/srv/gara/grande.csv', { filename: 'grande.csv', columns: ['Pettorale', 'Nome', 'Squadra'],
      rows: Array.from({ length: N }, (_, i) => values(i)) });
    stub.route('/api/excel/load', new URLSearchParams(), { path: '/srv/gara/grande.csv' });
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '0', undefined, 120000);
    assert.equal(await text(page, '#listName'), 'grande.csv (100000)');
    assert.equal(await text(page, '#sheetRowOf'), 'Riga 1 di 100000');
    const drawn = () => page.$$eval('#excelSheet tbody tr', l => l.length);
    // A row is in sight when the sheet's view holds it below the header row, which stays.
    const inSight = i => page.evaluate(i => {
      const sheet = document.getElementById('excelSheet');
      const tr = sheet.querySelector(`tbody tr[data-index="${i}"]`);
      if (!tr) return false;
      const r = tr.getBoundingClientRect();
      const v = sheet.getBoundingClientRect();
      const head = sheet.querySelector('thead th').getBoundingClientRect();
      return Math.abs(head.top - v.top) <= 1 && r.top >= head.bottom - 1 && r.bottom <= v.bottom + 1;
    }, i);
    // The sheet may still be gliding when a test scrolls it: a row is waited for, not looked at once.
    const untilInSight = async i => {
      const end = Date.now() + 15000;
      while (!(await inSight(i))) {
        assert.ok(Date.now() < end, `row ${i} never came into sight`);
        await page.waitForTimeout(50);
      }
    };
    // The sheet glides to the active row after a tag; a scroll made meanwhile would be undone.
    const untilSettled = async () => {
      let last = -1, still = 0;
      while (still < 4) {
        const top = await page.$eval('#excelSheet', n => n.scrollTop);
        still = top === last ? still + 1 : 0;
        last = top;
        await page.waitForTimeout(100);
      }
    };
    const bounded = async () => {
      const n = await drawn();
      assert.ok(n > 0 && n < 500, `${n} rows drawn`);
    };
    await bounded();
    await untilInSight(0);
    assert.equal(await page.$eval('#excelSheet tbody tr[data-index="0"]', tr => tr.textContent), '11Atleta 1Team 0');

    // Scrolled to the end, the last rows are drawn and nothing more.
    await page.$eval('#excelSheet', n => { n.scrollTop = n.scrollHeight; });
    await until(page, () => {
      const tr = document.querySelector('#excelSheet tbody tr[data-index="99999"]');
      return tr && tr.getBoundingClientRect().bottom <= document.getElementById('excelSheet').getBoundingClientRect().bottom + 1;
    });
    await untilInSight(N - 1);
    assert.equal(await page.$eval('#excelSheet tbody tr[data-index="99999"] td:nth-child(2)', n => n.textContent), '100000');
    await bounded();

    // A click on a far row selects it, Up and Down move from it, Enter tags with the row shown.
    await page.click('#excelSheet tbody tr[data-index="99990"]');
    await stubUntil(page, () => stub.config.riga_excel_corrente === 99990);
    assert.equal(await text(page, '#sheetRowOf'), 'Riga 99991 di 100000');
    await page.click('#stage');
    for (const [key, row] of [['ArrowDown', 99991], ['ArrowUp', 99990], ['ArrowUp', 99989]]) {
      await page.keyboard.press(key);
      await until(page, r => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === String(r), row);
      await until(page, r => {
        const sheet = document.getElementById('excelSheet');
        const tr = sheet.querySelector(`tbody tr[data-index="${r}"]`);
        const v = sheet.getBoundingClientRect();
        return tr && tr.getBoundingClientRect().top >= v.top && tr.getBoundingClientRect().bottom <= v.bottom;
      }, row);
    }
    await page.keyboard.press('Enter');
    assert.equal(await toastText(page), 'Tag applicato');
    assert.equal(stub.find('DSC0003.ARW').tag, label(99989));
    // The tag's count shows on its row, and the active row moved on.
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="99989"] .tag-count')?.textContent === '✓1');
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '99990');
    await bounded();

    // Back at the top and down again: the rows are drawn anew with their counts.
    await untilSettled();
    await page.$eval('#excelSheet', n => { n.scrollTop = 0; });
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="0"]')
      && !document.querySelector('#excelSheet tbody tr[data-index="99989"]'));
    await untilInSight(0);
    await page.$eval('#excelSheet', n => { n.scrollTop = n.scrollHeight; });
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="99989"] .tag-count')?.textContent === '✓1');
    assert.equal(await page.$eval('#excelSheet tbody tr.active', tr => tr.dataset.index), '99990');

    // Away from the active row, Down brings the next row into sight at once.
    await page.$eval('#excelSheet', n => { n.scrollTop = 0; });
    await until(page, () => !document.querySelector('#excelSheet tbody tr.active'));
    await page.click('#stage');
    await page.keyboard.press('ArrowDown');
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '99991');
    await untilInSight(99991);
    await bounded();

    // The code match finds a row anywhere in the list.
    await page.click('#tagInput');
    await page.keyboard.type('099999');
    assert.equal(await text(page, '#codeMatchPill'), `Code Match: ${label(99998)} (Tab / Invio)`);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('after a tag the state comes without the long list it holds; a list loaded again is shown', async () => {
    const N = 20000;
    const s = await openSession(chrome.browser, undefined, stub => {
      stub.lists.set('/srv/gara/lunga.csv', { filename: 'lunga.csv', columns: ['Pettorale', 'Nome'],
        rows: Array.from({ length: N }, (_, i) => [String(i + 1), `Atleta ${i + 1}`]) });
      stub.lists.set('/srv/gara/nuova.csv', { filename: 'nuova.csv', columns: ['Pettorale', 'Nome'],
        rows: Array.from({ length: N }, (_, i) => [String(i + 1), `Nuovo ${i + 1}`]) });
      stub.route('/api/excel/load', new URLSearchParams(), { path: '/srv/gara/lunga.csv' });
    });
    const { page, stub } = s;
    await until(page, n => document.getElementById('listName').textContent === `lunga.csv (${n})`, N);
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '0');
    // What the page asks for and receives as its state from here on.
    await page.evaluate(() => {
      window.heldList = Page.state.excel;
      window.stateReplies = [];
      const fetchAll = window.fetch;
      window.fetch = async (url, init) => {
        const res = await fetchAll(url, init);
        if (String(url).startsWith('/api/state')) {
          window.stateReplies.push({ url: String(url), reply: await res.clone().json() });
        }
        return res;
      };
    });
    await page.evaluate(() => { window.heldTable = document.querySelector('#excelSheet table'); });
    const heldVersion = stub.excelVersion;

    await page.click('#excelApplyBtn');
    assert.equal(await toastText(page), 'Tag applicato');
    await until(page, () => window.stateReplies.some(r => r.reply.ok && r.reply.tag_counts['1 Atleta 1'] === 1));
    const replies = await page.evaluate(() => window.stateReplies);
    for (const { url, reply } of replies) {
      assert.equal(url, `/api/state?excel_version=${heldVersion}`);
      assert.equal(reply.excel_unchanged, true);
      assert.equal(reply.excel, undefined, 'no rows sent again');
    }
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="0"] .tag-count')?.textContent === '✓1');
    assert.ok(await page.evaluate(() => Page.state.excel === window.heldList), 'the held list is kept');
    assert.ok(await page.evaluate(() => document.querySelector('#excelSheet table') === window.heldTable), 'the sheet is not rebuilt');
    assert.equal(await text(page, '#listName'), `lunga.csv (${N})`);
    assert.equal(await text(page, '#sheetRowOf'), `Riga 2 di ${N}`);

    // Another list is a new version: the page asks with the one it holds and gets the new list whole.
    await stub.route('/api/excel/load', new URLSearchParams(), { path: '/srv/gara/nuova.csv' });
    await until(page, n => document.getElementById('listName').textContent === `nuova.csv (${n})`, N);
    const last = await page.evaluate(() => window.stateReplies[window.stateReplies.length - 1]);
    assert.equal(last.url, `/api/state?excel_version=${heldVersion}`);
    assert.equal(last.reply.excel_version, stub.excelVersion);
    assert.equal(last.reply.excel.rows.length, N);
    await until(page, () => document.querySelector('#excelSheet tbody tr[data-index="0"]')?.textContent.includes('Nuovo 1'));
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a double-click on a row tags with it; ArrowUp stops at the first row', async () => {
    const s = await withList();
    const { page, stub } = s;
    await page.dblclick('#excelSheet tbody tr[data-index="5"]');
    assert.equal(await toastText(page), 'Tag applicato');
    assert.equal(stub.find('DSC0003.ARW').tag, '6 Costa Team Nord');
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '6');
    await page.click('#excelApplyBtn');
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '7');
    assert.equal(stub.find('DSC0003.ARW').tag, '7 Fontana Team Sud');

    await stub.route('/api/excel/select', new URLSearchParams(), { index: 0 });
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '0');
    const before = stub.count('/api/excel/select');
    await page.click('#stage');
    await page.keyboard.press('ArrowUp');
    await page.waitForTimeout(200);
    assert.equal(stub.count('/api/excel/select'), before, 'nothing is sent when the row does not move');
    await s.close();
  });

  test('the code match in the tag field: "007" finds row 7, Tab takes it, Enter applies', async () => {
    const s = await withList(['DSC0003.ARW', 'DSC0002.ARW', 'DSC0001.ARW']);
    const { page, stub } = s;
    await page.click('#tagInput');
    await page.keyboard.type('t');
    assert.equal(await page.$eval('#view-tether', n => n.classList.contains('hidden')), false, '"t" in the field stays in the view');
    assert.equal(await page.$eval('#tagInput', n => n.value), 't');
    await page.fill('#tagInput', '');
    await page.keyboard.type('007');
    assert.equal(await text(page, '#codeMatchPill'), 'Code Match: 7 Fontana Team Sud (Tab / Invio)');
    await page.keyboard.press('Tab');
    assert.equal(await page.$eval('#tagInput', n => n.value), '7 Fontana Team Sud');
    assert.ok(await page.$eval('#codeMatchPill', n => n.classList.contains('hidden')));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tagInput', 'the focus stays');

    // Two photos selected: Enter applies the typed tag to both without moving the list.
    await page.click('#filmstrip .thumb[data-rel="DSC0001.ARW"]', { modifiers: ['Shift'] });
    await page.click('#tagInput');
    await page.keyboard.press('Enter');
    assert.equal(await toastText(page), 'Tag applicato (3 foto)');
    assert.deepEqual(stub.posts('/api/tag'), [{ files: ['DSC0003.ARW', 'DSC0002.ARW', 'DSC0001.ARW'],
      tag_text: '7 Fontana Team Sud', advance_excel: false }]);
    assert.equal(stub.config.riga_excel_corrente, 0);

    // Enter on a typed bib takes the match straight away.
    await page.fill('#tagInput', '12');
    await page.keyboard.press('Enter');
    await until(page, () => document.getElementById('tagInput').value === '12 Bruno Team Nord');
    await stubUntil(page, () => stub.find('DSC0002.ARW').tag === '12 Bruno Team Nord');

    // Enter in an empty field: the active row's label, the list moves on, the field lets go.
    await page.fill('#tagInput', '');
    await page.keyboard.press('Enter');
    await until(page, () => document.querySelector('#excelSheet tbody tr.active')?.dataset.index === '1');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'tagInput');
    assert.equal(stub.find('DSC0002.ARW').tag, '1 Rossi Team Sud');

    // The remove button clears the tags and the field.
    await page.fill('#tagInput', 'qualcosa');
    await page.click('#clearTagBtn');
    await until(page, () => document.getElementById('tagInput').value === '');
    assert.deepEqual(stub.posts('/api/tag').pop(), { files: ['DSC0003.ARW', 'DSC0002.ARW', 'DSC0001.ARW'], clear: true, advance_excel: false });
    assert.equal(stub.find('DSC0003.ARW').tag, '');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a refused tag says why; clearing the list hides the pill and frees the field', async () => {
    const s = await withList();
    const { page, stub } = s;
    stub.rule('/api/tag', { reply: { ok: false, error: 'Cartella Master non trovata' }, once: true });
    await page.fill('#tagInput', 'X1');
    await page.click('#applyTagBtn');
    assert.equal(await toastText(page), 'Cartella Master non trovata');

    await page.fill('#tagInput', '');
    await page.keyboard.type('3');
    assert.ok(await page.$eval('#codeMatchPill', n => !n.classList.contains('hidden')));
    await page.click('#clearListBtn');
    await toastIs(page, 'Lista cancellata — Tag Manuale attivo');
    assert.ok(await page.$eval('#codeMatchPill', n => n.classList.contains('hidden')));
    await until(page, () => document.getElementById('listName').textContent === 'Nessuna lista caricata');
    await until(page, () => document.activeElement.id === 'tagInput');
    assert.ok(await page.$eval('#excelSheet', n => n.classList.contains('hidden') && !n.children.length));
    assert.ok(await page.$eval('#excelApplyBtn', n => n.classList.contains('hidden')));
    // Without a list, an empty tag field has nothing to apply and says so.
    await page.fill('#tagInput', '');
    await page.keyboard.press('Enter');
    await toastIs(page, 'Nessun tag: scrivi un tag o carica una lista.');
    await s.close();
  });

  test('a list change the back end made but could not save is shown with its reason', async () => {
    const s = await withList();
    const { page, stub } = s;
    stub.rule('/api/excel/columns', { reply: { ok: false, error: 'Impostazioni non salvate: disco pieno' }, applied: true, once: true });
    await page.selectOption('#excelColSelect', 'col:1');
    await toastIs(page, 'Impostazioni non salvate: disco pieno');
    await until(page, () => document.querySelectorAll('#excelSheet thead th.picked').length === 1);
    assert.equal(await page.$eval('#excelSheet thead th.picked', n => n.textContent), 'Nome');

    // Tags written, settings not: both are said.
    const notSaved = 'Impostazioni non salvate: disco pieno';
    stub.rule('/api/tag', { reply: { ok: true, tagged: 1, tag: 'X1', error: notSaved, settings_saved: false }, applied: true, once: true });
    await page.fill('#tagInput', 'X1');
    await page.click('#applyTagBtn');
    await toastIs(page, 'Tag applicato \u2014 ' + notSaved);
    assert.equal(stub.find('DSC0003.ARW').tag, 'X1');
    stub.rule('/api/tag', { reply: { ok: true, tagged: 2, tag: '', message: 'Tag rimosso da 2 foto.', error: notSaved }, once: true });
    await page.click('#clearTagBtn');
    await toastIs(page, 'Tag rimosso da 2 foto. \u2014 ' + notSaved);

    // A list change made but not saved: what was done, then why it was not saved.
    stub.rule('/api/excel/columns', { reply: { ok: true, settings_saved: false, error: notSaved, excel_col_mode: 'cols', excel_tag_cols: [0] }, applied: true, once: true });
    await page.selectOption('#excelColSelect', 'col:0');
    await toastIs(page, 'Colonna Tag aggiornata \u2014 ' + notSaved);

    stub.rule('/api/excel/clear', { reply: { ok: false, error: 'Impostazioni non salvate: disco pieno' }, applied: true, once: true });
    await page.click('#clearListBtn');
    await toastIs(page, 'Impostazioni non salvate: disco pieno');
    await until(page, () => document.getElementById('listName').textContent === 'Nessuna lista caricata');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('list cells holding markup stay text', async () => {
    const s = await openSession(chrome.browser, undefined, stub => {
      stub.lists.set(LIST, { filename: '<img src=x onerror=window.pwned=1>.csv', columns: ['<b>Bib</b>'],
        rows: [['<img src=x onerror=window.pwned=2>']] });
      stub.route('/api/excel/load', new URLSearchParams(), { path: LIST });
    });
    const { page } = s;
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length === 1);
    assert.equal(await page.$eval('#excelSheet tbody td:nth-child(2)', n => n.textContent), '<img src=x onerror=window.pwned=2>');
    assert.equal(await page.$eval('#excelSheet thead th:nth-child(2)', n => n.textContent), '<b>Bib</b>');
    assert.equal(await page.$$eval('#cardList img', l => l.length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    await s.close();
  });
});
