// Journeys through the Catalogue view, its lightbox and the stage's inspection aids, against
// the stand-in API.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Stub, pngOf } = require('./stub.js');
const { launch, openPage, until, screenshot } = require('./browser.js');

const PAGE = process.env.KORVANE_PAGE || path.join(__dirname, '..', '..', 'build', 'web', 'index.html');
const MASTER = '/srv/gara/Master';

let chrome;
before(async () => { chrome = await launch(); });
after(async () => { await chrome.close(); });

// The page open on the Catalogue view of the Master folder, holding `items`.
async function catalogue(items, setup = () => {}) {
  const stub = await new Stub(PAGE).start();
  stub.setPhotos(['DSC0001.ARW']);
  stub.setCatalog(MASTER, items);
  setup(stub);
  const opened = await openPage(chrome.browser, stub.url);
  const { page } = opened;
  await until(page, () => document.querySelectorAll('#filmstrip .thumb').length === 1);
  await page.click('#viewTabs [data-mode="viewer"]');
  await until(page, n => document.querySelectorAll('#viewerGrid .vcard').length === n, Math.min(300, items.length));
  return { stub, ...opened, async close() { await opened.context.close(); await stub.stop(); } };
}

const cards = page => page.$$eval('#viewerGrid .vcard', l => l.map(c => c.dataset.rel));
// The lightbox is open with its picture drawn in full: keys act on it from then on.
const lightboxDrawn = page => until(page, () => {
  const i = document.getElementById('lbImg');
  return !document.getElementById('lightbox').classList.contains('hidden') && i.complete && i.naturalWidth > 0 &&
    !i.classList.contains('unseen') && !i.classList.contains('waiting') && i.getAttribute('src');
});
const text = (page, sel) => page.$eval(sel, n => n.textContent);
const toastText = page => until(page, () => {
  const t = document.getElementById('toast');
  return !t.classList.contains('hidden') && t.textContent;
});
const toastIs = (page, want) => until(page, w => {
  const t = document.getElementById('toast');
  return !t.classList.contains('hidden') && t.textContent === w;
}, want);
const waitPosts = async (stub, route, n) => {
  const deadline = Date.now() + 10000;
  while (stub.posts(route).length < n && Date.now() < deadline) await new Promise(r => setTimeout(r, 30));
  return stub.posts(route);
};

const RACE = [
  { rel_path: 'Partenza/DSC0101.JPG', subject: 'Niccolò Rossi', mod_unix: 300, rating: 5, favorite: true },
  { rel_path: 'Partenza/DSC0102.JPG', subject: 'Anna Bianchi', mod_unix: 100, rating: 1, color_label: 'red' },
  { rel_path: 'Arrivo/DSC0210.JPG', subject: 'Marco ROSSI', mod_unix: 200, rejected: true },
  { rel_path: 'Arrivo/DSC0009.JPG', subject: "Luca D'Amico", mod_unix: 400, color_label: 'blue' },
];

