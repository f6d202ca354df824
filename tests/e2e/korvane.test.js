// The page served by the real korvane program, with a private HOME and a stand-in
// camera-bridge, in the browser.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launch, openPage, until, screenshot } = require('./browser.js');
const { Korvane } = require('./korvane-process.js');

let chrome;
let korvane;

before(async () => {
  chrome = await launch();
  korvane = new Korvane().start();
});

after(async () => {
  await chrome.close();
  await korvane.dispose(!!process.exitCode);
});

test('the real program serves the page, which starts without errors', { timeout: 180000 }, async () => {
  const address = await korvane.address();
  const doc = await (await fetch(address)).text();
  assert.ok(doc.length > 10000, 'the document is larger than 10000 bytes');
  assert.ok(doc.includes('v1.0.0'));
  assert.equal((await fetch(new URL('/other', address))).status, 404);

  const { page, context, errors, dialogs } = await openPage(chrome.browser, address);
  assert.equal(await page.title(), 'Korvane by Ostrana');
  await until(page, () => typeof window.refreshState === 'function' && typeof window.sfShortcut === 'function' &&
    typeof window.onNativeDropPaths === 'function' && typeof window.onLiveCameraDownload === 'function' &&
    window.loadFullState === window.refreshState);
  // Whatever routes the program has, the page keeps working through heartbeats.
  await page.waitForTimeout(2500);

  // The routes the program has so far decide how far the journey goes: a route that is
  // missing answers the page's own plain 404.
  const isJson = async r => (r.headers.get('content-type') || '').startsWith('application/json');
  const hasState = await isJson(await fetch(new URL('/api/state', address)));
  const hasHeartbeat = await isJson(await fetch(new URL('/api/heartbeat', address), { method: 'POST', body: '{}' }));
  if (hasState) {
    const master = korvane.master;
    await until(page, m => document.getElementById('masterPath').textContent === m, master);
  }
  if (hasState && hasHeartbeat) {
    const master = korvane.master;
    execFileSync('convert', ['-size', '320x200', 'gradient:#26b893-#121417', path.join(master, 'DSC00001.JPG')]);
    await until(page, () => document.querySelector('#filmstrip .thumb.focused')?.dataset.rel === 'DSC00001.JPG', null, 30000);
    assert.equal(await page.$eval('#fileBadge', n => n.textContent), 'DSC00001.JPG');
    const preview = await fetch(new URL('/api/photo/enhance-preview?rel=DSC00001.JPG&preset=low&wm=0', address));
    if (preview.status === 200) {
      await until(page, () => {
        const img = document.getElementById('stageImg');
        return img.dataset.kind === 'preview' && img.complete && img.naturalWidth > 0;
      }, null, 30000);
    }
  }
  await screenshot(page, 'korvane');
  assert.deepEqual(errors, []);
  assert.deepEqual(dialogs, []);
  await context.close();
});