describe('the catalogue', { timeout: 600000 }, () => {
  test('shows the session folder, finds by folded words, filters and sorts', async () => {
    const s = await catalogue(RACE);
    const { page, stub } = s;
    assert.deepEqual(stub.posts('/api/viewer/scan'), [{ folder: '' }]);
    assert.deepEqual(await cards(page), ['Arrivo/DSC0009.JPG', 'Arrivo/DSC0210.JPG', 'Partenza/DSC0101.JPG', 'Partenza/DSC0102.JPG']);
    assert.equal(await text(page, '#vPicksBtn'), '♥ Preferite (1)');
    assert.equal(await page.$eval('#viewerGrid .vcard[data-rel="Arrivo/DSC0210.JPG"] .vc-rej', n => n.classList.contains('hidden')), false);
    const thumb = await page.$eval('#viewerGrid .vcard img', i => i.getAttribute('src'));
    assert.match(thumb, /^\/api\/viewer\/file\?folder=%2Fsrv%2Fgara%2FMaster&rel=Arrivo%2FDSC0009\.JPG&thumb=1&v=\d+$/);

    const search = async (q, want) => {
      await page.fill('#vSearch', q);
      assert.deepEqual(await cards(page), want, q);
    };
    await search('rossi 101', ['Partenza/DSC0101.JPG']);
    await search('0210 ROSSÌ', ['Arrivo/DSC0210.JPG']);
    await search('niccolo', ['Partenza/DSC0101.JPG']);
    await search('damico', ['Arrivo/DSC0009.JPG']);
    await search('arrivo', ['Arrivo/DSC0009.JPG', 'Arrivo/DSC0210.JPG']);
    await search('verdi', []);
    assert.ok(await page.$eval('#viewerNoResults', n => !n.classList.contains('hidden')));
    await search('', ['Arrivo/DSC0009.JPG', 'Arrivo/DSC0210.JPG', 'Partenza/DSC0101.JPG', 'Partenza/DSC0102.JPG']);

    await page.selectOption('#vCategory', 'Partenza');
    assert.deepEqual(await cards(page), ['Partenza/DSC0101.JPG', 'Partenza/DSC0102.JPG']);
    await page.selectOption('#vCategory', '');
    await page.click('#vHideRej');
    assert.deepEqual(await cards(page), ['Arrivo/DSC0009.JPG', 'Partenza/DSC0101.JPG', 'Partenza/DSC0102.JPG']);
    await page.selectOption('#vMinRating', '1');
    assert.deepEqual(await cards(page), ['Partenza/DSC0101.JPG', 'Partenza/DSC0102.JPG']);
    await page.selectOption('#vMinRating', '0');
    await page.selectOption('#vColor', 'blue');
    assert.deepEqual(await cards(page), ['Arrivo/DSC0009.JPG']);
    await page.selectOption('#vColor', '');
    await page.click('#vPicksBtn');
    assert.deepEqual(await cards(page), ['Partenza/DSC0101.JPG']);
    await page.click('#vPicksBtn');
    await page.click('#vHideRej');

    await page.selectOption('#vSortBy', 'date');
    assert.deepEqual(await cards(page), ['Partenza/DSC0102.JPG', 'Arrivo/DSC0210.JPG', 'Partenza/DSC0101.JPG', 'Arrivo/DSC0009.JPG']);
    await page.click('#vSortDir');
    assert.equal(await text(page, '#vSortDir'), '↓');
    assert.deepEqual(await cards(page), ['Arrivo/DSC0009.JPG', 'Partenza/DSC0101.JPG', 'Arrivo/DSC0210.JPG', 'Partenza/DSC0102.JPG']);
    await page.selectOption('#vSortBy', 'rating');
    assert.deepEqual(await cards(page), ['Partenza/DSC0101.JPG', 'Partenza/DSC0102.JPG', 'Arrivo/DSC0210.JPG', 'Arrivo/DSC0009.JPG']);
    await screenshot(page, 'catalogue');
    // The order is kept for the next page load.
    assert.deepEqual(await page.evaluate(() => [localStorage.korvane_viewer_sort_by, localStorage.korvane_viewer_sort_desc]), ['rating', '1']);
    await page.reload();
    await page.click('#viewTabs [data-mode="viewer"]');
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 4);
    assert.deepEqual((await cards(page))[0], 'Partenza/DSC0101.JPG');
    assert.equal(await text(page, '#vSortDir'), '↓');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('pages of 300 cards: "show more" and scrolling append without rebuilding', async () => {
    const many = Array.from({ length: 1000 }, (_, n) => 'Gara/IMG_' + String(n + 1).padStart(4, '0') + '.JPG');
    const s = await catalogue(many);
    const { page } = s;
    assert.equal(await text(page, '#viewerGrid .vmore button'), 'Mostra altre (700 rimanenti)');
    await page.$eval('#viewerGrid .vcard', c => { c.dataset.mark = 'kept'; });
    // Clicked in place: scrolling it into view would load the next page by itself.
    await page.$eval('#viewerGrid .vmore button', b => b.click());
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 600);
    assert.equal(await page.$eval('#viewerGrid .vcard', c => c.dataset.mark), 'kept', 'shown cards are not rebuilt');
    assert.equal(await text(page, '#viewerGrid .vmore button'), 'Mostra altre (400 rimanenti)');

    // Clicking the 350th card changes only the marks.
    await page.click('#viewerGrid .vcard[data-rel="Gara/IMG_0350.JPG"]');
    assert.equal(await page.$$eval('#viewerGrid .vcard', l => l.length), 600);
    assert.deepEqual(await page.$$eval('#viewerGrid .vcard.selected', l => l.map(c => c.dataset.rel)), ['Gara/IMG_0350.JPG']);
    assert.equal(await text(page, '#vSelPill'), '1 sel.');

    await page.$eval('#viewerBody', b => { b.scrollTop = b.scrollHeight; });
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 900);
    assert.equal(await page.$eval('#viewerGrid .vcard', c => c.dataset.mark), 'kept');

    // A search starts again from the first page.
    await page.fill('#vSearch', 'gara');
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 300);
    // Focusing the last shown card scrolls it into view, which brings the next page.
    await page.$eval('#vSearch', i => i.blur());
    await page.$eval('#viewerGrid .vcard[data-rel="Gara/IMG_0300.JPG"]', c => c.click());
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 600);
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.$eval('#viewerGrid .vcard.focused', c => c.dataset.rel), 'Gara/IMG_0301.JPG');
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('Shift+ArrowLeft');
    assert.equal(await text(page, '#vSelPill'), '3 sel.');
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#vSelPill', p => getComputedStyle(p).visibility), 'hidden');
    await page.keyboard.press('Control+a');
    assert.equal(await text(page, '#vSelPill'), '1000 sel.');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('marks: the heart alone, keys on the targets, a refused mark is said', async () => {
    const s = await catalogue(RACE);
    const { page, stub } = s;
    await page.click('#viewerGrid .vcard[data-rel="Arrivo/DSC0009.JPG"] .vc-heart');
    assert.equal(await text(page, '#viewerGrid .vcard[data-rel="Arrivo/DSC0009.JPG"] .vc-heart'), '♥');
    assert.deepEqual(await waitPosts(stub, '/api/viewer/mark', 1), [{ folder: MASTER, rel_path: 'Arrivo/DSC0009.JPG', favorite: true }]);
    await until(page, () => document.getElementById('vPicksBtn').textContent === '♥ Preferite (2)');
    assert.equal(await page.$$eval('#viewerGrid .vcard.selected', l => l.length), 0, 'the heart does not select');

    await page.click('#viewerGrid .vcard[data-rel="Partenza/DSC0102.JPG"]');
    await page.keyboard.press('4');
    await until(page, () => document.querySelector('#viewerGrid .vcard[data-rel="Partenza/DSC0102.JPG"] .vc-stars').textContent === '★★★★');
    await page.keyboard.press('4');
    await until(page, () => document.querySelector('#viewerGrid .vcard[data-rel="Partenza/DSC0102.JPG"] .vc-stars').textContent === '');
    await page.click('#viewerGrid .vcard[data-rel="Arrivo/DSC0210.JPG"]', { modifiers: ['Control'] });
    await page.keyboard.press('8');
    const posts = await waitPosts(stub, '/api/viewer/mark', 4);
    assert.deepEqual(posts.slice(1), [
      { folder: MASTER, rel_path: 'Partenza/DSC0102.JPG', rating: 4 },
      { folder: MASTER, rel_path: 'Partenza/DSC0102.JPG', rating: 0 },
      { folder: MASTER, files: ['Arrivo/DSC0210.JPG', 'Partenza/DSC0102.JPG'], color_label: 'green' },
    ]);
    assert.equal(stub.catalogFind(MASTER, 'Arrivo/DSC0210.JPG').color_label, 'green');

    stub.rule('/api/viewer/mark', { reply: { ok: false, error: 'Archivio valutazioni non scrivibile' } });
    await page.keyboard.press('x');
    assert.equal(await toastText(page), 'Archivio valutazioni non scrivibile');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('a scan answered late never replaces a newer one; a failed scan changes nothing', async () => {
    const s = await catalogue(RACE, stub => {
      stub.setCatalog('/srv/altro', ['Altro/X1.JPG', 'Altro/X2.JPG']);
    });
    const { page, stub } = s;
    stub.rule('/api/viewer/scan', { hold: true, once: true });
    await page.click('#vSessionFolder');
    const deadline = Date.now() + 5000;
    while (!stub.held.length && Date.now() < deadline) await page.waitForTimeout(20);
    stub.dialogPaths.push('/srv/altro');
    await page.click('#vOpenFolder');
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 2);
    assert.equal(await toastText(page), 'Catalogo: 2');
    assert.equal(stub.releaseHeld(), 1);
    await page.waitForTimeout(400);
    assert.deepEqual(await cards(page), ['Altro/X1.JPG', 'Altro/X2.JPG']);
    // The chooser opens on the folder the Catalogue shows.
    assert.deepEqual(stub.posts('/api/dialog').at(-1), { kind: 'folder', title: 'Seleziona cartella evento per il Viewer',
      initialdir: '/srv/gara/Master' });

    stub.dialogPaths.push('/srv/nessuna');
    await page.click('#vOpenFolder');
    await toastIs(page, 'cartella non valida');
    assert.deepEqual(await cards(page), ['Altro/X1.JPG', 'Altro/X2.JPG']);
    // A folder dropped on the view is scanned; a list file is not.
    await page.evaluate(p => window.onNativeDropPaths(['/tmp/lista.CSV', p]), MASTER);
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 4);
    assert.deepEqual(stub.posts('/api/viewer/scan').at(-1), { folder: MASTER, force: false });
    await s.close();
  });

  test('where no chooser can open, the folder and the copy destination are typed', async () => {
    const s = await catalogue(RACE, stub => {
      stub.noPicker = true;
      stub.setCatalog('/srv/altra', [{ rel_path: 'X/DSC0500.JPG', favorite: true }]);
      for (const p of ['/srv/altra', '/srv/nessuna', '/srv/consegna']) stub.typedPaths.add(p);
    });
    const { page, stub } = s;
    await page.click('#vOpenFolder');
    await toastIs(page, 'Qui non si può aprire nessuna finestra di scelta (Korvane è aperto nel browser, senza display): ' +
      'scrivi il percorso nel campo sotto il pulsante.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'vOpenFolderTyped');
    // A folder the back end cannot scan says so; one it can is shown.
    await page.fill('#vOpenFolderTyped', '/srv/nessuna');
    await page.press('#vOpenFolderTyped', 'Enter');
    await toastIs(page, 'cartella non valida');
    await page.fill('#vOpenFolderTyped', '/srv/altra');
    await page.click('#vOpenFolderTypedGo');
    await until(page, () => document.querySelector('#viewerGrid .vcard')?.dataset.rel === 'X/DSC0500.JPG');
    assert.deepEqual(stub.posts('/api/viewer/scan').at(-1), { folder: '/srv/altra', force: false });

    await page.click('#vExportSel');
    await page.click('#expselBrowse');
    // The chooser's reply comes first: the field takes the focus once it says none can open.
    await until(page, () => document.activeElement.id === 'expselBrowseTyped');
    // A destination refused leaves none: nothing can then go to the default folder instead.
    await page.fill('#expselBrowseTyped', '/srv/manca/Scelte');
    await page.press('#expselBrowseTyped', 'Enter');
    await toastIs(page, 'Percorso non trovato: /srv/manca/Scelte');
    assert.equal(await text(page, '#expselDest'), '--');
    assert.ok(await page.$eval('#expselCopy', b => b.disabled));
    assert.ok(await page.$eval('#expselMove', b => b.disabled));
    // A folder not made yet inside an existing one is shown as new; Copy makes it and copies there.
    await page.fill('#expselBrowseTyped', '/srv/consegna/Nuova');
    await page.press('#expselBrowseTyped', 'Enter');
    await until(page, () => document.getElementById('expselDest').textContent ===
      '/srv/consegna/Nuova \u2014 nuova cartella, sarà creata da Copia o Sposta');
    assert.equal(stub.posts('/api/dialog').at(-1).new_folder, true);
    await page.click('#expselCopy');
    await toastIs(page, 'Copiate 1 foto in Nuova');
    assert.deepEqual(stub.posts('/api/viewer/export-selected').at(-1),
      { folder: '/srv/altra', files: ['X/DSC0500.JPG'], dest_dir: '/srv/consegna/Nuova', mode: 'copy' });
    await page.click('#vExportSel');
    assert.equal(await text(page, '#expselDest'), '/srv/consegna/Nuova', 'made by the copy, no longer new');
    await page.fill('#expselBrowseTyped', '/srv/consegna');
    await page.press('#expselBrowseTyped', 'Enter');
    await until(page, () => document.getElementById('expselDest').textContent === '/srv/consegna');
    await page.click('#expselCopy');
    await toastIs(page, 'Copiate 1 foto in consegna');
    assert.deepEqual(stub.posts('/api/viewer/export-selected').at(-1),
      { folder: '/srv/altra', files: ['X/DSC0500.JPG'], dest_dir: '/srv/consegna', mode: 'copy' });
    await s.close();
  });

  test('the export-selected dialog: criteria from the filters, move and copy', async () => {
    const items = Array.from({ length: 100 }, (_, n) => ({ rel_path: 'Gara/P' + String(n).padStart(3, '0') + '.JPG' }));
    items[10].favorite = true;
    items[70].favorite = true;
    items[20].rating = 3;
    items[30].color_label = 'red';
    const s = await catalogue(items);
    const { page, stub } = s;
    await page.click('#vPicksBtn');
    await page.click('#vExportSel');
    await until(page, () => !document.getElementById('expselModal').classList.contains('hidden'));
    const ticks = () => page.$$eval('#expselModal input[type=checkbox]', l => l.map(i => i.checked));
    assert.deepEqual(await ticks(), [true, false, false, true]);
    assert.equal(await text(page, '#expselCount'), 'Foto corrispondenti: 2');
    assert.equal(await text(page, '#expselDest'), MASTER + '/Selezionate');
    await screenshot(page, 'export-selected');

    // Choosing a minimum rating ticks its criterion and recounts.
    await page.selectOption('#expselMinStars', '2');
    assert.deepEqual(await ticks(), [true, true, false, true]);
    assert.equal(await text(page, '#expselCount'), 'Foto corrispondenti: 3');
    await page.uncheck('#expselFav');
    await page.uncheck('#expselStars');
    assert.equal(await text(page, '#expselCount'), 'Nessuna foto corrisponde ai criteri');
    assert.ok(await page.$eval('#expselCopy', b => b.disabled));
    await page.keyboard.press('Escape');
    assert.ok(await page.$eval('#expselModal', m => m.classList.contains('hidden')));

    // Opened again: the ticks start over. A refused transfer keeps the dialog open.
    await page.click('#vExportSel');
    assert.deepEqual(await ticks(), [true, false, false, true]);
    stub.rule('/api/viewer/export-selected', { status: 400, reply: { ok: false, error: 'destinazione non scrivibile' }, once: true });
    await page.click('#expselCopy');
    assert.equal(await toastText(page), 'destinazione non scrivibile');
    assert.ok(await page.$eval('#expselModal', m => !m.classList.contains('hidden')));
    assert.ok(await page.$eval('#expselCopy', b => !b.disabled));

    stub.dialogPaths.push('/srv/consegna/Scelte');
    await page.click('#expselBrowse');
    await until(page, () => document.getElementById('expselDest').textContent === '/srv/consegna/Scelte');
    await page.click('#expselCopy');
    await toastIs(page, 'Copiate 2 foto in Scelte');
    assert.deepEqual(stub.posts('/api/viewer/export-selected').at(-1),
      { folder: MASTER, files: ['Gara/P010.JPG', 'Gara/P070.JPG'], dest_dir: '/srv/consegna/Scelte', mode: 'copy' });
    assert.equal((await cards(page)).length, 2, 'a copy leaves the grid as it was');

    await page.click('#vPicksBtn');
    await page.click('#vExportSel');
    assert.equal(await text(page, '#expselDest'), '/srv/consegna/Scelte', 'the chosen destination stays for this folder');
    await page.check('#expselStars');
    await page.check('#expselCol');
    assert.equal(await text(page, '#expselCount'), 'Foto corrispondenti: 4');
    const statesBefore = stub.count('/api/state');
    await page.click('#expselMove');
    await toastIs(page, 'Spostate 4 foto in Scelte');
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 96);
    assert.ok(!(await cards(page)).includes('Gara/P020.JPG'));
    const deadline = Date.now() + 5000;
    while (stub.count('/api/state') === statesBefore && Date.now() < deadline) await page.waitForTimeout(30);
    assert.ok(stub.count('/api/state') > statesBefore, 'the state is reloaded after a move');
    assert.equal(stub.catalogs.get(MASTER).length, 96);

    // Without a catalogue nothing opens.
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('without a scanned folder the export dialog does not open', async () => {
    const stub = await new Stub(PAGE).start();
    stub.setPhotos([]);
    const { page, context } = await openPage(chrome.browser, stub.url);
    await page.click('#viewTabs [data-mode="viewer"]');
    await waitPosts(stub, '/api/viewer/scan', 1);
    assert.equal(await text(page, '#viewerEmpty .stage-empty-title'), 'Catalogo Korvane');
    assert.ok(await page.$eval('#toast', t => t.classList.contains('hidden')), 'the scan on showing the view is silent');
    await page.click('#vSessionFolder');
    assert.equal(await toastText(page), 'cartella non valida');
    await page.click('#vExportSel');
    assert.equal(await toastText(page), 'Apri prima una cartella nel Catalogo');
    assert.ok(await page.$eval('#expselModal', m => m.classList.contains('hidden')));
    await context.close();
    await stub.stop();
  });
});

describe('the lightbox', { timeout: 600000 }, () => {
  const FIVE = ['A/IMG_1.JPG', 'A/IMG_2.JPG', 'A/IMG_3.JPG', 'A/IMG_4.JPG', 'A/IMG_5.JPG'];

  test('rates and advances once per action, stops at the end, toggles and closes', async () => {
    const s = await catalogue(FIVE.map((r, i) => ({ rel_path: r, favorite: i === 2, subject: i === 0 ? 'Rossi' : '' })));
    const { page, stub } = s;
    await page.dblclick('#viewerGrid .vcard[data-rel="A/IMG_1.JPG"]');
    await lightboxDrawn(page);
    assert.equal(await text(page, '#lbTitle'), '#1 · Rossi (A)');
    assert.equal(await text(page, '#lbCounter'), '1 / 5');
    assert.equal(await text(page, '#lbBadge'), 'IMG_1.JPG');
    assert.match(await page.$eval('#lbImg', i => i.getAttribute('src')),
      /^\/api\/viewer\/file\?folder=%2Fsrv%2Fgara%2FMaster&rel=A%2FIMG_1\.JPG&preview=1&v=\d+$/);
    await screenshot(page, 'lightbox');

    // Two ratings in quick succession on the same photo move on by one.
    await page.evaluate(() => {
      for (const key of ['3', '4']) document.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    });
    await until(page, () => document.getElementById('lbCounter').textContent === '2 / 5');
    await page.waitForTimeout(400);
    assert.equal(await text(page, '#lbCounter'), '2 / 5');
    assert.deepEqual((await waitPosts(stub, '/api/viewer/mark', 2)).map(b => [b.rel_path, b.rating]), [['A/IMG_1.JPG', 3], ['A/IMG_1.JPG', 4]]);

    // Colours and rating 0 do not advance; the star button toggles.
    await page.keyboard.press('6');
    await page.keyboard.press('0');
    await page.waitForTimeout(300);
    assert.equal(await text(page, '#lbCounter'), '2 / 5');
    assert.ok(await page.$eval('#lbMarks .cdot[data-lb="col-red"]', d => d.classList.contains('lit')));
    await page.click('#lbMarks [data-lb="star-2"]');
    await until(page, () => document.getElementById('lbCounter').textContent === '3 / 5');
    assert.equal(await text(page, '#lbPick'), '♥ Preferita');
    // The favourite key on a favourite removes it and still advances.
    await page.keyboard.press('h');
    await until(page, () => document.getElementById('lbCounter').textContent === '4 / 5');
    assert.equal(stub.catalogFind(MASTER, 'A/IMG_3.JPG').favorite, false);

    // The last photo: a rating does not wrap to the first; the arrow does.
    await page.keyboard.press('ArrowRight');
    await until(page, () => document.getElementById('lbCounter').textContent === '5 / 5');
    await lightboxDrawn(page);
    await page.keyboard.press('5');
    await page.waitForTimeout(400);
    assert.equal(await text(page, '#lbCounter'), '5 / 5');
    await until(page, () => document.querySelectorAll('#lbMarks .star.lit').length === 5);
    await page.keyboard.press('ArrowRight');
    await until(page, () => document.getElementById('lbCounter').textContent === '1 / 5');
    await lightboxDrawn(page);

    // Auto-advance off: ratings stay; the choice is stored.
    await page.click('#lbAuto');
    assert.equal(await page.evaluate(() => localStorage.korvane_lb_autoadvance), '0');
    await page.keyboard.press('2');
    await page.waitForTimeout(300);
    assert.equal(await text(page, '#lbCounter'), '1 / 5');

    await page.keyboard.press('Escape');
    assert.ok(await page.$eval('#lightbox', l => l.classList.contains('hidden')));
    await page.keyboard.press('Enter');
    assert.ok(await page.$eval('#lightbox', l => !l.classList.contains('hidden')), 'Enter opens it at the focused card');
    await page.mouse.click(5, 400);
    assert.ok(await page.$eval('#lightbox', l => l.classList.contains('hidden')), 'a click beside the image closes it');
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('with rejected photos hidden, rejecting shows the next photo without skipping one', async () => {
    const s = await catalogue(FIVE);
    const { page } = s;
    await page.click('#vHideRej');
    await page.dblclick('#viewerGrid .vcard[data-rel="A/IMG_2.JPG"]');
    await lightboxDrawn(page);
    await page.keyboard.press('x');
    await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 4);
    await page.waitForTimeout(300);
    assert.equal(await text(page, '#lbBadge'), 'IMG_3.JPG');
    assert.equal(await text(page, '#lbCounter'), '2 / 4');
    await s.close();
  });

  test('deleting the only photo shown closes the lightbox', async () => {
    const s = await catalogue(['A/IMG_1.JPG']);
    const { page, stub } = s;
    await page.dblclick('#viewerGrid .vcard');
    await lightboxDrawn(page);
    await page.keyboard.press('Delete');
    await until(page, () => !document.getElementById('deleteModal').classList.contains('hidden'));
    assert.equal(await text(page, '#deleteLabel'), 'A/IMG_1.JPG');
    await page.keyboard.press('Enter');
    await until(page, () => document.getElementById('lightbox').classList.contains('hidden'));
    assert.deepEqual(stub.posts('/api/viewer/delete'), [{ folder: MASTER, files: ['A/IMG_1.JPG'] }]);
    assert.equal(await toastText(page), 'Foto eliminata');
    assert.equal(await page.$$eval('#viewerGrid .vcard', l => l.length), 0);
    await s.close();
  });
});

describe('inspection aids', { timeout: 600000 }, () => {
  // The stage on one photo whose preview is the given image.
  async function stage(image) {
    const stub = await new Stub(PAGE).start();
    stub.setPhotos(['SHOT.JPG']);
    stub.newest = 'SHOT.JPG';
    stub.images.set('SHOT.JPG', image);
    const opened = await openPage(chrome.browser, stub.url);
    await until(opened.page, () => {
      const i = document.getElementById('stageImg');
      return i.dataset.kind === 'preview' && i.complete && i.naturalWidth > 0;
    });
    return { stub, ...opened, async close() { await opened.context.close(); await stub.stop(); } };
  }

  const layerPixel = (page, id, fx, fy) => page.evaluate(([id, fx, fy]) => {
    const c = document.getElementById(id);
    const d = c.getContext('2d').getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data;
    return [...d];
  }, [id, fx, fy]);
  // Canvas read-back goes through premultiplied alpha: colours may be off by one.
  const near = (got, want, msg) => assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 1), `${msg}: ${got} vs ${want}`);
  const shown = (page, id) => page.$eval('#' + id, n => !n.classList.contains('hidden'));

  test('histogram shares and the exposure warning on known pixels', async () => {
    // Left half white, then a quarter at one blown channel, the last quarter black.
    const s = await stage(pngOf(400, 200, x => (x < 200 ? [255, 255, 255] : x < 300 ? [253, 100, 100] : [0, 0, 0])));
    const { page } = s;
    await until(page, () => document.getElementById('histText').textContent !== '--');
    assert.equal(await text(page, '#histText'), '▲ 75.0% · ▼ 25.0%');
    assert.equal(await shown(page, 'warnLayer'), false);
    await page.click('#blinkiesBtn');
    await until(page, () => !document.getElementById('warnLayer').classList.contains('hidden'));
    near(await layerPixel(page, 'warnLayer', 0.1, 0.5), [255, 38, 68, 225], 'white');
    near(await layerPixel(page, 'warnLayer', 0.6, 0.5), [255, 110, 30, 185], 'one channel blown');
    near(await layerPixel(page, 'warnLayer', 0.9, 0.5), [45, 136, 255, 200], 'black');
    // The layer lies exactly over the displayed image.
    const [a, b] = await page.evaluate(() => [document.getElementById('stageImg'), document.getElementById('warnLayer')]
      .map(n => { const r = n.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); }));
    assert.deepEqual(a, b);
    await screenshot(page, 'blinkies');
    await page.click('#blinkiesBtn');
    assert.equal(await shown(page, 'warnLayer'), false);
    assert.deepEqual(s.errors, []);
    await s.close();
  });

  test('the histogram draws the channels and ignores the end bins for its scale', async () => {
    const s = await stage(pngOf(300, 200, x => (x < 100 ? [0, 0, 0] : [128, 128, 128])));
    const { page } = s;
    await until(page, () => document.getElementById('histText').textContent !== '--');
    assert.equal(await text(page, '#histText'), '▼ 33.3%');
    const col = x => page.evaluate(x => {
      const c = document.getElementById('histCanvas');
      return c.getContext('2d').getImageData(x, 10, 1, 1).data[3];
    }, x);
    assert.ok(await col(128) > 0, 'the grey peak reaches the top');
    assert.equal(await col(60), 0);
    await s.close();
  });

  test('the focus mask lights a sharp edge and shows a flat image empty', async () => {
    const s = await stage(pngOf(300, 200, x => (x < 150 ? [40, 40, 40] : [220, 220, 220])));
    const { page, stub } = s;
    await page.click('#peakingBtn');
    await until(page, () => !document.getElementById('maskLayer').classList.contains('hidden'));
    assert.equal(await page.$eval('#maskLayer', c => c.dataset.lit), String(2 * (200 - 8)));
    assert.deepEqual(await page.$eval('#maskLayer', c => [c.width, c.height]), [300, 200]);
    const px = await page.evaluate(() => {
      const d = document.getElementById('maskLayer').getContext('2d').getImageData(149, 100, 2, 1).data;
      return [[...d.slice(0, 4)], [...d.slice(4, 8)]];
    });
    assert.deepEqual(px, [[0, 255, 140, 255], [0, 255, 140, 255]]);
    // With the enhancement on, the mask judges the unenhanced preview.
    assert.ok(stub.requests.some(r => r.path === '/api/photo/enhance-preview' && r.query.preset === 'off'));

    stub.images.set('SHOT.JPG', pngOf(320, 200, () => [90, 90, 90]));
    stub.addPhoto('FLAT.JPG');
    stub.images.set('FLAT.JPG', pngOf(320, 200, () => [90, 90, 90]));
    // A shot landing under the focus mask leaves the stage where it is, and says so.
    await until(page, () => document.querySelector('#filmstrip .thumb[data-rel="FLAT.JPG"]'));
    await page.evaluate(() => window.refreshState());
    await until(page, () => document.getElementById('followState').textContent === 'Auto-follow in pausa · 1 nuovo scatto');
    assert.equal(await text(page, '#fileBadge'), 'SHOT.JPG');
    await page.keyboard.press('End');
    await until(page, () => document.getElementById('fileBadge').textContent === 'FLAT.JPG');
    assert.equal(await shown(page, 'followPill'), false);
    await until(page, () => document.getElementById('maskLayer').dataset.lit === '0');
    assert.equal(await shown(page, 'maskLayer'), true);
    await s.close();
  });

  test('the 9:16 guide on a landscape image darkens both sides of a centred box', async () => {
    const s = await stage(pngOf(900, 500, () => [128, 128, 128]));
    const { page } = s;
    await page.selectOption('#guideSelect', '9:16');
    await until(page, () => !document.getElementById('guideLayer').classList.contains('hidden'));
    assert.equal(await page.evaluate(() => localStorage.korvane_guide_mode), '9:16');
    const alpha = async fx => (await layerPixel(page, 'guideLayer', fx, 0.1))[3];
    assert.equal(await alpha(0.05), 122, 'left band');
    assert.equal(await alpha(0.95), 122, 'right band');
    assert.equal(await alpha(0.45), 0, 'inside the box');
    await screenshot(page, 'guides');
    await page.selectOption('#guideSelect', 'off');
    assert.equal(await shown(page, 'guideLayer'), false);
    await s.close();
  });

  test('the loupe follows the pointer over the image at twice its displayed size', async () => {
    const s = await stage(pngOf(400, 300, (x, y) => [x % 256, y % 256, 100]));
    const { page } = s;
    await page.click('#loupeBtn');
    const r = await page.$eval('#stageImg', i => { const b = i.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; });
    await page.mouse.move(r.x + r.w / 2, r.y + r.h / 2);
    await until(page, () => !document.getElementById('loupeLens').classList.contains('hidden'));
    const size = await page.$eval('#loupeLens', l => l.style.backgroundSize);
    const zoom = Math.max(2, 400 / r.w);
    assert.equal(size, `${r.w * zoom}px ${r.h * zoom}px`);
    await page.mouse.move(2, 2);
    await until(page, () => document.getElementById('loupeLens').classList.contains('hidden'));
    await s.close();
  });
});