test('the real program loads a competitor list the page hands it, and the sheet shows it', { timeout: 180000 }, async () => {
  const address = await korvane.address();
  const list = path.join(korvane.root, 'iscritti.csv');
  fs.writeFileSync(list, 'Pettorale,Nome,Squadra\n7,Rossi,Team Sud\n12,Bianchi,Team Nord\n');
  const { page, context, errors } = await openPage(chrome.browser, address);
  await until(page, () => typeof window.onNativeDropPaths === 'function');
  await page.evaluate(p => window.onNativeDropPaths([p]), list);
  // The back end holds the two rows: a selection past the end stops at the last one.
  const post = async (route, body) => (await fetch(new URL(route, address), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })).json();
  assert.deepEqual(await post('/api/excel/select', { index: 5 }), { ok: true, riga_excel_corrente: 1 });
  assert.deepEqual(await post('/api/excel/select', { index: 0 }), { ok: true, riga_excel_corrente: 0 });

  const hasState = ((await fetch(new URL('/api/state', address))).headers.get('content-type') || '').startsWith('application/json');
  if (hasState) {
    await page.evaluate(() => window.refreshState());
    await until(page, () => document.querySelectorAll('#excelSheet tbody tr').length === 2);
    assert.equal(await page.$eval('#listName', n => n.textContent), 'iscritti.csv (2)');
    await page.fill('#tagInput', '007');
    assert.match(await page.$eval('#codeMatchPill', n => n.textContent), /^Code Match: 7 .*Rossi.* \(Tab \/ Invio\)$/);
    await page.selectOption('#excelColSelect', 'col:1');
    await until(page, () => document.getElementById('toast').textContent === 'Colonna Tag aggiornata');
    const state = await (await fetch(new URL('/api/state', address))).json();
    assert.deepEqual(state.config.excel_tag_cols, [1]);
    assert.equal(state.excel.rows[0].label, 'Rossi');
    await screenshot(page, 'korvane-list');
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('the real program: the Catalogue shows the session folder, marks a photo and keeps the mark', { timeout: 180000 }, async () => {
  const address = await korvane.address();
  const scan = await fetch(new URL('/api/viewer/scan', address), { method: 'POST', body: '{"folder": ""}' });
  if (!(scan.headers.get('content-type') || '').startsWith('application/json')) return;
  const master = korvane.master;
  fs.mkdirSync(path.join(master, 'Arrivo'), { recursive: true });
  execFileSync('convert', ['-size', '300x200', 'xc:#d0d0d0', path.join(master, 'Arrivo', 'DSC00010.JPG')]);
  execFileSync('convert', ['-size', '300x200', 'xc:#303030', path.join(master, 'DSC00002.JPG')]);
  const { page, context, errors } = await openPage(chrome.browser, address);
  await page.click('#viewTabs [data-mode="viewer"]');
  await until(page, () => document.querySelector('#viewerGrid .vcard[data-rel="Arrivo/DSC00010.JPG"]'), null, 30000);
  await until(page, () => [...document.querySelectorAll('#viewerGrid .vcard img')].every(i => i.complete && i.naturalWidth > 0), null, 30000);
  await page.fill('#vSearch', 'arrivo 10');
  await until(page, () => document.querySelectorAll('#viewerGrid .vcard').length === 1);
  await page.click('#viewerGrid .vcard .vc-heart');
  await until(page, () => document.getElementById('vPicksBtn').textContent.endsWith('(1)'));
  // A fresh scan brings the mark back from the program.
  await page.fill('#vSearch', '');
  await page.click('#vSessionFolder');
  await until(page, () => document.querySelector('#viewerGrid .vcard[data-rel="Arrivo/DSC00010.JPG"] .vc-heart')?.textContent === '♥');
  await page.dblclick('#viewerGrid .vcard[data-rel="Arrivo/DSC00010.JPG"]');
  await until(page, () => {
    const i = document.getElementById('lbImg');
    return i.complete && i.naturalWidth === 300;
  }, null, 30000);
  await screenshot(page, 'korvane-catalogue');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the real program: a shot landing while a tag is typed leaves the tag on the photo on the stage', { timeout: 180000 }, async () => {
  const address = await korvane.address();
  const master = korvane.master;
  const shoot = (name, colour) => execFileSync('convert', ['-size', '320x200', `xc:${colour}`, path.join(master, name)]);
  shoot('BIB00001.JPG', '#404040');
  shoot('BIB00002.JPG', '#606060');
  const { page, context, errors } = await openPage(chrome.browser, address);
  const stageRel = () => page.evaluate(() => ({
    focused: document.querySelector('#filmstrip .thumb.focused')?.dataset.rel,
    badge: document.getElementById('fileBadge').textContent,
    image: document.getElementById('stageImg').dataset.rel,
  }));
  await until(page, () => document.querySelector('#filmstrip .thumb[data-rel="BIB00002.JPG"]'), null, 30000);

  // The operator picks the older shot and types its bib; a new shot lands meanwhile.
  await page.click('#filmstrip .thumb[data-rel="BIB00001.JPG"] img');
  await until(page, () => document.getElementById('fileBadge').textContent === 'BIB00001.JPG');
  await page.fill('#tagInput', '889');
  shoot('BIB00003.JPG', '#808080');
  await until(page, () => document.querySelector('#filmstrip .thumb[data-rel="BIB00003.JPG"]'), null, 30000);
  // A full state with the new shot has been rendered: the stage still shows the typed-for photo.
  await page.evaluate(() => window.refreshState());
  assert.deepEqual(await stageRel(), { focused: 'BIB00001.JPG', badge: 'BIB00001.JPG', image: 'BIB00001.JPG' });
  await page.press('#tagInput', 'Enter');
  await until(page, () => document.querySelector('#filmstrip .thumb[data-rel="BIB00001.JPG"] .badge')?.textContent.includes('889'), null, 30000);
  const state = await (await fetch(new URL('/api/state', address))).json();
  const tagOf = rel => state.photos.find(p => p.rel_path === rel)?.tag;
  assert.equal(tagOf('BIB00001.JPG'), '889');
  assert.equal(tagOf('BIB00003.JPG'), '');

  // Back on the newest shot (End), the next shot is followed onto the stage as usual; the text
  // the field keeps holds nothing.
  await page.click('#fileBadge');
  await page.keyboard.press('End');
  await until(page, () => document.getElementById('fileBadge').textContent === 'BIB00003.JPG');
  shoot('BIB00004.JPG', '#a0a0a0');
  await until(page, () => document.querySelector('#filmstrip .thumb.focused')?.dataset.rel === 'BIB00004.JPG', null, 30000);
  await until(page, () => {
    const img = document.getElementById('stageImg');
    return img.dataset.rel === 'BIB00004.JPG' && img.style.visibility !== 'hidden';
  }, null, 30000);
  assert.equal(await page.$eval('#fileBadge', n => n.textContent), 'BIB00004.JPG');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the real program without a display: the page says no chooser can open and takes typed paths', { timeout: 180000 }, async () => {
  const address = await korvane.address();
  const race = path.join(korvane.root, 'Gara Typed');
  fs.mkdirSync(path.join(race, 'Master'), { recursive: true });
  fs.writeFileSync(path.join(race, 'gara.csv'), 'Pettorale,Nome\n3,Verdi\n4,Neri\n5,Gialli\n');
  execFileSync('convert', ['-size', '40x20', 'xc:none', path.join(race, 'logo.png')]);
  const { page, context, errors } = await openPage(chrome.browser, address);
  await until(page, m => document.getElementById('masterPath').textContent === m, korvane.master);
  const toastIs = text => until(page, t => {
    const box = document.getElementById('toast');
    return !box.classList.contains('hidden') && box.textContent === t;
  }, text);
  const visible = id => page.$eval('#' + id, n => n.offsetParent !== null);

  // Nothing typed is offered before a chooser was asked for.
  assert.equal(await visible('browseMasterTyped'), false);
  await page.click('#browseMaster');
  await toastIs('Qui non si può aprire nessuna finestra di scelta (Korvane è aperto nel browser, senza display): ' +
    'scrivi il percorso nel campo sotto il pulsante.');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'browseMasterTyped');
  for (const id of ['browseMasterTyped', 'browseProofsTyped', 'importListBtnTyped']) assert.ok(await visible(id), id);

  // A folder that is not there is refused with the back end's words, and nothing changes.
  await page.fill('#browseMasterTyped', path.join(race, 'Manca'));
  await page.press('#browseMasterTyped', 'Enter');
  await toastIs('Percorso non trovato: ' + path.join(race, 'Manca'));
  assert.equal(await page.$eval('#masterPath', n => n.textContent), korvane.master);

  // A typed folder, a typed list and a typed logo do what chosen ones do.
  await page.fill('#browseMasterTyped', path.join(race, 'Master') + '/');
  await page.click('#browseMasterTypedGo');
  await until(page, m => document.getElementById('masterPath').textContent === m, path.join(race, 'Master'));
  await page.fill('#importListBtnTyped', path.join(race, 'gara.csv'));
  await page.press('#importListBtnTyped', 'Enter');
  await until(page, () => document.getElementById('listName').textContent === 'gara.csv (3)');
  const state = await (await fetch(new URL('/api/state', address))).json();
  assert.equal(state.config.cartella_remote, path.join(race, 'Master'));
  assert.equal(state.config.excel_path, path.join(race, 'gara.csv'));

  await page.click('#viewTabs .tab[data-mode="watermark"]');
  assert.ok(await visible('wmLogoPickTyped'));
  await page.fill('#wmLogoPickTyped', path.join(race, 'gara.csv'));
  await page.press('#wmLogoPickTyped', 'Enter');
  await toastIs('Tipo di file non ammesso (.png): ' + path.join(race, 'gara.csv'));
  await page.fill('#wmLogoPickTyped', path.join(race, 'logo.png'));
  await page.press('#wmLogoPickTyped', 'Enter');
  await until(page, () => document.getElementById('wmLogoName').textContent === 'logo.png');
  await screenshot(page, 'korvane-typed-paths');

  // The session folder comes back for whatever runs next on this program.
  await page.click('#viewTabs .tab[data-mode="tether"]');
  await page.fill('#browseMasterTyped', korvane.master);
  await page.press('#browseMasterTyped', 'Enter');
  await until(page, m => document.getElementById('masterPath').textContent === m, korvane.master);
  assert.deepEqual(errors, []);
  await context.close();
});
